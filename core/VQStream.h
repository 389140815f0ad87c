// The stream record behind one handle: the host's settings and callbacks, the
// handle's place in the manager's tables, the protocol module and its
// connection information. The handle entry owns it; its module keeps a pointer
// to it for its whole life.
// Host calls set it up under the entry mutex; module threads and the event
// loop read it (atomic fields) and call the host through it (the message
// callback under m_msgCallbackMutex, a leaf).
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "core/HostCallGate.h"
#include "core/StreamConnInfo.h"
#include "vqc.h"
#include "zrt.h"

class ErrorCodeReporter;
class INetStream;
class VQCObject;
struct VQC_ASYNC_INFO;

// The message handler that modules post through (MsgHandler, or none).
typedef void (*VQC_MsgHandlerFunc)(int32_t iId, uint32_t uMsgType, void* pData, uint32_t uLen,
                                   void* pUser);

// The 32-byte protocol settings: RTSP or RTMP.
union ProtocolSettings {
  VQC_RTSP_SETTINGS stRtsp;
  VQC_RTMP_SETTINGS stRtmp;
  uint8_t aBytes[32];
};
static_assert(sizeof(ProtocolSettings) == 32, "ProtocolSettings size");

// A TLS file named with VQC_SetInfoV2.
struct CertFile {
  char* pszPath;
  uint32_t uLength;
};

class VQStream {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 5000;
  static constexpr uint32_t kWorkOpen = 0;
  static constexpr uint32_t kWorkClosed = 1;
  enum CertIndex { kCertCa = 0, kCertClient = 1, kCertKey = 2, kCertCount = 3 };

  // Counts a call of the core that runs with this record on a module's thread;
  // the record is never freed while one runs.
  class CallScope {
   public:
    explicit CallScope(VQStream* pStream);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    VQStream* m_pStream;
  };

  // Takes the completion queue from the manager.
  VQStream();
  ~VQStream();
  VQStream(const VQStream&) = delete;
  VQStream& operator=(const VQStream&) = delete;

  // ---- lifetime and module operations (run under the handle's entry mutex) ----
  // Binds the record to a free handle entry and makes its module: the handle id,
  // or VQC_ERR_NOT_SUPPORTED (protocol), VQC_ERR_CREATE (no module, no memory),
  // VQC_ERR_NO_STREAM (table full).
  int32_t Create(int32_t iProtocol, const char* pszUrl);
  // Closes an open module and destroys it: 0 or VQC_ERR_NO_MODULE.
  int32_t Destroy();
  // Frees the handle entry and the two context records for the next handle.
  void UnbindFromEntry();
  int32_t Open(VQC_DataCallBack pfnData, void* pDataUser, int64_t llOffset);
  int32_t Close();
  int32_t ChangeStatus(VQC_CTRL_INFO* pCtrl, int32_t iCtrlType);
  int32_t InputData(uint32_t uDataType, uint8_t* pData, uint32_t uLen);
  // The watchdog's close of a silent stream, with message 1 to the host.
  int32_t StreamCloseMsg(int64_t llSilentSeconds);
  // The module's pause state; a missing module counts as paused.
  bool IsModulePaused();
  bool IsPushMode() const;

  // The protocol of a URL (1 to 7), or 100 when it is not recognised.
  static int32_t ParseSignalProtocolType(const char* pszUrl);

  // ---- a record a module makes for a module of its own (not bound to an entry) ----
  // Takes the outer record's handle id, entry, context records, generation and
  // time-out, and the protocol's type code: false when memory runs out.
  bool BindInner(const VQStream& outer, int32_t iProtocol);
  // The method index and body of the next HTTP request: false when memory runs out.
  bool SetHttpRequest(uint32_t uMethod, const char* pContent, int32_t iLen);

