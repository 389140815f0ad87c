// Test support for the core: a protocol module injected through the manager's
// test seam, a recorder of host callbacks, a fake stream clock and helpers that
// run work on the event-loop thread.
#pragma once

#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/INetStream.h"
#include "core/StreamClock.h"
#include "core/VQCObject.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "foundation/event/TaskScheduler.h"
#include "vqc.h"

namespace coretest {

const std::chrono::seconds kWaitLimit(10);

// What every module operation did, in order, for assertions after the module is gone.
class ModuleLog {
 public:
  static ModuleLog& Get() {
    static ModuleLog* s_pLog = new ModuleLog();
    return *s_pLog;
  }
  void Add(int32_t iId, const std::string& strOp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vEvents.push_back({iId, strOp});
    m_cv.notify_all();
  }
  int Count(int32_t iId, const std::string& strOp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (auto& ev : m_vEvents) n += ev.first == iId && ev.second == strOp;
    return n;
  }
  std::vector<std::string> Ops(int32_t iId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> v;
    for (auto& ev : m_vEvents) {
      if (ev.first == iId) v.push_back(ev.second);
    }
    return v;
  }
  bool WaitCount(int32_t iId, const std::string& strOp, int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, kWaitLimit, [&] {
      int c = 0;
      for (auto& ev : m_vEvents) c += ev.first == iId && ev.second == strOp;
      return c >= n;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vEvents.clear();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::pair<int32_t, std::string>> m_vEvents;
};

// Behaviour of the modules made from now on.
struct ModuleBehaviour {
  std::atomic<int32_t> iOpenResult{0};
  std::atomic<int32_t> iCloseResult{0};
  std::atomic<bool> bPaused{false};
  std::atomic<bool> bFailCreate{false};
  // While set, Open waits until it is cleared (a long open holding the entry mutex).
  std::atomic<bool> bHoldOpen{false};
  std::atomic<int32_t> iHeldOpens{0};
  // A violation seen by a module (for instance Close run by its own worker).
  std::atomic<int32_t> iViolations{0};
  std::atomic<int32_t> iLastProtocol{-1};

  static ModuleBehaviour& Get() {
    static ModuleBehaviour* s_p = new ModuleBehaviour();
    return *s_p;
  }
  void Reset() {
    iOpenResult = 0;
    iCloseResult = 0;
    bPaused = false;
    bFailCreate = false;
    bHoldOpen = false;
    iLastProtocol = -1;
  }
};

// A protocol module that records what reaches it and can act like a module's
// completion thread (deliver data, post messages) on a worker of its own.
class FakeModule : public INetStream {
 public:
  explicit FakeModule(VQStream* pStream) : m_pStream(pStream) {}
  ~FakeModule() override {
    StopWorker();
    ModuleLog::Get().Add(m_pStream->GetId(), "destroy");
  }

  int32_t Open(int64_t llOffset) override {
    ModuleBehaviour& b = ModuleBehaviour::Get();
    ModuleLog::Get().Add(m_pStream->GetId(), "open:" + std::to_string(llOffset));
    if (b.bHoldOpen) {
      b.iHeldOpens++;
      while (b.bHoldOpen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      b.iHeldOpens--;
    }
    int32_t nRet = b.iOpenResult;
    if (nRet == 0) m_pStream->SetWorkStatus(VQStream::kWorkOpen);
    return nRet;
  }
  int32_t Close() override {
    if (std::this_thread::get_id() == m_workerId.load()) {
      // A module's Close from inside its own callback would free what runs.
      ModuleBehaviour::Get().iViolations++;
    }
    StopWorker();
    ModuleLog::Get().Add(m_pStream->GetId(), "close");
    m_pStream->SetWorkStatus(VQStream::kWorkClosed);
    return ModuleBehaviour::Get().iCloseResult;
  }
  int32_t ChangeStatus(VQC_CTRL_INFO* pCtrl, int32_t iCtrlType) override {
    ModuleLog::Get().Add(m_pStream->GetId(), "status:" + std::to_string(iCtrlType) + ":" +
                                                 std::to_string(pCtrl->fScale));
    return 0;
  }
  int32_t GetPauseState() override { return ModuleBehaviour::Get().bPaused ? 1 : 0; }
  int32_t InputData(uint32_t uType, uint8_t*, uint32_t uLen) override {
    ModuleLog::Get().Add(m_pStream->GetId(),
                         "input:" + std::to_string(uType) + ":" + std::to_string(uLen));
    return 0;
  }

  // Runs fn on the module's worker thread, then touches the module again, as
  // a completion callback does after handing data to the host.
  void RunOnWorker(std::function<void(VQStream*)> fn) {
    StopWorker();
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_thread = std::thread([this, fn] {
      m_workerId.store(std::this_thread::get_id());
      fn(m_pStream);
      m_uWorkerSteps.fetch_add(1);
    });
  }
  // Runs fn(stream, index) on nThreads threads at once, as several completion
  // threads of one module do; Close and the destructor join them.
  void RunOnWorkers(int nThreads, std::function<void(VQStream*, int)> fn) {
    StopWorker();
    std::lock_guard<std::mutex> lock(m_threadMutex);
    for (int i = 0; i < nThreads; ++i) m_vWorkers.emplace_back([this, fn, i] { fn(m_pStream, i); });
  }
  uint32_t WorkerSteps() const { return m_uWorkerSteps.load(); }
  VQStream* Stream() const { return m_pStream; }

 private:
  void StopWorker() {
    std::vector<std::thread> vWorkers;
    {
      std::lock_guard<std::mutex> lock(m_threadMutex);
      vWorkers = std::move(m_vWorkers);
      m_vWorkers.clear();
      vWorkers.push_back(std::move(m_thread));
    }
    for (std::thread& worker : vWorkers) {
      if (!worker.joinable()) continue;
      if (std::this_thread::get_id() == worker.get_id()) {
        worker.detach();
      } else {
        worker.join();
      }
    }
  }

  VQStream* m_pStream;
  std::mutex m_threadMutex;
  std::thread m_thread;
  std::vector<std::thread> m_vWorkers;
  std::atomic<std::thread::id> m_workerId{};
  std::atomic<uint32_t> m_uWorkerSteps{0};
};

inline INetStream* MakeFakeModule(VQStream* pStream, int32_t iProtocol) {
  ModuleBehaviour::Get().iLastProtocol = iProtocol;
  if (ModuleBehaviour::Get().bFailCreate) return nullptr;
  return new FakeModule(pStream);
}

inline void QuietLog(int32_t, const char*, const char*, va_list, void*) {}

// Installs the fake modules and a silent log callback (once per process).
inline void UseFakeModules() {
  VelqonMgr::SetModuleFactoryForTest(&MakeFakeModule);
  VQC_SetLogCallBack(&QuietLog, nullptr);
  ModuleBehaviour::Get().Reset();
}

inline VQCObject* Entry(int32_t iId) { return VelqonMgr::GetInstance()->GetObject(iId); }
inline VQStream* Stream(int32_t iId) { return Entry(iId)->GetStream(); }
inline FakeModule* Module(int32_t iId) { return static_cast<FakeModule*>(Stream(iId)->GetModule()); }

// Waits (bounded) until the condition holds.
inline bool WaitUntil(const std::function<bool()>& fnDone) {
  auto tEnd = std::chrono::steady_clock::now() + kWaitLimit;
  while (!fnDone()) {
    if (std::chrono::steady_clock::now() > tEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs fn on the event-loop thread and waits for it. Tasks scheduled earlier
// with no delay have run by then.
inline void RunOnEventLoop(std::function<void()> fn) {
  struct Job {
    std::function<void()> fn;
    std::atomic<bool> bDone{false};
  };
  Job* pJob = new Job();  // left to the task if the wait fails
  pJob->fn = std::move(fn);
  auto task = [](void* p) {
    Job* pRun = static_cast<Job*>(p);
    pRun->fn();
    pRun->bDone = true;
  };
  VelqonMgr::GetInstance()->GetScheduler()->ScheduleDelayedTask(0, task, pJob);
  if (WaitUntil([pJob] { return pJob->bDone.load(); })) {
    delete pJob;
  } else {
    ADD_FAILURE() << "the event loop did not run the task";
  }
}

inline void FlushEventLoop() {
  RunOnEventLoop([] {});
  RunOnEventLoop([] {});
}

// Holds the event loop until released, so that tasks queue up behind it.
class EventLoopBlocker {
 public:
  EventLoopBlocker() {
    auto task = [](void* p) {
      EventLoopBlocker* pSelf = static_cast<EventLoopBlocker*>(p);
      pSelf->m_bBlocking = true;
      while (!pSelf->m_bRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pSelf->m_bBlocking = false;
    };
    VelqonMgr::GetInstance()->GetScheduler()->ScheduleDelayedTask(0, task, this);
    EXPECT_TRUE(WaitUntil([&] { return m_bBlocking.load(); }));
  }
  ~EventLoopBlocker() { Release(); }
  void Release() {
    m_bRelease = true;
    WaitUntil([&] { return !m_bBlocking.load(); });
  }

 private:
  std::atomic<bool> m_bBlocking{false};
  std::atomic<bool> m_bRelease{false};
};

// Records the host's callbacks.
class HostRecorder {
 public:
  struct Message {
    int32_t iId;
    uint32_t uType;
    std::string strData;
  };

  static void OnMessage(int32_t iId, uint32_t uType, void* pData, uint32_t uLen, void* pUser) {
    HostRecorder* pSelf = static_cast<HostRecorder*>(pUser ? pUser : s_pDefault.load());
    std::string strData = pData ? std::string(static_cast<char*>(pData), uLen) : std::string();
    pSelf->AddMessage({iId, uType, strData});
    if (pSelf->m_fnOnMessage) pSelf->m_fnOnMessage(iId, uType);
  }
  static void OnData(int32_t iId, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
    HostRecorder* pSelf = static_cast<HostRecorder*>(pUser);
    pSelf->m_uDataCount++;
    (void)pData;
    (void)uLen;
    if (pSelf->m_fnOnData) pSelf->m_fnOnData(iId, uType);
  }
  static void OnError(VQC_ERROR_INFO* pInfo, void* pUser) {
    HostRecorder* pSelf = static_cast<HostRecorder*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    pSelf->m_vCodes.push_back(pInfo->uCode);
    if (pSelf->m_fnOnError) pSelf->m_fnOnError(pInfo->uCode);
  }

  void AddMessage(const Message& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vMessages.push_back(msg);
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vMessages;
  }
  int CountMessages(int32_t iId, uint32_t uType) {
    int n = 0;
    for (auto& m : Messages()) n += m.iId == iId && m.uType == uType;
    return n;
  }
  bool WaitMessage(int32_t iId, uint32_t uType) {
    return WaitUntil([&] { return CountMessages(iId, uType) > 0; });
  }
  std::vector<uint32_t> Codes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vCodes;
  }

  // Used when the host registered a null user pointer.
  static std::atomic<HostRecorder*> s_pDefault;

  std::function<void(int32_t, uint32_t)> m_fnOnMessage;
  std::function<void(int32_t, uint32_t)> m_fnOnData;
  std::function<void(uint32_t)> m_fnOnError;
  std::atomic<uint32_t> m_uDataCount{0};

 private:
  std::mutex m_mutex;
  std::vector<Message> m_vMessages;
  std::vector<uint32_t> m_vCodes;
};
inline std::atomic<HostRecorder*> HostRecorder::s_pDefault{nullptr};

// A stream clock the test moves by hand.
class FakeClock {
 public:
  FakeClock() {
    s_llNowMs = 1000000;
    SetStreamClockForTest(&Now);
  }
  ~FakeClock() { SetStreamClockForTest(nullptr); }
  void Advance(int64_t llMs) { s_llNowMs += llMs; }
  void Set(int64_t llMs) { s_llNowMs = llMs; }
  static int64_t Now() { return s_llNowMs.load(); }

 private:
  static std::atomic<int64_t> s_llNowMs;
};
inline std::atomic<int64_t> FakeClock::s_llNowMs{0};

// Creates a handle with the fake module and the recorder's callbacks.
inline int32_t CreateHandle(int32_t iProtocol, HostRecorder* pHost,
                            const char* pszUrl = "rtsp://127.0.0.1:8554/test") {
  int32_t iId = VQC_Create(pszUrl, iProtocol);
  if (iId >= 0 && pHost) VQC_SetMsgCallBack(iId, &HostRecorder::OnMessage, pHost);
  return iId;
}

inline int32_t OpenHandle(int32_t iId, HostRecorder* pHost) {
  return VQC_Open(iId, &HostRecorder::OnData, pHost);
}

// ---- every per-handle export, called with valid arguments besides the id ----
struct ExportCall {
  const char* pszName;
  std::function<int32_t(int32_t)> fnCall;
};

inline void NoData(int32_t, uint32_t, uint8_t*, uint32_t, void*) {}
inline void NoMessage(int32_t, uint32_t, void*, uint32_t, void*) {}
inline void NoError(VQC_ERROR_INFO*, void*) {}

// Every per-handle export with valid arguments besides the id.
inline std::vector<ExportCall> PerHandleExports() {
  static VQC_TRANSMIT_INFO stTransmit = {};
  static VQC_SESSION_THREAD_INFO stThread = {};
  static VQC_INFO stInfo = {};
  static VQC_INFO_V1 stInfoV1 = {};
  static VQC_INFO_V2 stInfoV2 = {};
  static VQC_STREAM_INFO stStream = {};
  static VQC_CTRL_INFO stCtrl = {};
  static uint8_t aData[10] = {};
  return {
      {"Destroy", [](int32_t i) { return VQC_Destroy(i); }},
      {"Open", [](int32_t i) { return VQC_Open(i, &NoData, nullptr); }},
      {"OpenEx", [](int32_t i) { return VQC_OpenEx(i, &NoData, nullptr, 0); }},
      {"Close", [](int32_t i) { return VQC_Close(i); }},
      {"SetTimeout", [](int32_t i) { return VQC_SetTimeout(i, 1000); }},
      {"SetUserAgent", [](int32_t i) { return VQC_SetUserAgent(i, "agent"); }},
      {"SetMsgCallBack", [](int32_t i) { return VQC_SetMsgCallBack(i, &NoMessage, nullptr); }},
      {"SetErrorCodeCallBack", [](int32_t i) { return VQC_SetErrorCodeCallBack(i, 0, &NoError, nullptr); }},
      {"SetInfo", [](int32_t i) { return VQC_SetInfo(i, &stInfo); }},
      {"SetInfoV1", [](int32_t i) { return VQC_SetInfoV1(i, &stInfoV1); }},
      {"SetInfoV2", [](int32_t i) { return VQC_SetInfoV2(i, &stInfoV2); }},
      {"GetInfo", [](int32_t i) { return VQC_GetInfo(i, &stInfo); }},
      {"SetTransmitMode", [](int32_t i) { return VQC_SetTransmitMode(i, 1, 58000); }},
      {"SetTransmitMode_Ex", [](int32_t i) { return VQC_SetTransmitMode_Ex(i, &stTransmit); }},
      {"SetPullStreamType", [](int32_t i) { return VQC_SetPullStreamType(i, 1); }},
      {"SetSessionThreadProperty", [](int32_t i) { return VQC_SetSessionThreadProperty(i, &stThread); }},
      {"SetStreamInfo", [](int32_t i) { return VQC_SetStreamInfo(i, &stStream); }},
      {"ChangeStatus", [](int32_t i) { return VQC_ChangeStatus(i, &stCtrl); }},
      {"ChangeScale", [](int32_t i) { return VQC_ChangeScale(i, 2.0f); }},
      {"InputData", [](int32_t i) { return VQC_InputData(i, 1, aData, sizeof(aData)); }},
  };
}

}  // namespace coretest
