// Support for the RTMP end-to-end tests: a host that plays or publishes one
// RTMP URL through the C interface and records what arrives, the nginx
// fixture, and running the command-line peers (ffmpeg, ffprobe, vqcplay).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fixture_process.h"
#include "vqc.h"

namespace rtmptest {

using e2e::Fixture;
using e2e::FixtureProcess;
using e2e::SourceDir;
using e2e::TempDir;
using Clock = std::chrono::steady_clock;

const uint32_t kInfoSize = 64;
const uint32_t kNoTimestamp = 0xFFFFFFFFu;

inline std::string ReadFile(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Standard output of a shell command (its standard error is dropped), and its exit status.
inline std::string RunCapture(const std::string& strCommand, int* piStatus = nullptr) {
  std::string strOut;
  FILE* pPipe = popen((strCommand + " 2>/dev/null").c_str(), "r");
  if (!pPipe) return strOut;
  char szBuf[4096];
  size_t n;
  while ((n = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0) strOut.append(szBuf, n);
  int iStatus = pclose(pPipe);
  if (piStatus) *piStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
  return strOut;
}

inline std::string VqcplayPath() { return e2e::BinaryDir() + "/vqcplay"; }

// Turns the records of an RTMP play (the --out format) into an FLV file with
// tests/fixtures/rtmp_dechunk.py: its output, and its exit status in *piStatus.
inline std::string Dechunk(const std::string& strRecords, const std::string& strFlv, int* piStatus) {
  return RunCapture("/usr/bin/python3 " + e2e::Fixture("rtmp_dechunk.py") + " '" + strRecords + "' '" + strFlv + "'",
                    piStatus);
}

// A shell command run in the background until Stop or the destructor (SIGTERM, then SIGKILL).
class Background {
 public:
  explicit Background(const std::string& strCommand) {
    m_pid = fork();
    if (m_pid == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + strCommand).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Background() { Stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits up to tLimit for the command to end by itself: its exit status, or -1.
  int Wait(std::chrono::milliseconds tLimit) {
    auto tEnd = Clock::now() + tLimit;
    while (m_pid > 0 && Clock::now() < tEnd) {
      int iStatus = 0;
      if (waitpid(m_pid, &iStatus, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    if (Wait(std::chrono::seconds(5)) < 0 && m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

// nginx's RTMP module on a free loopback port (tests/fixtures/nginx_rtmp_server.py).
class NginxRtmp {
 public:
  // vArgs: --media, --feed NAME, --debug-log, --ping.
  explicit NginxRtmp(const std::vector<std::string>& vArgs = {}) {
    std::vector<std::string> v = {"--prefix", m_dir.Path()};
    v.insert(v.end(), vArgs.begin(), vArgs.end());
    m_pFixture.reset(new FixtureProcess(Fixture("nginx_rtmp_server.py"), v, "nginx libnginx-mod-rtmp ffmpeg"));
  }
  const std::string& Error() const { return m_pFixture->Error(); }
  uint16_t Port() const { return m_pFixture->Port(); }
  std::string Url(const std::string& strPath) const {
    return "rtmp://127.0.0.1:" + std::to_string(Port()) + "/" + strPath;
  }
  const std::string& Prefix() const { return m_dir.Path(); }
  std::string ErrorLog() const { return ReadFile(m_dir.Path() + "/error.log"); }
  std::string Media(const std::string& strName) const { return m_dir.Path() + "/vod/" + strName; }
  // Sends a signal to nginx's master or to the feed (pid file nginx.pid or feed.pid).
  bool Signal(const std::string& strPidFile, int iSignal) const {
    int iPid = atoi(ReadFile(m_dir.Path() + "/" + strPidFile).c_str());
    return iPid > 0 && kill(iPid, iSignal) == 0;
  }

 private:
  TempDir m_dir;
  std::unique_ptr<FixtureProcess> m_pFixture;
};

// The library's log lines, formatted (the first 8 MiB), for checks of what it logged.
class LogLines {
 public:
  static LogLines& Get() {
    static LogLines* s_p = new LogLines();
    return *s_p;
  }
  // Once per process, from any thread.
  static void Install() {
    static const int32_t s_nInstalled = VQC_SetLogCallBack(&LogLines::Callback, nullptr);
    (void)s_nInstalled;
  }
  bool Contains(const std::string& strText) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strAll.find(strText) != std::string::npos;
  }
  // The lines that hold strText, for failure reports.
  std::string Matching(const std::string& strText) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string strOut;
    for (size_t uPos = 0; uPos < m_strAll.size();) {
      size_t uEnd = m_strAll.find('\n', uPos);
      if (uEnd == std::string::npos) uEnd = m_strAll.size();
      if (m_strAll.compare(uPos, uEnd - uPos, strText) != 0 &&
          m_strAll.substr(uPos, uEnd - uPos).find(strText) != std::string::npos) {
        strOut += m_strAll.substr(uPos, uEnd + 1 - uPos);
      }
      uPos = uEnd + 1;
    }
    return strOut;
  }

 private:
  static void Callback(int32_t, const char*, const char* pszFormat, va_list args, void*) {
    char szLine[1024];
    vsnprintf(szLine, sizeof(szLine), pszFormat, args);
    std::lock_guard<std::mutex> lock(Get().m_mutex);
    if (Get().m_strAll.size() > (8u << 20)) return;
    Get().m_strAll += szLine;
    Get().m_strAll += '\n';
  }
  std::mutex m_mutex;
  std::string m_strAll;
};

// One data callback piece, with the RTMP timestamp of a media message.
struct Delivery {
  uint32_t uType;
  std::string strData;
  uint32_t uTimestamp;
};

// Message timestamps of the delivered chunk sequences: format 1 to 3 headers
// take their base from the earlier headers of the same chunk stream.
class ChunkClock {
 public:
  uint32_t Timestamp(const std::string& strMsg) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(strMsg.data());
    size_t n = strMsg.size();
    if (n < 1) return kNoTimestamp;
    uint32_t uFmt = p[0] >> 6, uCsId = p[0] & 0x3F;
    size_t uPos = 1;
    if (uCsId < 2) {
      uPos += 1 + uCsId;
      if (n < uPos) return kNoTimestamp;
      uCsId = 64 + p[1] + (uCsId == 1 ? 256u * p[2] : 0u);
    }
    Stream& st = m_streams[uCsId];
    if (uFmt == 3) {
      st.uTimestamp += st.uDelta;
      return st.uTimestamp;
    }
    size_t uHeader = uFmt == 0 ? 11 : uFmt == 1 ? 7 : 3;
    if (n < uPos + uHeader) return kNoTimestamp;
    uint32_t uStamp = static_cast<uint32_t>(p[uPos] << 16 | p[uPos + 1] << 8 | p[uPos + 2]);
    if (uStamp == 0xFFFFFF && n >= uPos + uHeader + 4) {
      const uint8_t* q = p + uPos + uHeader;
      uStamp = static_cast<uint32_t>(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3];
    }
    st.uDelta = uFmt == 0 ? uStamp - st.uTimestamp : uStamp;
    st.uTimestamp = uFmt == 0 ? uStamp : st.uTimestamp + uStamp;
    return st.uTimestamp;
  }

 private:
  struct Stream {
    uint32_t uTimestamp = 0;
    uint32_t uDelta = 0;
  };
  std::map<uint32_t, Stream> m_streams;
};

// A host with one RTMP handle: records deliveries, messages and error codes.
class RtmpHost {
 public:
  RtmpHost() = default;
  ~RtmpHost() { Finish(); }
  RtmpHost(const RtmpHost&) = delete;
  RtmpHost& operator=(const RtmpHost&) = delete;

  // Push mode with the outgoing chunk size when bPush; uTimeoutMs 0 keeps the library's.
  int32_t Create(const std::string& strUrl, uint32_t uTimeoutMs = 0, bool bPush = false, uint32_t uChunkSize = 0) {
    LogLines::Install();
    m_iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_RTMP);
    if (m_iId < 0) return m_iId;
    VQC_SetMsgCallBack(m_iId, &RtmpHost::OnMsg, this);
    VQC_SetErrorCodeCallBack(m_iId, 1, &RtmpHost::OnErrorCode, this);
    if (uTimeoutMs) VQC_SetTimeout(m_iId, uTimeoutMs);
    if (!bPush) return 0;
    VQC_INFO_V1 stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    stInfo.iProtocol = VQC_PROTOCOL_RTMP;
    stInfo.iVersion = 1;
    stInfo.u.stRtmp.uMode = 1;
    stInfo.u.stRtmp.uChunkSize = uChunkSize;
    return VQC_SetInfoV1(m_iId, &stInfo);
  }
  int32_t Open() { return VQC_Open(m_iId, &RtmpHost::OnData, this); }
  int32_t Play(const std::string& strUrl, uint32_t uTimeoutMs = 0) {
    int32_t nRet = Create(strUrl, uTimeoutMs);
    return nRet == 0 ? Open() : nRet;
  }
  int32_t Control(int32_t iType, double dStart = 0) {
    VQC_CTRL_INFO stCtrl;
    memset(&stCtrl, 0, sizeof(stCtrl));
    stCtrl.iCrtlType = iType;
    stCtrl.enRangeType = VQC_RANGE_NPT;
    stCtrl.dNptStart = dStart;
    stCtrl.dNptEnd = -1.0;
    return VQC_ChangeStatus(m_iId, &stCtrl);
  }
  void Finish() {
    if (m_iId < 0) return;
    VQC_Close(m_iId);
    VQC_Destroy(m_iId);
    m_iId = -1;
  }
  int32_t Id() const { return m_iId; }

  bool WaitMessage(uint32_t uType, std::chrono::milliseconds tLimit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, tLimit, [&] { return CountLocked(m_vMessages, uType) > 0; });
  }
  // Waits until nCount media messages (types 1 and 2) arrived in all.
  bool WaitMedia(size_t nCount, std::chrono::milliseconds tLimit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, tLimit, [&] { return m_nMedia >= nCount; });
  }
  // Waits until a video message with a timestamp from uMs on arrived (after nAfter media).
  bool WaitVideoAt(uint32_t uMs, size_t nAfter = 0, std::chrono::milliseconds tLimit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, tLimit, [&] { return FirstVideoLocked(nAfter, uMs) != kNoTimestamp; });
  }
  size_t MediaCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nMedia;
  }
  // Timestamp of the first video message among the media after the first nAfter, at or past uMinMs.
  uint32_t FirstVideo(size_t nAfter, uint32_t uMinMs = 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return FirstVideoLocked(nAfter, uMinMs);
  }
  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vDeliveries;
  }
  int MessageCount(uint32_t uType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CountLocked(m_vMessages, uType);
  }
  std::vector<std::string> MessageTexts(uint32_t uType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> v;
    for (size_t i = 0; i < m_vMessages.size(); ++i) {
      if (m_vMessages[i] == uType) v.push_back(m_vTexts[i]);
    }
    return v;
  }
  std::vector<uint32_t> ConnKinds() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vConnKinds;
  }
  std::vector<uint32_t> ErrorCodes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vErrorCodes;
  }
  // "D" per run of media deliveries, "I" per type 5 block, "M<n>" per message.
  std::string Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strEvents;
  }
  // The deliveries in the record format of `vqcplay --out`.
  bool WriteRecords(const std::string& strPath) {
    std::ofstream out(strPath, std::ios::binary);
    for (const Delivery& st : Deliveries()) {
      uint32_t aHead[2] = {st.uType, static_cast<uint32_t>(st.strData.size())};
      out.write(reinterpret_cast<const char*>(aHead), sizeof(aHead));
      out.write(st.strData.data(), static_cast<std::streamsize>(st.strData.size()));
    }
    return static_cast<bool>(out);
  }

 private:
  static void OnData(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
    RtmpHost* p = static_cast<RtmpHost*>(pUser);
    std::lock_guard<std::mutex> lock(p->m_mutex);
    Delivery st = {uType, std::string(reinterpret_cast<char*>(pData), pData ? uLen : 0), kNoTimestamp};
    bool bMedia = uType == VQC_DATA_VIDEO || uType == VQC_DATA_AUDIO;
    if (bMedia) {
      st.uTimestamp = p->m_clock.Timestamp(st.strData);
      p->m_nMedia++;
      if (p->m_strEvents.empty() || p->m_strEvents.back() != 'D') p->m_strEvents += "D";
    } else if (uType == VQC_DATA_RTMP_INFO) {
      p->m_strEvents += "I";
    }
    p->m_vDeliveries.push_back(std::move(st));
    p->m_cv.notify_all();
  }
  static void OnMsg(int32_t, uint32_t uType, void* pData, uint32_t uLen, void* pUser) {
    RtmpHost* p = static_cast<RtmpHost*>(pUser);
    std::lock_guard<std::mutex> lock(p->m_mutex);
    std::string strText;
    if (uType == VQC_MSG_CONN_INFO && pData && uLen >= sizeof(VQC_CONN_INFO)) {
      p->m_vConnKinds.push_back(static_cast<VQC_CONN_INFO*>(pData)->uKind);
    } else if (pData) {
      strText.assign(static_cast<char*>(pData), strnlen(static_cast<char*>(pData), uLen));
    }
    p->m_vMessages.push_back(uType);
    p->m_vTexts.push_back(strText);
    p->m_strEvents += "M" + std::to_string(uType);
    p->m_cv.notify_all();
  }
  static void OnErrorCode(VQC_ERROR_INFO* pInfo, void* pUser) {
    RtmpHost* p = static_cast<RtmpHost*>(pUser);
    std::lock_guard<std::mutex> lock(p->m_mutex);
    if (pInfo) p->m_vErrorCodes.push_back(pInfo->uCode);
  }
  static int CountLocked(const std::vector<uint32_t>& v, uint32_t uType) {
    int n = 0;
    for (uint32_t u : v) n += u == uType;
    return n;
  }
  uint32_t FirstVideoLocked(size_t nAfter, uint32_t uMinMs) {
    size_t nMedia = 0;
    for (const Delivery& st : m_vDeliveries) {
      if (st.uType != VQC_DATA_VIDEO && st.uType != VQC_DATA_AUDIO) continue;
      if (nMedia++ < nAfter || st.uType != VQC_DATA_VIDEO) continue;
      if (st.uTimestamp != kNoTimestamp && st.uTimestamp >= uMinMs) return st.uTimestamp;
    }
    return kNoTimestamp;
  }

  int32_t m_iId = -1;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  ChunkClock m_clock;
  std::vector<Delivery> m_vDeliveries;
  size_t m_nMedia = 0;
  std::vector<uint32_t> m_vMessages;
  std::vector<std::string> m_vTexts;
  std::vector<uint32_t> m_vConnKinds;
  std::vector<uint32_t> m_vErrorCodes;
  std::string m_strEvents;
};