  // ---- settings (VQStreamSettings.cpp) ----
  int32_t SetTimeout(uint32_t uTimeoutMs);
  int32_t SetUserAgent(const char* pszUserAgent);
  int32_t SetMsgCallBack(VQC_MsgCallBack pfnMsg, void* pUser);
  int32_t SetErrorCodeCallBack(int32_t iLevel, VQC_ErrorCodeCallBack pfn, void* pUser);
  int32_t SetInfo(const VQC_INFO* pInfo);
  int32_t SetInfoV1(const VQC_INFO_V1* pInfo);
  int32_t SetInfoV2(const VQC_INFO_V2* pInfo);
  int32_t GetInfo(VQC_INFO* pOut);
  int32_t SetTransmitMode_Ex(VQC_TRANSMIT_INFO* pInfo);
  int32_t SetPullStreamType(uint32_t uType);
  int32_t SetSessionThreadProperty(const VQC_SESSION_THREAD_INFO* pInfo);
  int32_t SetStreamInfo(const VQC_STREAM_INFO* pInfo);

  // ---- towards the host (any thread) ----
  // Hands media to the host's data callback: 0, or VQC_ERR_NO_STREAM when there is no
  // callback or the host has closed the stream from inside a callback.
  int32_t DeliverData(uint32_t uDataType, uint8_t* pData, uint32_t uLen);
  // Posts a message through the record's message handler, when it has one.
  void PostMessage(uint32_t uMsgType, void* pData, uint32_t uLen);
  // Calls the host's message callback (a null user pointer is valid): true when called.
  bool NotifyHost(uint32_t uMsgType, const void* pData, uint32_t uLen);
  // Message 7 after a connect (flag 0) or when UDP play has started (flag 1).
  void NotifyConnectInfo(int32_t iFlag);
  // True while this thread runs inside a host callback of this record.
  bool IsInHostCallback() const;
  // Core calls still running with this record on other threads.
  int32_t CallsRunning() const { return m_iCallsRunning.load(std::memory_order_acquire); }

  // ---- close asked for from inside a callback, done on the event loop ----
  void RequestClose();
  // Set until the close has been carried out (under the entry mutex), so that
  // a call from inside the callback that asked for it never waits for the
  // entry mutex which that close holds while it waits for the callback.
  bool IsCloseRequested() const { return m_uCloseRequested.load() != 0; }
  void EndCloseRequest() { m_uCloseRequested.store(0); }

  // ---- destroy: by the VQC_Destroy that claims it, or on the event loop when
  // claimed from inside a callback ----
  enum DestroyBy : uint32_t { kDestroyByCaller = 1, kDestroyByEventLoop = 2 };
  // True for the first claim only. From then on no host callback starts.
  bool ClaimDestroy(DestroyBy eBy);
  bool IsDestroyRequested() const { return m_uDestroyBy.load() != 0; }
  bool IsDestroyForEventLoop() const { return m_uDestroyBy.load() == kDestroyByEventLoop; }
  // Returns once no host callback of the record runs on another thread.
  void WaitForOtherHostCallbacks();
  // From the start of VQC_Open until its handle counts as open (or the open failed).
  void SetOpening(bool bOpening) { m_uOpening.store(bOpening ? 1 : 0); }
  bool IsOpening() const { return m_uOpening.load() != 0; }

  // ---- the one deferred message task a handle may have ----
  bool ClaimPendingTask();
  void SetPendingTaskToken(int64_t llToken);
  void ClearPendingTask() { m_llPendingTask.store(0); }
  int64_t GetPendingTask() const { return m_llPendingTask.load(); }

  // ---- last-packet time, on the stream clock (monotonic ms) ----
  void RefreshLastPacketTime();
  // Starts the time at now when it was never set.
  int64_t GetLastPacketTimeMs();

