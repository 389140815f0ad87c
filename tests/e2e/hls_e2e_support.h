// Support for the HLS end-to-end tests: playlists written by ffmpeg into a
// tree that nginx serves, and a host that plays one HLS URL through the C
// interface and records what arrives.
#pragma once

#include <ctype.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fixture_process.h"
#include "e2e/sha256_digest.h"
#include "e2e/tls_e2e_support.h"
#include "hls/HlsRecords.h"
#include "vqc.h"

namespace hlstest {

inline const char kFfmpegInput[] =
    "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-c:v libx264 -preset veryfast -g 25 -c:a aac";

// Runs a shell command; its output goes to a log file quoted on failure.
inline bool Run(const std::string& strCommand, std::string* pError) {
  const std::string strLog = "/tmp/vqc-hls-cmd-" + std::to_string(getpid()) + ".log";
  int iStatus = system((strCommand + " >" + strLog + " 2>&1").c_str());
  if (iStatus == 0) {
    unlink(strLog.c_str());
    return true;
  }
  std::ifstream in(strLog);
  std::string strOut((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(strLog.c_str());
  if (pError) *pError = strCommand + " failed: " + strOut.substr(strOut.size() > 2000 ? strOut.size() - 2000 : 0);
  return false;
}

inline std::string ReadFile(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool WriteFile(const std::string& strPath, const std::string& strData) {
  std::ofstream out(strPath, std::ios::binary);
  out.write(strData.data(), static_cast<std::streamsize>(strData.size()));
  return static_cast<bool>(out);
}

using e2e::Sha256Hex;

// The URIs of a media playlist's segments, in order.
inline std::vector<std::string> SegmentUris(const std::string& strPlaylist) {
  std::vector<std::string> v;
  size_t nPos = 0;
  while (nPos < strPlaylist.size()) {
    size_t nEnd = strPlaylist.find('\n', nPos);
    if (nEnd == std::string::npos) nEnd = strPlaylist.size();
    std::string strLine = strPlaylist.substr(nPos, nEnd - nPos);
    if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
    if (!strLine.empty() && strLine[0] != '#') v.push_back(strLine);
    nPos = nEnd + 1;
  }
  return v;
}

// The bytes a player must receive for a media playlist in directory strDir:
// the segments in order, with the #EXT-X-MAP section first when there is one.
inline std::string ExpectedBytes(const std::string& strDir, const std::string& strPlaylistName) {
  const std::string strPlaylist = ReadFile(strDir + "/" + strPlaylistName);
  std::string strAll;
  const size_t nMap = strPlaylist.find("#EXT-X-MAP:URI=\"");
  if (nMap != std::string::npos) {
    const size_t nBegin = nMap + 16;
    strAll += ReadFile(strDir + "/" + strPlaylist.substr(nBegin, strPlaylist.find('"', nBegin) - nBegin));
  }
  for (const std::string& strUri : SegmentUris(strPlaylist)) strAll += ReadFile(strDir + "/" + strUri);
  return strAll;
}

struct Access {
  std::string strPath;
  int iStatus;
};

// The GET requests of nginx's access log, in order.
inline std::vector<Access> Accesses(const std::string& strLogPath) {
  std::vector<Access> v;
  std::ifstream in(strLogPath);
  std::string strLine;
  // ... "GET /path HTTP/1.1" 200 ...
  while (std::getline(in, strLine)) {
    const size_t nGet = strLine.find("\"GET ");
    if (nGet == std::string::npos) continue;
    const size_t nPathEnd = strLine.find(' ', nGet + 5);
    const size_t nQuote = strLine.find('"', nGet + 1);
    if (nPathEnd == std::string::npos || nQuote == std::string::npos) continue;
    v.push_back({strLine.substr(nGet + 5, nPathEnd - nGet - 5), atoi(strLine.c_str() + nQuote + 1)});
  }
  return v;
}

inline std::vector<std::string> AccessedPaths(const std::string& strLogPath) {
  std::vector<std::string> v;
  for (const Access& stAccess : Accesses(strLogPath)) v.push_back(stAccess.strPath);
  return v;
}

// A shell command run in the background, ended (SIGTERM) when destroyed.
class Background {
 public:
  explicit Background(const std::string& strCommand) {
    m_pid = fork();
    if (m_pid == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", ("exec " + strCommand + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Background() { Stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // Waits for the command to end by itself, at most tLimit: true when it did.
  bool Wait(std::chrono::milliseconds tLimit) {
    auto tEnd = std::chrono::steady_clock::now() + tLimit;
    while (m_pid > 0 && std::chrono::steady_clock::now() < tEnd) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return m_pid <= 0;
  }
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    if (!Wait(std::chrono::seconds(5))) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

// Waits until the playlist at strPath lists at least nSegments segments.
inline bool WaitForSegments(const std::string& strPath, size_t nSegments, std::chrono::milliseconds tLimit) {
  auto tEnd = std::chrono::steady_clock::now() + tLimit;
  while (std::chrono::steady_clock::now() < tEnd) {
    if (SegmentUris(ReadFile(strPath)).size() >= nSegments) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The number in a segment name ("seg00017.ts", "cam-17.ts"), or -1.
inline long SegmentNumber(const std::string& strPath) {
  if (strPath.size() < 4 || strPath.compare(strPath.size() - 3, 3, ".ts") != 0) return -1;
  size_t nBegin = strPath.size() - 3;
  while (nBegin > 0 && isdigit(static_cast<unsigned char>(strPath[nBegin - 1]))) --nBegin;
  return nBegin == strPath.size() - 3 ? -1 : atol(strPath.c_str() + nBegin);
}

// A host playing one HLS URL.
class Player {
 public:
  ~Player() { Finish(); }

  // The CA file the next Open names in the stream's TLS settings.
  void SetCaFile(const std::string& strPath) { m_strCaFile = strPath; }
  int32_t Open(const std::string& strUrl, uint32_t uTimeoutMs = 3000) {
    m_iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_AUTO);
    if (m_iId < 0) return m_iId;
    VQC_SetMsgCallBack(m_iId, &Player::OnMsg, this);
    VQC_SetTimeout(m_iId, uTimeoutMs);
    if (!m_strCaFile.empty()) {
      const int32_t nRet = e2e::SetTlsFiles(m_iId, m_strCaFile);
      if (nRet != 0) return nRet;
    }
    m_pDigest.reset(new e2e::Sha256Digest());
    m_tOpened = std::chrono::steady_clock::now();
    return VQC_Open(m_iId, &Player::OnData, this);
  }
  // Closes and destroys the handle: how long VQC_Close took.
  std::chrono::milliseconds Finish() {
    std::chrono::milliseconds tClose(0);
    if (m_iId >= 0) {
      auto tStart = std::chrono::steady_clock::now();
      VQC_Close(m_iId);
      tClose = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
      VQC_Destroy(m_iId);
      m_iId = -1;
    }
    m_pDigest.reset();
    return tClose;
  }
  bool WaitBytes(uint64_t ullBytes, std::chrono::milliseconds tLimit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, tLimit, [&] { return m_ullBytes >= ullBytes; });
  }
  bool WaitMessage(uint32_t uType, std::chrono::milliseconds tLimit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, tLimit, [&] {
      for (uint32_t u : m_vMessages) {
        if (u == uType) return true;
      }
      return false;
    });
  }
  std::string Sha() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pDigest ? m_pDigest->Hex() : std::string();
  }
  uint64_t Bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ullBytes;
  }
  // "F" per format record, "B" per run of body pieces, "M<n>" per message.
  std::string Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strEvents;
  }
  std::vector<MEDIA_FORMAT_T> Formats() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vFormats;
  }
  // The received bytes, when they were few enough to keep.
  std::string Body() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strBody;
  }
  // Milliseconds from the open to the last body piece.
  int64_t LastPieceMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_llLastPieceMs;
  }
  int32_t Id() const { return m_iId; }

