// The library's one manager: the table of 4096 handle entries, the I/O context
// manager with the shared completion queue, the scheduler with its event-loop
// thread (silence watchdog, deferred message tasks) and the module factory.
// Created by the first VQC_Create; lives until the process ends.
#pragma once

#include <stdint.h>

#include <atomic>

#include "core/IOContextManager.h"
#include "core/ModuleFactory.h"
#include "core/VQCObject.h"
#include "zrt.h"

class INetStream;
class TaskScheduler;
class VQStream;

class VelqonMgr {
 public:
  static constexpr int32_t kMaxHandles = 4096;
  static constexpr int64_t kWatchdogPeriodUs = 1000000;

  // Null before start-up.
  static VelqonMgr* GetInstance();
  // True once start-up has succeeded.
  static bool IsInitialised();
  // Start-up, resumable after a failure: 0 or VQC_ERR_CREATE.
  static int32_t Init_Inter();

  // Tests only: makes the modules of every protocol number (null restores the
  // built-in factory).
  static void SetModuleFactoryForTest(ModuleFactoryFunc pfnFactory);

  // Null for an id outside 0 to 4095.
  VQCObject* GetObject(int32_t iId);
  VQC_ASYNC_INFO* GetAsyncContextA(int32_t iId);
  VQC_ASYNC_INFO* GetAsyncContextB(int32_t iId);
  ZRT_HANDLE GetAsyncQueue();
  TaskScheduler* GetScheduler() { return m_pScheduler.load(std::memory_order_acquire); }
  volatile char* GetStopByte() { return &m_cStopByte; }

  INetStream* CreateModule(VQStream* pStream, int32_t iProtocol);
  void DestroyModule(INetStream* pModule, const char* pszTypeCode);

  // The watchdog's token: only the event-loop thread (and start-up) use it.
  int64_t& WatchdogToken() { return m_llWatchdogToken; }

 private:
  VelqonMgr();
  VelqonMgr(const VelqonMgr&) = delete;
  VelqonMgr& operator=(const VelqonMgr&) = delete;

  static int32_t StartUpLocked();
  bool InitAsyncIo();
  bool StartCheckLastPacketTime();
  static void* EventLoopThread(void* pArg);

  int64_t m_llWatchdogToken = 0;
  std::atomic<TaskScheduler*> m_pScheduler{nullptr};
  volatile char m_cStopByte = 0;
  ZRT_HANDLE m_hEventLoopThread = nullptr;
  VQCObject m_aObjects[kMaxHandles];
  std::atomic<VQCAsyncIOMgr*> m_pAsyncIoMgr{nullptr};
};
