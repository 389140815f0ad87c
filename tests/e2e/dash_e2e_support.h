// Support for the DASH end-to-end tests: DASH files written by ffmpeg's dash
// muxer, a host that records what a DASH handle delivers, and the requests a
// server logged.
#pragma once

#include <ctype.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/http_e2e_support.h"
#include "vqc.h"

namespace dashtest {

using Clock = std::chrono::steady_clock;

inline const char kInput[] =
    "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-map 0:v -map 1:a -c:v libx264 -preset veryfast -c:a aac";

// Runs ffmpeg's dash muxer into DIR/manifest.mpd: true on success.
inline bool MakeDash(const std::string& strDir, const std::string& strArgs) {
  mkdir(strDir.c_str(), 0755);
  std::string strCmd = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") + kInput + " " + strArgs +
                       " -f dash " + strDir + "/manifest.mpd";
  return system(strCmd.c_str()) == 0;
}

// The video chunks ffmpeg wrote into DIR: chunk-stream0-00001.m4s and on.
inline int ChunkCount(const std::string& strDir) {
  int n = 0;
  char szName[64];
  for (;; ++n) {
    snprintf(szName, sizeof(szName), "/chunk-stream0-%05d.m4s", n + 1);
    struct stat st;
    if (stat((strDir + szName).c_str(), &st) != 0) return n;
  }
}

// What a host must receive from DIR: init-stream0, init-stream1, then the
// video chunks but the one numbered iMissing.
inline std::string ExpectedBytes(const std::string& strDir, int iMissing = 0) {
  std::string s = httptest::ReadFile(strDir + "/init-stream0.m4s") + httptest::ReadFile(strDir + "/init-stream1.m4s");
  const int iChunks = ChunkCount(strDir);
  for (int i = 1; i <= iChunks; ++i) {
    char szName[64];
    snprintf(szName, sizeof(szName), "/chunk-stream0-%05d.m4s", i);
    if (i != iMissing) s += httptest::ReadFile(strDir + szName);
  }
  return s;
}

// The numbers N of the GETs of PREFIX<N>... in an access log, in order, and
// how many GETs the manifest got.
inline std::vector<long> RequestedNumbers(const std::string& strLog, const std::string& strPrefix,
                                   const std::string& strManifest, int* piManifests) {
  std::vector<long> v;
  *piManifests = 0;
  size_t uPos = 0;
  while ((uPos = strLog.find("\"GET ", uPos)) != std::string::npos) {
    uPos += 5;
    std::string strPath = strLog.substr(uPos, strLog.find(' ', uPos) - uPos);
    if (strPath == strManifest) ++*piManifests;
    if (strPath.rfind(strPrefix, 0) == 0 && isdigit((unsigned char)strPath[strPrefix.size()]))
      v.push_back(atol(strPath.c_str() + strPrefix.size()));
  }
  return v;
}

// How many GETs of the path a server logged.
inline int RequestCount(const std::string& strLog, const std::string& strPath) {
  int n = 0;
  const std::string strLine = "\"GET " + strPath + " ";
  for (size_t uPos = 0; (uPos = strLog.find(strLine, uPos)) != std::string::npos; uPos += strLine.size()) ++n;
  return n;
}

// A host that records what a DASH handle delivers.
class DashHost {
 public:
  ~DashHost() { Close(); }
  int32_t Open(const std::string& strUrl) {
    m_iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_DASH);
    if (m_iId < 0) return m_iId;
    VQC_SetTimeout(m_iId, 3000);
    m_tOpen = Clock::now();
    return VQC_Open(m_iId, &DashHost::OnData, this);
  }
  void Close() {
    if (m_iId < 0) return;
    VQC_Close(m_iId);
    VQC_Destroy(m_iId);
    m_iId = -1;
  }
  bool WaitBytes(size_t uBytes, std::chrono::seconds tLimit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, tLimit, [&] { return m_bytes.size() >= uBytes; });
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
  }
  std::string Types() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_types;
  }
  std::string Format() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format;
  }
  // Milliseconds from the open's start to the last piece.
  long LastPieceMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(m_tLast - m_tOpen).count();
  }

 private:
  static void OnData(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
    DashHost* p = static_cast<DashHost*>(pUser);
    std::lock_guard<std::mutex> lock(p->m_mutex);
    if (p->m_types.empty() || p->m_types.back() != (char)('0' + uType)) p->m_types += (char)('0' + uType);
    if (uType == VQC_DATA_DASH_FORMAT) p->m_format.assign((char*)pData, uLen);
    if (uType == VQC_DATA_BODY) p->m_bytes.append((char*)pData, uLen);
    p->m_tLast = Clock::now();
    p->m_cv.notify_all();
  }

  int32_t m_iId = -1;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_bytes, m_types, m_format;
  Clock::time_point m_tOpen, m_tLast;
};

}  // namespace dashtest
