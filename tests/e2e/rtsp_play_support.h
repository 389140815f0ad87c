// Support for the RTSP end-to-end tests: server processes on loopback
// (GStreamer's RTSP server under Debian's /usr/bin/python3, or the RTSP
// fixture of our own), a host that plays one URL through the C interface and
// records what arrives, and the library's log lines.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fixture_process.h"
#include "vqc.h"

namespace rtspe2e {

const char kGstPackages[] =
    "gstreamer1.0-rtsp gir1.2-gst-rtsp-server-1.0 python3-gi gstreamer1.0-plugins-base "
    "gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly";

using e2e::Fixture;
using e2e::SourceDir;
using e2e::TempDir;
using e2e::BinaryDir;
using e2e::RunCommand;

// Polls every 10 ms in the caller's thread. The condition is tested before the deadline, so even a
// limit of 0 tests it once. No lock is held here, which lets fnDone take its own.
inline bool WaitFor(const std::function<bool()>& fnDone, std::chrono::milliseconds tLimit) {
  auto tEnd = std::chrono::steady_clock::now() + tLimit;
  while (!fnDone()) {
    if (std::chrono::steady_clock::now() >= tEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A server script under /usr/bin/python3 (GStreamer's RTSP server or our fixture).
class ServerProcess : public e2e::FixtureProcess {
 public:
  ServerProcess(const std::string& strScript, const std::vector<std::string>& vArgs)
      : FixtureProcess(strScript, vArgs, kGstPackages) {}
  std::string Url(const std::string& strPath, const std::string& strUserInfo = "") const {
    return "rtsp://" + strUserInfo + "127.0.0.1:" + std::to_string(Port()) + strPath;
  }
};

// The library's log lines, formatted, for the whole process.
class LogLines {
 public:
  static LogLines& Get() {
    // Deliberately not deleted: the library holds this object as its callback's user pointer and
    // may still log while the process exits.
    static LogLines* s_pLines = new LogLines();
    return *s_pLines;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vLines;
  }
  // The lines belong to the whole process, so a test that counts them clears those of earlier
  // tests first.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vLines.clear();
  }
  // Counts lines, not occurrences: a line that holds strPart twice adds one. The level and tag
  // prefix is searched too.
  size_t Count(const std::string& strPart) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_vLines.begin(), m_vLines.end(), [&](const std::string& strLine) {
      return strLine.find(strPart) != std::string::npos;
    }));
  }

 private:
  // Once this many lines are held, later ones are dropped until Clear() makes room.
  static const size_t kMaxLines = 200000;

  LogLines() { VQC_SetLogCallBack(&LogLines::OnLog, this); }
  static void OnLog(int32_t iLevel, const char* pszTag, const char* pszFormat, va_list args, void* pUser) {
    char szLine[2048];
    // Longer text is cut to 2047 characters and a terminator. Formatting comes before the lock, so
    // threads that log at the same time wait only for the append.
    vsnprintf(szLine, sizeof(szLine), pszFormat ? pszFormat : "", args);
    LogLines* pSelf = static_cast<LogLines*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    if (pSelf->m_vLines.size() < kMaxLines) {
      // A line reads "[4][tag]text"; tests take the level from the character at index 1, so this
      // layout has to stay.
      pSelf->m_vLines.push_back("[" + std::to_string(iLevel) + "][" + (pszTag ? pszTag : "") + "]" + szLine);
    }
  }

  std::mutex m_mutex;
  std::vector<std::string> m_vLines;
};

// One RTP packet as the host received it.
struct RtpSeen {
  uint32_t uDataType;
  uint8_t uPayloadType;
  uint16_t uSeq;
  uint32_t uTimestamp;
  uint32_t uSsrc;
  // Taken from the steady clock in the data callback, so tests can compare it with their own
  // steady_clock times.
  std::chrono::steady_clock::time_point tArrival;
};

// strText is empty when the message had no data or was VQC_MSG_CONN_INFO.
struct MessageSeen {
  uint32_t uType;
  std::string strText;
};

// Plays one URL through the C interface and records what arrives.
class RtspPlayer {
 public:
  explicit RtspPlayer(const std::string& strUrl, int32_t iProtocol = VQC_PROTOCOL_RTSP) {
    // Registers the log callback before the first library call, so that lines logged by VQC_Create
    // are caught as well.
    LogLines::Get();
    m_iId = VQC_Create(strUrl.c_str(), iProtocol);
    if (m_iId < 0) return;
    VQC_SetMsgCallBack(m_iId, &RtspPlayer::OnMessage, this);
    VQC_SetErrorCodeCallBack(m_iId, 1, &RtspPlayer::OnErrorCode, this);
  }
  // The callbacks hold a pointer to this object, so the instance has to be closed and destroyed
  // before the members go.
  ~RtspPlayer() { Destroy(); }
  RtspPlayer(const RtspPlayer&) = delete;
  RtspPlayer& operator=(const RtspPlayer&) = delete;

  int32_t Id() const { return m_iId; }
  int32_t Open() {
    int32_t iRet = VQC_Open(m_iId, &RtspPlayer::OnData, this);
    // Locked only after VQC_Open returns: OnData takes the same mutex, and holding it during the
    // open would block data that arrives meanwhile.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uPiecesBeforeOpenReturned = static_cast<uint32_t>(m_vTypes.size());
    return iRet;
  }
  int32_t Close() { return VQC_Close(m_iId); }
  // Can be called repeatedly: the id becomes -1, and the destructor's later call does nothing.
  // m_mutex is not held, so a callback in progress can finish; the recorded data stays readable
  // afterwards.
  void Destroy() {
    if (m_iId < 0) return;
    VQC_Close(m_iId);
    VQC_Destroy(m_iId);
    m_iId = -1;
  }