 private:
  static constexpr size_t kKeepLimit = 64u << 20;

  static void OnData(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
    Player* p = static_cast<Player*>(pUser);
    std::lock_guard<std::mutex> lock(p->m_mutex);
    if (uType == VQC_DATA_HLS_FORMAT && uLen == sizeof(MEDIA_FORMAT_T)) {
      MEDIA_FORMAT_T stFormat;
      stFormat.uSystemFormat = static_cast<uint16_t>(pData[0] | pData[1] << 8);
      stFormat.uVideoCodec = static_cast<uint16_t>(pData[2] | pData[3] << 8);
      stFormat.uAudioCodec = static_cast<uint16_t>(pData[4] | pData[5] << 8);
      p->m_vFormats.push_back(stFormat);
      p->m_strEvents += "F";
    } else if (uType == VQC_DATA_BODY) {
      p->m_pDigest->Update(pData, uLen);
      p->m_ullBytes += uLen;
      if (p->m_strBody.size() + uLen <= kKeepLimit) p->m_strBody.append(reinterpret_cast<char*>(pData), uLen);
      if (p->m_strEvents.empty() || p->m_strEvents.back() != 'B') p->m_strEvents += "B";
      p->m_llLastPieceMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - p->m_tOpened).count();
    } else {
      p->m_strEvents += "?" + std::to_string(uType);
    }
    p->m_cv.notify_all();
  }
  static void OnMsg(int32_t, uint32_t uType, void*, uint32_t, void* pUser) {
    Player* p = static_cast<Player*>(pUser);
    std::lock_guard<std::mutex> lock(p->m_mutex);
    p->m_vMessages.push_back(uType);
    p->m_strEvents += "M" + std::to_string(uType);
    p->m_cv.notify_all();
  }

  int32_t m_iId = -1;
  std::string m_strCaFile;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::unique_ptr<e2e::Sha256Digest> m_pDigest;
  uint64_t m_ullBytes = 0;
  std::string m_strBody;
  std::string m_strEvents;
  std::vector<MEDIA_FORMAT_T> m_vFormats;
  std::vector<uint32_t> m_vMessages;
  std::chrono::steady_clock::time_point m_tOpened;
  int64_t m_llLastPieceMs = 0;
};

