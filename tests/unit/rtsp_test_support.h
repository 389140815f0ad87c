// Test support for the RTSP request engine: a log capture, a scripted client
// standing in for the state machine, a loopback TCP peer and a harness that
// connects a CRtspRequest of a real handle to a peer.
#pragma once

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogCallbackTesting.h"
#include "net/Manage.h"
#include "net/TearDownGuard.h"
#include "rtsp/CRtspRequest.h"
#include "unit/core_test_support.h"
#include "unit/zrt_test_platform.h"
#include "vqc.h"

namespace rtsptest {

// Upper limit in milliseconds for the waits below. They return as soon as their condition holds,
// so the full time is spent only when something failed to happen.
const int kWaitMs = 10000;

// Every log line of the process, formatted as the host would see it.
class LogCapture {
 public:
  // The object is deliberately never deleted: the log callback holds its address, and threads may
  // still log while the process exits.
  static LogCapture& Get() {
    static LogCapture* s_pCapture = new LogCapture();
    return *s_pCapture;
  }
  void Install() {
    ResetLogCallbackForTesting();
    SetLogCallback(&OnLog, this);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vLines.clear();
  }
  // Returns a copy, so the caller can walk the lines while other threads go on logging.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vLines;
  }
  // Searches the copy from Lines and takes no lock itself; m_mutex is not recursive, so calling
  // Lines with it held would deadlock.
  bool Contains(const std::string& strPart) {
    for (const std::string& str : Lines()) {
      if (str.find(strPart) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static void OnLog(int32_t, const char*, const char* pszFormat, va_list args, void* pUser) {
    // The arguments are valid only during the callback, so the line is formatted at once, and
    // before the lock to keep that short. Text beyond 2047 characters is cut.
    char szLine[2048];
    vsnprintf(szLine, sizeof(szLine), pszFormat, args);
    LogCapture* pSelf = static_cast<LogCapture*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    pSelf->m_vLines.push_back(szLine);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_vLines;
};

// Fake modules for the handles, and the log capture (once per process).
inline void SetUpProcess() {
  // A plain flag without a lock, so the first call must not race with another. RequestHarness
  // calls this in its constructor, and later calls return at once.
  static bool s_bDone = false;
  if (s_bDone) return;
  s_bDone = true;
  coretest::UseFakeModules();
  LogCapture::Get().Install();
}

// Polls the condition every 2 ms on the calling thread. The condition is tested before the
// deadline, so one that already holds returns true without sleeping, and one that came true during
// a late wake-up still counts. It runs many times and must have no side effects.
inline bool WaitFor(const std::function<bool()>& fnDone) {
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!fnDone()) {
    if (std::chrono::steady_clock::now() > tEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The client of the engine, scripted by the test.
class FakeOwner : public IRtspRequestOwner {
 public:
  struct Signal {
    std::string strMethod;
    RtspAnswerResult eResult;
    bool bResend;
  };
  // A null address and an empty one are both stored as "", and bHasAddress tells them apart.
  struct MediaInfo {
    std::string strAddress;
    bool bHasAddress;
    uint16_t uPort;
    uint8_t uChannel;
  };
  // What the hook returns becomes the result of DoSignal, so a test can make the engine see a
  // failure.
  typedef std::function<int32_t(const Signal&)> SignalHook;

  // The id and generation received here are what the engine reads through the getters and what
  // RequestHarness gives to its TearDownGuard.
  FakeOwner() { Manage::Object()->Register(&m_nManageId, &m_uGeneration); }
  ~FakeOwner() override {
    if (m_bRegistered) Manage::Object()->Unregister(m_nManageId);
  }
  // Makes the destructor skip Unregister. RequestHarness calls it once its guarded teardown has
  // run.
  void MarkUnregistered() { m_bRegistered = false; }

  int32_t DoSignal(const char* pszMethod, RtspAnswerResult eResult, Authentic*, bool bResend) override {
    Signal stSignal{pszMethod, eResult, bResend};
    SignalHook fnHook;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_vSignals.push_back(stSignal);
      // The hook is copied under the lock and run after it is released, so it may call Signals or
      // SetHook, or cause another signal, without deadlock. The signal is stored first and is
      // therefore already visible to the hook.
      fnHook = m_fnHook;
    }
    return fnHook ? fnHook(stSignal) : 0;
  }
  int32_t SignalOpenResult(uint32_t uCode) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vOpenResults.push_back(uCode);
    return 0;
  }
  void SetMediaInfo(char* pszAddress, uint16_t uPort, uint8_t uChannel) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vMediaInfo.push_back({pszAddress ? pszAddress : "", pszAddress != nullptr, uPort, uChannel});
  }
  uint32_t GetState() const override { return m_uState.load(); }
  int32_t GetManageId() const override { return m_nManageId; }
  uint32_t GetManageGeneration() const override { return m_uGeneration; }

  // A DoSignal that has already copied the old hook still runs it, so whatever that hook captures
  // must outlive the replacement.
  void SetHook(SignalHook fnHook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fnHook = std::move(fnHook);
  }
  std::vector<Signal> Signals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vSignals;
  }
  std::vector<uint32_t> OpenResults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vOpenResults;
  }
  std::vector<MediaInfo> Media() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vMediaInfo;
  }
  // Counts from construction, as the signals are never cleared: after one signal has been seen,
  // waiting for the next takes 2.
  bool WaitSignals(size_t uCount) {
    return WaitFor([&] { return Signals().size() >= uCount; });
  }

