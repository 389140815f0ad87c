/*
 * Creates one completion queue and hands out records from two tables indexed by handle id. Init
 * resets the tables before it publishes the queue with a release store, so a thread that gets the
 * queue from GetQueue also sees the reset tables.
 */
#include "core/IOContextManager.h"

#include <string.h>

#include "foundation/log/Log.h"
#include "vqc.h"

VQCAsyncIOMgr::VQCAsyncIOMgr() {
  memset(m_aContextA, 0, sizeof(m_aContextA));
  memset(m_aContextB, 0, sizeof(m_aContextB));
}

int32_t VQCAsyncIOMgr::Init() {
  // A repeated call must not reset records that are already in use.
  if (GetQueue()) return 0;
  VQC_LOG(2, "VQC", "AsyncIO create start.");
  ZRT_HANDLE hQueue = ZRT_AsyncIO_CreateQueueEx2();
  if (!hQueue) {
    VQC_LOG(5, "VQC", "Create zrt async io failed");
    return VQC_ERR_CREATE;
  }
  VQC_LOG(2, "VQC", "AsyncIO create end.");
  ResetTable(m_aContextA);
  ResetTable(m_aContextB);
  m_hQueue.store(hQueue, std::memory_order_release);
  return 0;
}

void VQCAsyncIOMgr::ResetTable(VQC_ASYNC_INFO* pTable) {
  memset(pTable, 0, sizeof(VQC_ASYNC_INFO) * kTableSize);
  for (int32_t i = 0; i < kTableSize; ++i) pTable[i].uManageId = static_cast<uint32_t>(i);
}

VQC_ASYNC_INFO* VQCAsyncIOMgr::GetContextA(int32_t iId) {
  return iId >= 0 && iId < kTableSize ? &m_aContextA[iId] : nullptr;
}

VQC_ASYNC_INFO* VQCAsyncIOMgr::GetContextB(int32_t iId) {
  return iId >= 0 && iId < kTableSize ? &m_aContextB[iId] : nullptr;
}