// nginx over a temporary tree: ROOT/files/ is served at /files/ (and chunked at /chunked/);
// with TLS, also on the https port, its certificate signed by the CA TlsFile("ca.pem").
class NginxTree {
 public:
  NginxTree() {
    m_strRoot = m_dir.Path() + "/root";
    m_strPrefix = m_dir.Path() + "/prefix";
    mkdir(m_strRoot.c_str(), 0755);
    mkdir((m_strRoot + "/files").c_str(), 0755);
    mkdir(m_strPrefix.c_str(), 0755);
  }
  // With bRtmp, nginx's RTMP module writes HLS into Files()/hls.
  bool Start(bool bRtmp = false, bool bTls = false) {
    std::vector<std::string> vArgs = {"--prefix", m_strPrefix, "--root", m_strRoot};
    if (bRtmp) vArgs.push_back("--rtmp");
    if (bTls) vArgs.push_back("--tls");
    std::string strPackages = bRtmp ? "nginx libnginx-mod-rtmp" : "nginx";
    if (bTls) strPackages += " openssl";
    m_pServer.reset(new e2e::FixtureProcess(e2e::Fixture("nginx_server.py"), vArgs, strPackages));
    if (bTls) m_tlsPorts = e2e::ReadTlsPorts(m_strPrefix);
    return m_pServer->Port() != 0 && (!bTls || m_tlsPorts.count("https") != 0);
  }
  uint16_t RtmpPort() const { return static_cast<uint16_t>(atoi(ReadFile(m_strPrefix + "/rtmp.port").c_str())); }
  void Stop() { m_pServer.reset(); }
  std::string Files() const { return m_strRoot + "/files"; }
  std::string Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_pServer->Port()) + strPath;
  }
  std::string HttpsUrl(const std::string& strPath) const {
    return "https://127.0.0.1:" + std::to_string(m_tlsPorts.at("https")) + strPath;
  }
  std::string TlsFile(const std::string& strName) const { return m_strPrefix + "/tls/" + strName; }
  std::string AccessLog() const { return m_strPrefix + "/access.log"; }
  std::string Error() const { return m_pServer ? m_pServer->Error() : "not started"; }

 private:
  e2e::TempDir m_dir;
  std::string m_strRoot;
  std::string m_strPrefix;
  std::unique_ptr<e2e::FixtureProcess> m_pServer;
  std::map<std::string, uint16_t> m_tlsPorts;
};

}  // namespace hlstest