  // The data types in arrival order, and how many came before VQC_Open returned.
  std::vector<uint32_t> Types() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vTypes;
  }
  uint32_t PiecesBeforeOpenReturned() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uPiecesBeforeOpenReturned;
  }
  std::vector<RtpSeen> Packets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vPackets;
  }
  size_t PacketCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vPackets.size();
  }
  size_t PacketCount(uint32_t uDataType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_vPackets.begin(), m_vPackets.end(),
                                             [&](const RtpSeen& s) { return s.uDataType == uDataType; }));
  }
  std::string Sdp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strSdp;
  }
  std::string MediaHeader() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strMediaHeader;
  }
  std::vector<MessageSeen> Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vMessages;
  }
  bool HasMessage(uint32_t uType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_vMessages.begin(), m_vMessages.end(), [&](const MessageSeen& m) { return m.uType == uType; });
  }
  bool WaitMessage(uint32_t uType, std::chrono::milliseconds tLimit) {
    return WaitFor([&] { return HasMessage(uType); }, tLimit);
  }
  bool WaitPackets(size_t uCount, std::chrono::milliseconds tLimit) {
    return WaitFor([&] { return PacketCount() >= uCount; }, tLimit);
  }
  std::vector<std::pair<uint32_t, std::string>> Errors() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vErrors;
  }

 private:
  // Bounds m_vTypes and m_vPackets separately; beyond it new entries are dropped, so the counts
  // stop rising.
  static const size_t kMaxPackets = 400000;

  static void OnData(int32_t, uint32_t uDataType, uint8_t* pData, uint32_t uLen, void* pUser) {
    RtspPlayer* pSelf = static_cast<RtspPlayer*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    if (pSelf->m_vTypes.size() < kMaxPackets) pSelf->m_vTypes.push_back(uDataType);
    if (uDataType == VQC_DATA_SDP) pSelf->m_strSdp.assign(reinterpret_cast<char*>(pData), uLen);
    if (uDataType == VQC_DATA_MEDIA_HEADER) pSelf->m_strMediaHeader.assign(reinterpret_cast<char*>(pData), uLen);
    // 12 bytes is the fixed RTP header. A shorter piece is still listed in m_vTypes but not as a
    // packet.
    if ((uDataType == VQC_DATA_VIDEO || uDataType == VQC_DATA_AUDIO) && uLen >= 12 &&
        pSelf->m_vPackets.size() < kMaxPackets) {
      RtpSeen stSeen;
      stSeen.uDataType = uDataType;
      // The mask drops the marker bit: 0xE0 becomes 0x60, payload type 96.
      stSeen.uPayloadType = pData[1] & 0x7F;
      stSeen.uSeq = static_cast<uint16_t>(pData[2] << 8 | pData[3]);
      // Each byte is widened before its shift, since a plain uint8_t promotes to int and 0x80 <<
      // 24 would reach the sign bit.
      stSeen.uTimestamp = static_cast<uint32_t>(pData[4]) << 24 | static_cast<uint32_t>(pData[5]) << 16 |
                          static_cast<uint32_t>(pData[6]) << 8 | pData[7];
      stSeen.uSsrc = static_cast<uint32_t>(pData[8]) << 24 | static_cast<uint32_t>(pData[9]) << 16 |
                     static_cast<uint32_t>(pData[10]) << 8 | pData[11];
      // Stamped under the lock, so arrival times in m_vPackets do not run backwards.
      stSeen.tArrival = std::chrono::steady_clock::now();
      pSelf->m_vPackets.push_back(stSeen);
    }
  }
  static void OnMessage(int32_t, uint32_t uMsgType, void* pData, uint32_t uLen, void* pUser) {
    RtspPlayer* pSelf = static_cast<RtspPlayer*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    std::string strText;
    if (pData && uMsgType != VQC_MSG_CONN_INFO) strText.assign(static_cast<char*>(pData), uLen);
    pSelf->m_vMessages.push_back({uMsgType, strText});
  }
  static void OnErrorCode(VQC_ERROR_INFO* pInfo, void* pUser) {
    RtspPlayer* pSelf = static_cast<RtspPlayer*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    pSelf->m_vErrors.push_back({pInfo->uCode, pInfo->pszText ? pInfo->pszText : ""});
  }

  int32_t m_iId = -1;
  // Guards the recorded data below, which callbacks write and the getters copy out; m_iId is used
  // without it.
  std::mutex m_mutex;
  std::vector<uint32_t> m_vTypes;
  uint32_t m_uPiecesBeforeOpenReturned = 0;
  std::vector<RtpSeen> m_vPackets;
  std::string m_strSdp;
  std::string m_strMediaHeader;
  std::vector<MessageSeen> m_vMessages;
  std::vector<std::pair<uint32_t, std::string>> m_vErrors;
};

// Sequence numbers of each payload type that do not follow the one before.
inline std::map<uint8_t, int> SequenceGaps(const std::vector<RtpSeen>& vPackets) {
  std::map<uint8_t, int> mapGaps;
  std::map<uint8_t, uint16_t> mapLast;
  for (const RtpSeen& s : vPackets) {
    auto it = mapLast.find(s.uPayloadType);
    // The cast wraps at 16 bits, so 65535 followed by 0 is no gap. A type's first packet adds 0
    // but creates its entry. Late packets count too: 10, 12, 11, 12 gives 2.
    mapGaps[s.uPayloadType] += it != mapLast.end() && static_cast<uint16_t>(it->second + 1) != s.uSeq ? 1 : 0;
    mapLast[s.uPayloadType] = s.uSeq;
  }
  return mapGaps;
}

// A file that cannot be opened yields an empty string, just as an empty file does.
inline std::string ReadFile(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace rtspe2e