  // ---- fields the modules read and write ----
  int32_t GetId() const { return m_iId; }
  int32_t GetProtocol() const { return m_iProtocolType; }
  uint32_t GetGeneration() const { return m_uGeneration; }
  uint32_t GetOpenSeq() const { return m_uOpenSeq.load(); }
  uint32_t GetWorkStatus() const { return m_uWorkStatus.load(); }
  void SetWorkStatus(uint32_t uStatus) { m_uWorkStatus.store(uStatus); }
  uint32_t GetTimeout() const { return m_uTimeout.load(); }
  // Modules: stores a time-out without the host's checks (RTSP while paused).
  void StoreTimeout(uint32_t uTimeoutMs) { m_uTimeout.store(uTimeoutMs); }
  uint32_t GetTransmitMode() const { return m_uTransmitMode.load(); }
  uint32_t GetRtpPort() const { return m_uRtpPort; }
  uint32_t GetRtpPortCount() const { return m_uRtpPortCount; }
  uint32_t GetPullStreamType() const { return m_uPullStreamType; }
  const VQC_SESSION_THREAD_INFO& GetSessionThreadInfo() const { return m_stSessionThread; }
  const VQC_STREAM_INFO& GetPushBlock() const { return m_stPushBlock; }
  ProtocolSettings& GetProtocolSettings() { return m_uSettings; }
  const char* GetUserAgent() const { return m_pszUserAgent; }
  const char* GetTypeCode() const { return m_pszTypeCode; }
  const char* GetUrl() const { return m_pszUrl; }
  bool SetUrl(const char* pszUrl);
  const char* GetUserName() const { return m_pszUserName; }
  const char* GetPassword() const { return m_pszPassword; }
  bool SetCredentials(const char* pszUserName, const char* pszPassword);
  uint32_t GetHttpMethod() const { return m_uHttpMethod; }
  const char* GetHttpContent() const { return m_pszHttpContent; }
  int32_t GetHttpContentLen() const { return m_iHttpContentLen; }
  uint32_t GetExplicitPort() const { return m_uExplicitPort.load(); }
  void SetExplicitPort(uint32_t uPort) { m_uExplicitPort.store(uPort); }
  uint32_t GetOnvifInputNo() const { return m_uOnvifInputNo; }
  uint32_t GetOnvifStreamNo() const { return m_uOnvifStreamNo; }
  const char* GetNicName() const { return m_pszNicName; }
  const CertFile& GetCertFile(CertIndex eIndex) const { return m_aCertFiles[eIndex]; }
  VQC_DataCallBack GetDataCallback() const { return m_pfnData.load(); }
  void* GetDataUser() const { return m_pDataUser.load(); }
  // For a record whose module is made and opened directly (not through VQC_Open).
  void SetDataCallback(VQC_DataCallBack pfnData, void* pUser) {
    m_pDataUser.store(pUser);
    m_pfnData.store(pfnData);
  }
  VQC_MsgHandlerFunc GetMsgHandler() const { return m_pfnMsgHandler; }
  void* GetMsgHandlerUser() const { return m_pMsgHandlerUser; }
  // A record without a handler (null) sends no messages.
  void SetMsgHandler(VQC_MsgHandlerFunc pfnHandler, void* pUser);
  ErrorCodeReporter* GetReporter() const { return m_pReporter.load(); }
  VQC_ASYNC_INFO* GetAsyncContextA() const { return m_pAsyncA; }
  VQC_ASYNC_INFO* GetAsyncContextB() const { return m_pAsyncB; }
  VQCObject* GetEntry() const { return m_pEntry; }
  ZRT_HANDLE GetCompletionQueue() const { return m_hQueue.load(); }
  void SetCompletionQueue(ZRT_HANDLE hQueue) { m_hQueue.store(hQueue); }
  StreamConnInfo& GetConnInfo() { return m_connInfo; }
  INetStream* GetModule() const { return m_pModule; }

 private:
  // The host's error-code callback, reached through a hook that marks the call.
  struct ErrorHook {
    VQC_ErrorCodeCallBack pfn;
    void* pUser;
    VQStream* pStream;
  };
  static void ErrorHookCallback(void* pRecord, void* pUser);

