// The asynchronous state of one bound socket. Every system call on the socket
// runs under m_mutex after a check that the state is not retired; the state
// is retired (under the same mutex) before the socket is closed, so no call
// ever reaches a handle that was released. Sends go to the kernel one at a
// time, in posting order: the next when the one before has completed (the
// kernel completes a stream send only when every byte is written, or on an
// error), so they go out whole and in order whatever the system queues.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>

#include "AsyncOp.h"

class AsyncQueue;

class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
 public:
  AsyncSocket(SOCKET s, bool bStream, std::shared_ptr<AsyncQueue> pQueue);
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  SOCKET Socket() const { return m_s; }
  // The queue's handle as given at bind; for comparison only (never dereferenced).
  const void* QueueHandle() const { return m_pQueueHandle; }
  // The queue while bound; null once retired.
  std::shared_ptr<AsyncQueue> Queue();

  // Issues the operation; a call that fails at once still completes through
  // the queue. ZRT_ERR_STATE once retired (the caller keeps the operation).
  int Post(AsyncOp* pOp);
  // Worker: the kernel completed pOp with the error (0) and byte count;
  // returns the completion's (error, bytes) and fills a batch further.
  void OnCompleted(AsyncOp* pOp, DWORD uSysError, DWORD uBytes);
  // Cancels every pending operation (they complete aborted). False when the
  // state was already retired.
  bool Retire();

 private:
  int Issue(AsyncOp* pOp);
  void IssueNextSendLocked();
  void FinishAtOnce(AsyncOp* pOp, uint32_t uError);
  uint32_t TakeMoreDatagrams(ZRT_RecvBatch& stBatch);

  std::mutex m_mutex;
  const SOCKET m_s;
  const bool m_bStream;
  const void* const m_pQueueHandle;
  std::shared_ptr<AsyncQueue> m_pQueue;  // reset at retirement
  bool m_bRetired = false;
  uint32_t m_nPendingReceives = 0;
  bool m_bSending = false;  // a send is in the kernel
  AsyncOp* m_pSendHead = nullptr;  // sends waiting for it, in posting order
  AsyncOp* m_pSendTail = nullptr;
};
