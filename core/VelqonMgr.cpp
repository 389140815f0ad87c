/*
 * Brings the process-wide manager up on demand and then hands out its parts. Init_Inter runs
 * start-up under one mutex in a fixed order: manager object, asynchronous I/O, scheduler with the
 * watchdog task queued, and last the event-loop thread. What one step has built stays in place
 * when a later step fails, so a repeated call carries on with the rest. The accessors take no
 * lock; they read pointers stored with release order through acquire loads and can therefore
 * answer null while start-up is unfinished.
 */
#include "core/VelqonMgr.h"

#include <stdio.h>

#include <new>

#include "core/Watchdog.h"
#include "foundation/event/BasicTaskScheduler.h"
#include "foundation/log/Log.h"
#include "vqc.h"

namespace {

// Built on first use and never destroyed: library threads outlive unloading.
ZRT_Mutex& ManagerMutex() {
  // The language runs this initialiser once even when two threads arrive together, so both lock
  // the same mutex.
  static ZRT_Mutex* s_pMutex = new ZRT_Mutex();
  return *s_pMutex;
}

// Non-null as soon as the object exists, before I/O and event loop are ready; only g_uInitFlag
// tells that start-up has succeeded.
std::atomic<VelqonMgr*> g_pManager{nullptr};
// 1 until start-up has succeeded, then 0.
std::atomic<uint32_t> g_uInitFlag{1};

}  // namespace

// A constructor has no result to return, so a failed load or ZRT_Init is reported in text and
// start-up goes on.
VelqonMgr::VelqonMgr() {
  Logger* pLogger = Logger::Instance();
  int32_t nRet = pLogger ? pLogger->Load("tracelib.dll") : VQC_ERR_CREATE;
  if (nRet != 0) printf("[VQC]load tracelib faild! nRet:%d\n", nRet);
  VQC_LOG(2, "VQC", "ZRT_Init start!");
  if (ZRT_Init() != 0) VQC_LOG(5, "VQC", "ZRT_Init failed!");
  VQC_LOG(2, "VQC", "ZRT_Init end!");
}

VelqonMgr* VelqonMgr::GetInstance() { return g_pManager.load(std::memory_order_acquire); }

bool VelqonMgr::IsInitialised() { return g_uInitFlag.load(std::memory_order_acquire) == 0; }

int32_t VelqonMgr::Init_Inter() {
  ZRT_Guard guard(&ManagerMutex());
  VQC_LOG(2, "VQC", "Init_Inter start.");
  // Tested again under the mutex: two first calls to VQC_Create can both see the flag at 1, and
  // the later one must find the work done.
  if (IsInitialised()) {
    VQC_LOG(3, "VQC", "VQC already init");
    return 0;
  }
  if (StartUpLocked() != 0) {
    VQC_LOG(2, "VQC", "Init_Inter fail.");
    return VQC_ERR_CREATE;
  }
  // Pairs with the acquire load in IsInitialised: a thread that reads 0 without the mutex also
  // sees everything start-up wrote.
  g_uInitFlag.store(0, std::memory_order_release);
  VQC_LOG(2, "VQC", "Init_Inter end.");
  return 0;
}

// Creates only what an earlier, failed start-up left missing.
int32_t VelqonMgr::StartUpLocked() {
  VelqonMgr* pMgr = GetInstance();
  if (!pMgr) {
    pMgr = new (std::nothrow) VelqonMgr();
    if (!pMgr) {
      VQC_LOG(5, "VQC", "New VelqonMgr failed");
      return VQC_ERR_CREATE;
    }
    // Published before the remaining steps, so a retry after their failure reuses this object.
    g_pManager.store(pMgr, std::memory_order_release);
  }
  if (!pMgr->InitAsyncIo()) return VQC_ERR_CREATE;
  if (!pMgr->StartCheckLastPacketTime()) {
    VQC_LOG(5, "VQC", "StartCheckLastPacketTime failed");
    return VQC_ERR_CREATE;
  }
  return 0;
}

