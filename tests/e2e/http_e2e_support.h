// Support for the HTTP end-to-end tests: a host that downloads one URL through the C
// interface and records what arrives.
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
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/VQCObject.h"
#include "e2e/fixture_process.h"
#include "e2e/sha256_digest.h"
#include "core/VelqonMgr.h"
#include "http/HTTPStream.h"
#include "http/HttpHeadRecord.h"
#include "vqc.h"

namespace httptest {

using e2e::SourceDir;
using e2e::TempDir;

using e2e::Sha256Hex;

// Deterministic file content of any size.
inline std::string PatternBytes(size_t nSize, uint32_t uSeed) {
  std::string strData(nSize, '\0');
  // The product wraps at 32 bits. Zero would stay zero through all the shifts below, and the added
  // 1 makes seed 0 start at 1 instead.
  uint32_t x = uSeed * 2654435761u + 1;
  for (size_t i = 0; i < nSize; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low byte of each state is kept. The size does not enter the sequence, so a shorter
    // string with the same seed is a prefix of a longer one.
    strData[i] = static_cast<char>(x & 0xFF);
  }
  return strData;
}

inline bool WriteFile(const std::string& strPath, const std::string& strData) {
  std::ofstream out(strPath, std::ios::binary);
  out.write(strData.data(), static_cast<std::streamsize>(strData.size()));
  // A file that could not be opened leaves the stream in a failed state, so the result is false.
  return static_cast<bool>(out);
}

inline std::string ReadFile(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  // A missing file reads as an empty string, which lets callers poll for a log that does not exist
  // yet.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every log line of the library, formatted, for checks that no secret is logged.
class LogCapture {
 public:
  static LogCapture& Get() {
    // Never deleted, so a log line that arrives during process exit still finds a live object.
    static LogCapture* s_p = new LogCapture();
    return *s_p;
  }
  static void Callback(int32_t, const char*, const char* pszFormat, va_list args, void*) {
    char szLine[1024];
    // Formatting happens before the lock is taken. A line longer than 1023 characters is cut, and
    // text beyond that is not found by the searches.
    vsnprintf(szLine, sizeof(szLine), pszFormat, args);
    std::lock_guard<std::mutex> lock(Get().m_mutex);
    Get().m_strAll += szLine;
    Get().m_strAll += '\n';
  }
  bool Contains(const std::string& strText) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strAll.find(strText) != std::string::npos;
  }
  // Later lines only: SinceMark and WaitSinceMark look after the last Mark.
  void Mark() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An offset into text that only grows, so it stays valid while other threads append.
    m_nMark = m_strAll.size();
  }
  bool SinceMark(const std::string& strText) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strAll.find(strText, m_nMark) != std::string::npos;
  }
  // Waits at most tLimit for such a line.
  bool WaitSinceMark(const std::string& strText, std::chrono::milliseconds tLimit) {
    auto tEnd = std::chrono::steady_clock::now() + tLimit;
    // SinceMark releases the lock before each sleep, so Callback can append meanwhile. The text is
    // searched before the deadline is tested, so even a zero limit gets one look.
    while (!SinceMark(strText)) {
      if (std::chrono::steady_clock::now() > tEnd) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::mutex m_mutex;
  std::string m_strAll;
  size_t m_nMark = 0;
};

inline VQCObject* Entry(int32_t iId) { return VelqonMgr::GetInstance()->GetObject(iId); }

inline INetStream* MakeHttpModule(VQStream* pStream, int32_t iProtocol) {
  return iProtocol == VQC_PROTOCOL_HTTP ? CreateHttpStreamModule(pStream) : nullptr;
}

// Once per process: the HTTP module for protocol 4 and the log capture.
inline void SetUpLibrary() {
  // A plain flag without a lock: the first call must not race with another one.
  static bool s_bDone = false;
  if (s_bDone) return;
  s_bDone = true;
  VelqonMgr::SetModuleFactoryForTest(&MakeHttpModule);
  VQC_SetLogCallBack(&LogCapture::Callback, nullptr);
}

// stHead is a bytewise copy, so its pszHead still points to the library's text; strText is an own
// copy taken during the callback and is the one to read later.
struct HeadRecord {
  HTTP_HEAD_T stHead;
  std::string strText;
};

// A host downloading one URL: records header records, the body (its
// SHA-256, and the bytes when small), messages and the order of events.
class Download {
 public:
  // Body keeps at most 1 MiB (1048576 bytes). Larger bodies are compared through BodyLen and
  // BodySha.
  static constexpr size_t kKeepLimit = 1 << 20;

  // The library holds a raw pointer to this object for its callbacks, so the handle is closed
  // before the members go.
  ~Download() { Finish(); }

  // Prepares everything a callback needs before Open can trigger one: the message callback, the
  // timeout and the digest, which OnData uses without a null check. A negative id is returned as
  // the error, and Finish then has nothing to close.
  int32_t Create(const std::string& strUrl, uint32_t uTimeoutMs = 5000) {
    SetUpLibrary();
    m_iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_HTTP);
    if (m_iId < 0) return m_iId;
    VQC_SetMsgCallBack(m_iId, &Download::OnMsg, this);
    VQC_SetTimeout(m_iId, uTimeoutMs);
    m_pDigest.reset(new e2e::Sha256Digest());
    return 0;
  }
  // Belongs between Create and Open. The length travels separately from the pointer, so zero bytes
  // in the body count as content.
  int32_t Post(const std::string& strBody) {
    VQC_INFO_V1 stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    stInfo.iProtocol = VQC_PROTOCOL_HTTP;
    stInfo.iVersion = 1;
    stInfo.u.stHttp.uMethod = 2;
    stInfo.u.stHttp.iContentLen = static_cast<int32_t>(strBody.size());
    stInfo.u.stHttp.pContent = const_cast<char*>(strBody.data());
    return VQC_SetInfoV1(m_iId, &stInfo);
  }
  // Offset 0 takes the plain call and other offsets the extended one, so the tests exercise both
  // entry points.
  int32_t Open(int64_t llOffset = 0) {
    return llOffset == 0 ? VQC_Open(m_iId, &Download::OnData, this)
                         : VQC_OpenEx(m_iId, &Download::OnData, this, llOffset);
  }
  // Runs Create and Open.
  int32_t Get(const std::string& strUrl, int64_t llOffset = 0, uint32_t uTimeoutMs = 5000) {
    int32_t nRet = Create(strUrl, uTimeoutMs);
    return nRet == 0 ? Open(llOffset) : nRet;
  }
  // Closes before destroying and drops the digest last, because body pieces may use it until the
  // handle is closed. A second call does nothing. Records stay readable afterwards, but BodySha
  // returns an empty string.
  void Finish() {
    if (m_iId >= 0) {
      VQC_Close(m_iId);
      VQC_Destroy(m_iId);
      m_iId = -1;
    }
    m_pDigest.reset();
  }

  // Waits until message uType arrived.
  bool WaitMessage(uint32_t uType, std::chrono::milliseconds tLimit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked before sleeping, so a message that came before this call counts
    // too. False means the time ran out.
    return m_cv.wait_for(lock, tLimit, [&] { return HasMessageLocked(uType); });
  }
  // Waits until at least nBytes of body arrived.
  bool WaitBody(uint64_t ullBytes, std::chrono::milliseconds tLimit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts all bytes received, not the kept ones, so the wait also works beyond kKeepLimit.
    return m_cv.wait_for(lock, tLimit, [&] { return m_ullBodyLen >= ullBytes; });
  }

  std::string BodySha() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pDigest ? m_pDigest->Hex() : std::string();
  }
  // Returns a copy, since a callback may add to the vector once the lock is released.
  std::vector<HeadRecord> Heads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vHeads;
  }
  std::string Body() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strBody;
  }
  uint64_t BodyLen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ullBodyLen;
  }
  int MessageCount(uint32_t uType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (uint32_t u : m_vMessages) n += u == uType;
    return n;
  }
  // "H" for a header record, "B" for a run of body pieces, "M<n>" per message.
  std::string Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strEvents;
  }
  bool BodyBeforeHeader() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bBodyBeforeHeader;
  }
  // Status words of the handle entry seen while body pieces arrived.
  std::vector<uint32_t> StatusWhileReceiving() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vStatus;
  }
  int32_t Id() const { return m_iId; }

 private:
  static void OnData(int32_t iId, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
    Download* p = static_cast<Download*>(pUser);
    std::lock_guard<std::mutex> lock(p->m_mutex);
    // The size check makes sure that the copy below reads exactly one whole structure.
    if (uType == VQC_DATA_HTTP_HEAD && uLen == sizeof(HTTP_HEAD_T)) {
      HeadRecord stRecord;
      memcpy(&stRecord.stHead, pData, sizeof(HTTP_HEAD_T));
      stRecord.strText.assign(stRecord.stHead.pszHead, stRecord.stHead.nHeadLen);
      p->m_vHeads.push_back(stRecord);
      p->m_strEvents += "H";
    } else if (uType == VQC_DATA_BODY) {
      // Stays set once a body piece came first, even if a header follows.
      if (p->m_vHeads.empty()) p->m_bBodyBeforeHeader = true;
      p->m_pDigest->Update(pData, uLen);
      p->m_ullBodyLen += uLen;
      // A piece is kept whole or not at all: with 1048000 bytes held, a piece of 1000 would pass
      // the limit and is left out.
      if (p->m_strBody.size() + uLen <= kKeepLimit) p->m_strBody.append(reinterpret_cast<char*>(pData), uLen);
      // A run of pieces leaves one letter, so the event text does not depend on how the network
      // splits the body.
      if (p->m_strEvents.empty() || p->m_strEvents.back() != 'B') p->m_strEvents += "B";
      VQCObject* pEntry = VelqonMgr::GetInstance()->GetObject(iId);
      uint32_t uStatus = pEntry ? pEntry->GetStatus() : 0;
      // Stores a status word only when it differs from the previous one; 0 stands for a handle
      // without an entry.
      if (p->m_vStatus.empty() || p->m_vStatus.back() != uStatus) p->m_vStatus.push_back(uStatus);
    }
    p->m_cv.notify_all();
  }
  static void OnMsg(int32_t, uint32_t uType, void*, uint32_t, void* pUser) {
    Download* p = static_cast<Download*>(pUser);
    std::lock_guard<std::mutex> lock(p->m_mutex);
    p->m_vMessages.push_back(uType);
    p->m_strEvents += "M" + std::to_string(uType);
    p->m_cv.notify_all();
  }
  // The caller must hold m_mutex. Taking it here would block, because the wait conditions run with
  // it already locked.
  bool HasMessageLocked(uint32_t uType) {
    for (uint32_t u : m_vMessages) {
      if (u == uType) return true;
    }
    return false;
  }

  // Negative means no open handle, the state before Create and after Finish.
  int32_t m_iId = -1;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::unique_ptr<e2e::Sha256Digest> m_pDigest;
  std::vector<HeadRecord> m_vHeads;
  std::string m_strBody;
  uint64_t m_ullBodyLen = 0;
  std::vector<uint32_t> m_vMessages;
  std::string m_strEvents;
  bool m_bBodyBeforeHeader = false;
  std::vector<uint32_t> m_vStatus;
};

}  // namespace httptest