  // Set directly by the test and read by GetState without the lock.
  std::atomic<uint32_t> m_uState{0};

 private:
  std::mutex m_mutex;
  std::vector<Signal> m_vSignals;
  std::vector<uint32_t> m_vOpenResults;
  std::vector<MediaInfo> m_vMediaInfo;
  SignalHook m_fnHook;
  int32_t m_nManageId = -1;
  uint32_t m_uGeneration = 0;
  bool m_bRegistered = true;
};

// A TCP peer on 127.0.0.1 that accepts one connection.
class LoopbackPeer {
 public:
  // The port is left 0, so the system picks a free one and parallel runs do not collide. Listening
  // begins here, so a client can connect before Accept is called.
  LoopbackPeer() {
    m_iListenFd = OpenRawSocket(AF_INET, SOCK_STREAM);
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(m_iListenFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)), 0);
    EXPECT_EQ(listen(m_iListenFd, 4), 0);
    // Only after bind is the chosen port known; it is read back and converted from network byte
    // order.
    socklen_t uLen = sizeof(stAddr);
    getsockname(m_iListenFd, reinterpret_cast<sockaddr*>(&stAddr), &uLen);
    m_uPort = ntohs(stAddr.sin_port);
  }
  ~LoopbackPeer() {
    // The drain thread uses the connection socket, so it has to end before that is closed.
    StopDrain();
    if (m_iConnFd != ZRT_INVALID_SOCKET) CloseRawSocket(m_iConnFd);
    CloseRawSocket(m_iListenFd);
  }
  uint16_t Port() const { return m_uPort; }

  // Waits for readability first, so that a client that never connects gives false after kWaitMs
  // instead of blocking in accept.
  bool Accept() {
    if (!WaitReadableFor(m_iListenFd, kWaitMs)) return false;
    m_iConnFd = accept(m_iListenFd, nullptr, nullptr);
    return m_iConnFd != ZRT_INVALID_SOCKET;
  }
  // One request: bytes up to and including the blank line.
  std::string ReadRequest() {
    // TCP keeps no message borders: one recv may bring half a request or several. Bytes past the
    // blank line stay in m_strPending for the next call, and a body is not read by its length, so
    // it would lead the next result. Failures come back as "<timeout>" or "<closed>".
    while (m_strPending.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReadableFor(m_iConnFd, kWaitMs)) return "<timeout>";
      char szBuf[4096];
      int iLen = recv(m_iConnFd, szBuf, sizeof(szBuf), 0);
      if (iLen <= 0) return "<closed>";
      m_strPending.append(szBuf, static_cast<size_t>(iLen));
    }
    size_t uEnd = m_strPending.find("\r\n\r\n") + 4;
    std::string strRequest = m_strPending.substr(0, uEnd);
    m_strPending.erase(0, uEnd);
    return strRequest;
  }
  void Send(const std::string& str) {
    size_t uDone = 0;
    while (uDone < str.size()) {
      // send may take only part of the text, so the loop continues from uDone. On an error it
      // returns silently, and the test notices through what the engine does.
      int iLen = send(m_iConnFd, str.data() + uDone, static_cast<int>(str.size() - uDone), kSendNoSignal);
      if (iLen <= 0) return;
      uDone += static_cast<size_t>(iLen);
    }
  }
  // May be called twice, as the socket is marked invalid. The listening socket stays open. A
  // running drain must be stopped first.
  void CloseConnection() {
    if (m_iConnFd != ZRT_INVALID_SOCKET) CloseRawSocket(m_iConnFd);
    m_iConnFd = ZRT_INVALID_SOCKET;
  }
  // Reads and drops everything the engine sends, on a thread of its own.
  void StartDrain() {
    // Set before the thread starts, or its loop could end at once. Needs an accepted connection
    // and no drain already running, since assigning to a joinable thread terminates the process.
    // ReadRequest must not run meanwhile, because both would take bytes from one socket.
    m_bDrain = true;
    m_drainThread = std::thread([this] {
      char szBuf[4096];
      while (m_bDrain) {
        // Waits in slices of 20 ms so that StopDrain is noticed soon even when nothing arrives.
        if (WaitReadableFor(m_iConnFd, 20) && recv(m_iConnFd, szBuf, sizeof(szBuf), 0) <= 0) return;
      }
    });
  }
  void StopDrain() {
    m_bDrain = false;
    // Without a started thread this does nothing, so the destructor can call it in any state.
    if (m_drainThread.joinable()) m_drainThread.join();
  }

 private:
  ZRT_SOCKET m_iListenFd = ZRT_INVALID_SOCKET;
  ZRT_SOCKET m_iConnFd = ZRT_INVALID_SOCKET;
  uint16_t m_uPort = 0;
  std::string m_strPending;
  std::atomic<bool> m_bDrain{false};
  std::thread m_drainThread;
};