bool VelqonMgr::InitAsyncIo() {
  VQCAsyncIOMgr* pIoMgr = m_pAsyncIoMgr.load();
  if (!pIoMgr) {
    pIoMgr = new (std::nothrow) VQCAsyncIOMgr();
    if (!pIoMgr) {
      VQC_LOG(5, "VQC", "New AsyncIoMgr failed");
      return false;
    }
    m_pAsyncIoMgr.store(pIoMgr, std::memory_order_release);
  }
  // Runs on a retry too, because a stored pointer does not say that Init succeeded.
  if (pIoMgr->Init() != 0) {
    VQC_LOG(5, "VQC", "Initialize asynchronous io failed");
    return false;
  }
  return true;
}

bool VelqonMgr::StartCheckLastPacketTime() {
  VQC_LOG(2, "VQC", "checkLastPacketTime start.");
  TaskScheduler* pScheduler = GetScheduler();
  if (!pScheduler) {
    pScheduler = BasicTaskScheduler::CreateNew();
    if (!pScheduler) return false;
    m_pScheduler.store(pScheduler, std::memory_order_release);
  }
  VQC_LOG(2, "VQC", "ScheduleDelayedTask start.");
  // Queued while no event-loop thread exists yet. A token left by an earlier attempt means the
  // task is already waiting, and a second one would double the watchdog.
  if (m_llWatchdogToken == 0) {
    m_llWatchdogToken = pScheduler->ScheduleDelayedTask(kWatchdogPeriodUs, &Watchdog::Run, this);
  }
  VQC_LOG(2, "VQC", "ScheduleDelayedTask end.");
  // Last, because the new thread uses m_pScheduler at once and without a null check.
  if (!m_hEventLoopThread) {
    m_hEventLoopThread = ZRT_Thread_Create(&EventLoopThread, this, 0, 0);
    if (!m_hEventLoopThread) return false;
  }
  VQC_LOG(2, "VQC", "checkLastPacketTime end.");
  return true;
}

void* VelqonMgr::EventLoopThread(void* pArg) {
  VelqonMgr* pMgr = static_cast<VelqonMgr*>(pArg);
  pMgr->m_cStopByte = 0;
  pMgr->GetScheduler()->RunEventLoop(&pMgr->m_cStopByte);
  return nullptr;
}

void VelqonMgr::SetModuleFactoryForTest(ModuleFactoryFunc pfnFactory) {
  ModuleFactory::SetOverrideForTest(pfnFactory);
}

// Points into the array inside the manager, so the address stays valid; a non-null entry may still
// have no stream.
VQCObject* VelqonMgr::GetObject(int32_t iId) {
  return iId >= 0 && iId < kMaxHandles ? &m_aObjects[iId] : nullptr;
}

VQC_ASYNC_INFO* VelqonMgr::GetAsyncContextA(int32_t iId) {
  VQCAsyncIOMgr* pIoMgr = m_pAsyncIoMgr.load(std::memory_order_acquire);
  return pIoMgr ? pIoMgr->GetContextA(iId) : nullptr;
}

VQC_ASYNC_INFO* VelqonMgr::GetAsyncContextB(int32_t iId) {
  VQCAsyncIOMgr* pIoMgr = m_pAsyncIoMgr.load(std::memory_order_acquire);
  return pIoMgr ? pIoMgr->GetContextB(iId) : nullptr;
}

ZRT_HANDLE VelqonMgr::GetAsyncQueue() {
  VQCAsyncIOMgr* pIoMgr = m_pAsyncIoMgr.load(std::memory_order_acquire);
  return pIoMgr ? pIoMgr->GetQueue() : nullptr;
}

INetStream* VelqonMgr::CreateModule(VQStream* pStream, int32_t iProtocol) {
  return ModuleFactory::Create(pStream, iProtocol);
}

void VelqonMgr::DestroyModule(INetStream* pModule, const char*) { ModuleFactory::Destroy(pModule); }
