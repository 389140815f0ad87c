// The asynchronous I/O context manager: the shared completion queue and the two
// preallocated context records of every handle. The queue is made at start-up
// under the manager's mutex; its handle is atomic, read by any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "zrt.h"

class VQStream;

// Context record of one asynchronous socket operation (40 bytes). A completion
// callback compares pcObject with the stream record that the handle entry holds
// and drops the completion when they differ.
struct VQC_ASYNC_INFO {
  uint32_t uStreamId;   // handle id of the owning stream
  uint32_t uManageId;   // registry id of the posting request object
  uint32_t eVqcIoType;  // 0 send, 1 receive; modules add their own kinds
  uint32_t uManageGeneration;  // registry generation of uManageId at posting time
  void* pRequest;       // the request object that posted the operation
  VQStream* pcObject;   // the record the handle entry held at posting time
  uint32_t uInUse;      // per-handle records: 1 while the handle exists
  uint32_t uReserved1;
};
static_assert(sizeof(VQC_ASYNC_INFO) == 40, "VQC_ASYNC_INFO size");
static_assert(offsetof(VQC_ASYNC_INFO, uManageId) == 4, "VQC_ASYNC_INFO.uManageId");
static_assert(offsetof(VQC_ASYNC_INFO, eVqcIoType) == 8, "VQC_ASYNC_INFO.eVqcIoType");
static_assert(offsetof(VQC_ASYNC_INFO, uManageGeneration) == 12, "VQC_ASYNC_INFO.uManageGeneration");
static_assert(offsetof(VQC_ASYNC_INFO, pRequest) == 16, "VQC_ASYNC_INFO.pRequest");
static_assert(offsetof(VQC_ASYNC_INFO, pcObject) == 24, "VQC_ASYNC_INFO.pcObject");
static_assert(offsetof(VQC_ASYNC_INFO, uInUse) == 32, "VQC_ASYNC_INFO.uInUse");

class VQCAsyncIOMgr {
 public:
  static constexpr int32_t kTableSize = 4096;

  VQCAsyncIOMgr();
  VQCAsyncIOMgr(const VQCAsyncIOMgr&) = delete;
  VQCAsyncIOMgr& operator=(const VQCAsyncIOMgr&) = delete;

  // Creates the shared completion queue (once); 0 or VQC_ERR_CREATE.
  int32_t Init();
  ZRT_HANDLE GetQueue() const { return m_hQueue.load(std::memory_order_acquire); }
  // Null for an id outside 0 to 4095.
  VQC_ASYNC_INFO* GetContextA(int32_t iId);
  VQC_ASYNC_INFO* GetContextB(int32_t iId);

 private:
  static void ResetTable(VQC_ASYNC_INFO* pTable);

  std::atomic<ZRT_HANDLE> m_hQueue{nullptr};
  VQC_ASYNC_INFO m_aContextA[kTableSize];
  VQC_ASYNC_INFO m_aContextB[kTableSize];
};