// Messages and error reports of one stream record.
class StreamRecorder {
 public:
  struct Message {
    uint32_t uType;
    std::string strText;
  };
  static void OnMessage(int32_t, uint32_t uType, void* pData, uint32_t uLen, void* pUser) {
    StreamRecorder* pSelf = static_cast<StreamRecorder*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    // Copied by length, so zero bytes inside the data are kept; null data gives an empty text.
    pSelf->m_vMessages.push_back({uType, pData ? std::string(static_cast<char*>(pData), uLen) : std::string()});
  }
  static void OnError(VQC_ERROR_INFO* pInfo, void* pUser) {
    StreamRecorder* pSelf = static_cast<StreamRecorder*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    // Code and text are added together under one lock, so the same index in Codes and ReportTexts
    // means the same report. A null text is stored as "" to keep them level.
    pSelf->m_vCodes.push_back(pInfo->uCode);
    pSelf->m_vReportTexts.push_back(pInfo->pszText ? pInfo->pszText : "");
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vMessages;
  }
  std::vector<uint32_t> Codes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vCodes;
  }
  std::vector<std::string> ReportTexts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vReportTexts;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vMessages.clear();
    m_vCodes.clear();
    m_vReportTexts.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<Message> m_vMessages;
  std::vector<uint32_t> m_vCodes;
  std::vector<std::string> m_vReportTexts;
};

// A handle (with a fake module) whose stream record carries a CRtspRequest
// connected to a peer; messages and reports go to the recorder.
class RequestHarness {
 public:
  explicit RequestHarness(const std::string& strUrl, const char* pszUserAgent = nullptr) {
    // Must precede VQC_Create, so that the handle is made with the fake modules. The checks here
    // are EXPECT because ASSERT returns a value-less return, which a constructor does not allow.
    SetUpProcess();
    m_iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_RTSP);
    EXPECT_GE(m_iId, 0);
    if (pszUserAgent) {
      EXPECT_EQ(VQC_SetUserAgent(m_iId, pszUserAgent), 0);
    }
    EXPECT_EQ(VQC_SetErrorCodeCallBack(m_iId, 0, &StreamRecorder::OnError, &m_recorder), 0);
    m_pStream = coretest::Stream(m_iId);
    // Both recorder callbacks are set before the request exists, so messages and reports from its
    // creation are caught too.
    m_pStream->SetMsgHandler(&StreamRecorder::OnMessage, &m_recorder);
    m_pRequest = CRtspRequest::CreateNew(m_pStream, &m_owner);
    EXPECT_NE(m_pRequest, nullptr);
  }
  ~RequestHarness() {
    if (m_pRequest) {
      // The guard covers disconnecting and destroying the request, and the handle goes last
      // because the request was created on its stream. Owner and recorder are members, so they
      // outlive this body and the callbacks keep valid targets. Without a request the owner
      // unregisters itself.
      TearDownGuard guard(m_owner.GetManageId(), m_owner.GetManageGeneration());
      m_pRequest->DisConnect();
      CRtspRequest::Destroy(m_pRequest);
      m_owner.MarkUnregistered();
    }
    VQC_Destroy(m_iId);
  }
  bool Connect(const char* pszHost, uint16_t uPort) { return m_pRequest->Connect(pszHost, uPort, 3000) == 0; }
  // A new host call: the reporter lets the next report through.
  void ResetReports() { ErrorCodeReporter::Reset(m_pStream->GetReporter(), 0); }

  int32_t m_iId = -1;
  VQStream* m_pStream = nullptr;
  CRtspRequest* m_pRequest = nullptr;
  FakeOwner m_owner;
  StreamRecorder m_recorder;
};

}  // namespace rtsptest
