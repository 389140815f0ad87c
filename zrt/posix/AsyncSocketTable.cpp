#include "AsyncSocketTable.h"

#include <new>

#include "AsyncSocket.h"

AsyncSocketTable& AsyncSocketTable::Instance() {
  // Never destroyed: workers may still look sockets up during static destruction.
  static AsyncSocketTable* s_pTable = new AsyncSocketTable();
  return *s_pTable;
}

AsyncSocketTable::Slot* AsyncSocketTable::GetSlot(int iSockFd, bool bCreate) {
  if (iSockFd < 0) return nullptr;
  int iChunk = iSockFd >> kChunkBits;
  if (iChunk >= kMaxChunks) return nullptr;
  Slot* pChunk = m_apChunks[iChunk].load(std::memory_order_acquire);
  if (!pChunk) {
    if (!bCreate) return nullptr;
    Slot* pNew = new (std::nothrow) Slot[kChunkSize];
    if (!pNew) return nullptr;
    if (m_apChunks[iChunk].compare_exchange_strong(pChunk, pNew, std::memory_order_acq_rel)) {
      pChunk = pNew;
    } else {
      delete[] pNew;  // another thread created it first; pChunk now holds that one
    }
  }
  return &pChunk[iSockFd & (kChunkSize - 1)];
}

std::shared_ptr<AsyncSocket> AsyncSocketTable::Install(int iSockFd, bool bStream,
                                                       const std::shared_ptr<AsyncQueue>& pQueue) {
  Slot* pSlot = GetSlot(iSockFd, true);
  if (!pSlot) return nullptr;
  std::lock_guard<std::mutex> lock(pSlot->mutex);
  if (pSlot->pSocket) return nullptr;
  uint32_t uGeneration = pSlot->uGeneration + 1;
  std::shared_ptr<AsyncSocket> pSocket;
  try {
    pSocket = std::make_shared<AsyncSocket>(iSockFd, uGeneration, bStream, pQueue);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  pSlot->uGeneration = uGeneration;
  pSlot->pSocket = pSocket;
  return pSocket;
}

std::shared_ptr<AsyncSocket> AsyncSocketTable::Find(int iSockFd) {
  Slot* pSlot = GetSlot(iSockFd, false);
  if (!pSlot) return nullptr;
  std::lock_guard<std::mutex> lock(pSlot->mutex);
  return pSlot->pSocket;
}

std::shared_ptr<AsyncSocket> AsyncSocketTable::Find(int iSockFd, uint32_t uGeneration) {
  Slot* pSlot = GetSlot(iSockFd, false);
  if (!pSlot) return nullptr;
  std::lock_guard<std::mutex> lock(pSlot->mutex);
  if (!pSlot->pSocket || pSlot->uGeneration != uGeneration) return nullptr;
  return pSlot->pSocket;
}

void AsyncSocketTable::Remove(int iSockFd, const AsyncSocket* pSocket) {
  Slot* pSlot = GetSlot(iSockFd, false);
  if (!pSlot) return;
  std::shared_ptr<AsyncSocket> pDropped;  // released outside the slot lock
  std::lock_guard<std::mutex> lock(pSlot->mutex);
  if (pSlot->pSocket.get() == pSocket) pDropped = std::move(pSlot->pSocket);
}