  bool BindToFreeEntry(int32_t iProtocol, const char* pszUrl, int32_t* pResult);
  bool BindToEntry(int32_t iId, VQCObject* pEntry, int32_t iProtocol, const char* pszUrl,
                   int32_t* pResult);
  void ResetReporter();
  bool PassesBeforeOpenTest() const;
  int32_t CheckRtspRange(float fScale, double dStart, double dEnd);
  int32_t StoreHttpContent(const VQC_HTTP_SETTINGS& stHttp, size_t uMaxLen, uint32_t uLenCode,
                           uint32_t uAllocCode);
  int32_t SetNicName(const VQC_INFO_V1* pInfo);
  int32_t StorePullInfo(const VQC_STREAM_INFO* pInfo);
  int32_t StorePushInfo(const VQC_STREAM_INFO* pInfo);
  int32_t StoreUdpPorts(VQC_TRANSMIT_INFO* pInfo);
  static void FreeCertFiles(CertFile* pFiles);

  int32_t m_iId = -1;
  std::atomic<uint32_t> m_uWorkStatus{kWorkClosed};
  uint32_t m_uHttpMethod = 1;
  int32_t m_iHttpContentLen = 0;
  std::atomic<uint32_t> m_uTimeout{kDefaultTimeoutMs};
  std::atomic<uint32_t> m_uTransmitMode{VQC_TRANSMIT_TCP};
  std::atomic<uint32_t> m_uExplicitPort{0};
  std::atomic<int64_t> m_llLastPacketMs{0};
  std::atomic<VQC_DataCallBack> m_pfnData{nullptr};
  VQC_MsgHandlerFunc m_pfnMsgHandler;
  std::atomic<void*> m_pDataUser{nullptr};
  void* m_pMsgHandlerUser;
  VQC_ASYNC_INFO* m_pAsyncA = nullptr;
  VQC_ASYNC_INFO* m_pAsyncB = nullptr;
  VQCObject* m_pEntry = nullptr;
  std::atomic<ZRT_HANDLE> m_hQueue{nullptr};
  char* m_pszUserAgent = nullptr;
  char* m_pszTypeCode = nullptr;
  char* m_pszUrl = nullptr;
  char* m_pszUserName = nullptr;
  char* m_pszPassword = nullptr;
  char* m_pszHttpContent = nullptr;
  ProtocolSettings m_uSettings;
  uint32_t m_uOnvifInputNo = 1;
  uint32_t m_uOnvifStreamNo = 1;
  uint32_t m_uRtpPort = 0;
  uint32_t m_uRtpPortCount = 0;
  uint32_t m_uPullStreamType = 255;
  VQC_SESSION_THREAD_INFO m_stSessionThread;
  VQC_STREAM_INFO m_stPushBlock;
  std::atomic<ErrorCodeReporter*> m_pReporter{nullptr};
  ErrorHook m_stErrorHook = {nullptr, nullptr, nullptr};
  char* m_pszNicName = nullptr;
  CertFile m_aCertFiles[kCertCount] = {};
  StreamConnInfo m_connInfo;
  INetStream* m_pModule = nullptr;
  // The host's message callback and its user, set together under a leaf mutex.
  mutable std::mutex m_msgCallbackMutex;
  VQC_MsgCallBack m_pfnHostMsg = nullptr;
  void* m_pHostMsgUser = nullptr;
  std::atomic<int64_t> m_llPendingTask{0};
  int32_t m_iProtocolType = 0;
  uint32_t m_uGeneration = 0;
  std::atomic<uint32_t> m_uOpenSeq{0};
  std::atomic<int32_t> m_iCallsRunning{0};
  std::atomic<uint32_t> m_uCloseRequested{0};
  std::atomic<uint32_t> m_uDestroyBy{0};
  HostCallGate m_hostCalls;
  std::atomic<uint32_t> m_uDeliveryStopped{0};
  std::atomic<uint32_t> m_uOpening{0};
};