// Reads the f64 field at nOffset of a type 5 block.
inline double InfoNumber(const std::string& strInfo, size_t nOffset) {
  double d = 0;
  if (strInfo.size() >= nOffset + 8) memcpy(&d, strInfo.data() + nOffset, 8);
  return d;
}
inline uint32_t InfoWord(const std::string& strInfo, size_t nOffset) {
  uint32_t u = 0;
  if (strInfo.size() >= nOffset + 4) memcpy(&u, strInfo.data() + nOffset, 4);
  return u;
}

// ffprobe's "codec_type,dts_time" lines of a file: (type, seconds) pairs.
inline std::vector<std::pair<std::string, double>> ProbePackets(const std::string& strFile) {
  std::vector<std::pair<std::string, double>> v;
  std::string strOut = RunCapture("ffprobe -v error -show_entries packet=codec_type,dts_time -of csv=p=0 '" + strFile + "'");
  size_t uPos = 0;
  while (uPos < strOut.size()) {
    size_t uEnd = strOut.find('\n', uPos);
    if (uEnd == std::string::npos) uEnd = strOut.size();
    std::string strLine = strOut.substr(uPos, uEnd - uPos);
    size_t uComma = strLine.find(',');
    if (uComma != std::string::npos) v.emplace_back(strLine.substr(0, uComma), atof(strLine.c_str() + uComma + 1));
    uPos = uEnd + 1;
  }
  return v;
}

// The codec names of a file's streams, comma-separated in stream order.
inline std::string ProbeCodecs(const std::string& strFile) {
  std::string strOut = RunCapture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + strFile + "'");
  std::string str;
  for (char c : strOut) str += c == '\n' ? ',' : c;
  return str;
}

// The packets of one codec type.
inline size_t PacketCount(const std::vector<std::pair<std::string, double>>& vPackets, const std::string& strType) {
  return static_cast<size_t>(
      std::count_if(vPackets.begin(), vPackets.end(), [&](const auto& pr) { return pr.first == strType; }));
}

// The largest step between consecutive packet times of one codec type.
inline double LargestGap(const std::vector<std::pair<std::string, double>>& vPackets, const std::string& strType) {
  double dLast = -1, dGap = 0;
  for (const auto& pr : vPackets) {
    if (pr.first != strType) continue;
    if (dLast >= 0) dGap = std::max(dGap, std::abs(pr.second - dLast));
    dLast = pr.second;
  }
  return dGap;
}

}  // namespace rtmptest
