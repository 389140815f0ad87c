// The asynchronous state of one bound socket: its pending operations and its
// readiness. Every system call on the descriptor runs under m_mutex after a
// check that the state is not retired; the state is retired (under the same
// mutex) before the descriptor is closed, so no call ever reaches a number that
// was released. A later socket with the same number gets a new state with a new
// generation. The descriptor stays in the queue's epoll set, edge-triggered,
// while bound: readiness is tracked here, from the edges, from EAGAIN and from
// a receive that found less than it had room for (the socket was emptied).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <mutex>

#include "AsyncOpList.h"

class AsyncQueue;

class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
 public:
  AsyncSocket(int iSockFd, uint32_t uGeneration, bool bStream, std::shared_ptr<AsyncQueue> pQueue);
  ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  int SockFd() const { return m_iSockFd; }
  uint32_t Generation() const { return m_uGeneration; }
  // The queue's handle as given at bind; for comparison only (never dereferenced).
  const void* QueueHandle() const { return m_pQueueHandle; }
  // The epoll token: generation and descriptor number.
  uint64_t Token() const { return (static_cast<uint64_t>(m_uGeneration) << 32) | static_cast<uint32_t>(m_iSockFd); }

  // The queue while bound; null once retired.
  std::shared_ptr<AsyncQueue> Queue();

  // Adds the descriptor to the queue's epoll set; false (errno set) when refused.
  bool Register();
  // Takes the operation (0) or refuses it (ZRT_ERR_STATE once retired).
  int Post(AsyncOp* pOp);
  // Worker: epoll reported an edge.
  void OnEvents(uint32_t uEvents, AsyncOpList& listDone);
  // Worker: runs what can run now (scheduled by a post).
  void Service(AsyncOpList& listDone);
  // Detaches from epoll and aborts every pending operation into listDone.
  // False when the state was already retired.
  bool Retire(AsyncOpList& listDone);

 private:
  void RunReceives(AsyncOpList& listDone);
  ssize_t ReceiveBatch(ZRT_RecvBatch& stBatch);
  void RunSends(AsyncOpList& listDone);
  bool WatchLocked(int iOperation);
  void FinishRun(AsyncOpList& listDone);
  static void Complete(AsyncOp* pOp, uint32_t uError, uint32_t uBytes, AsyncOpList& listDone);
  void ArmAfterLostService();

  std::mutex m_mutex;
  const int m_iSockFd;
  const uint32_t m_uGeneration;
  const bool m_bStream;
  const void* const m_pQueueHandle;
  std::shared_ptr<AsyncQueue> m_pQueue;  // reset at retirement
  bool m_bRetired = false;
  bool m_bReadable = true;   // false once a receive met EAGAIN, until epoll reports input
  bool m_bWritable = true;   // false once a send met EAGAIN, until epoll reports output
  bool m_bPeerDone = false;  // epoll reported the peer's close, a hang-up or an error
  bool m_bScheduled = false; // a service run is queued
  bool m_bWatchOutput = false;  // the registration includes output
  AsyncOpList m_listRecv;
  AsyncOpList m_listSend;
};
