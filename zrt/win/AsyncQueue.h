// A completion queue over an I/O completion port. Sockets are tied to the
// port at bind; the kernel queues a packet for every overlapped request it
// took, and the runtime queues one for every request that failed at once and
// for every posted status, so each completion comes out of the port on a
// worker thread, never inside the posting call.
//
// One worker at a time, the poller, takes packets from the port, one at a
// time, and runs their callbacks on its own thread. A queue starts with that
// one worker. A monitor thread watches the poller: while the poller runs a
// callback it looks every 5 ms, and when the poller made no step between two
// looks it hands the polling to a standby worker, starting one when none
// stands by, up to the queue's number of workers. Packets stay in the port
// meanwhile, so the next poller takes them. While the poller waits in the
// port the monitor sleeps.
//
// Locks: m_mutex (roles, bound set, flags) may be taken before a socket's
// mutex, never after it (a post counts its request in an atomic); no lock is
// held while a callback runs.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AsyncOp.h"
#include "PollerWatch.h"
#include "zrt.h"

class AsyncSocket;

class AsyncQueue : public std::enable_shared_from_this<AsyncQueue> {
 public:
  // Creates a queue with nThreads workers and registers its handle; null on failure.
  static ZRT_HANDLE Create(int nThreads);
  // The live queue of a handle; null for an unknown or destroyed handle.
  static std::shared_ptr<AsyncQueue> Find(ZRT_HANDLE hQueue);
  // Unregisters the queue, aborts what is pending, lets every completion be
  // delivered and joins the workers (not the calling thread when it is one).
  static int Destroy(ZRT_HANDLE hQueue);
  // Retires the asynchronous state of a socket about to be closed.
  static void ReleaseSocket(SOCKET s);

  ~AsyncQueue();
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  int Bind(SOCKET s, bool bStream);
  // Retires a socket of this queue: its pending operations complete aborted.
  // ZRT_ERR_STATE when it was already retired.
  int Detach(const std::shared_ptr<AsyncSocket>& pSocket);
  // Queues a posted status; refused once the queue is being destroyed, and
  // then the caller keeps it.
  int PostStatus(AsyncOp* pOp);
  // A socket's request: counted before it is issued, so that destruction
  // waits for its completion.
  void NoteIssued() { m_nInFlight.fetch_add(1, std::memory_order_relaxed); }
  void NoteDropped() { m_nInFlight.fetch_sub(1, std::memory_order_relaxed); }
  // Queues the completion of a request that failed when issued.
  bool PostFinished(AsyncOp* pOp);

 private:
  using WorkerState = QueueWorkerState;

  AsyncQueue() = default;
  int Open(int nWorkers);  // the system resources of a queue of up to nWorkers
  int StartThreads(int nWorkers);
  int StartWorkerLocked();
  int StartThread(void (AsyncQueue::*pfnLoop)());
  void Shutdown();
  void WorkerLoop();
  void Deliver(OVERLAPPED* pOverlapped, ULONG_PTR uKey, DWORD uSysError, DWORD uBytes, WorkerState& self);
  bool IsDoneLocked() const;
  void WakeAll();
  void MonitorLoop();
  void CheckPollerLocked();

  std::mutex m_mutex;
  std::condition_variable m_condStandby;  // workers without the poller's role
  std::condition_variable m_condMonitor;  // the monitor, while the poller waits in the port
  std::unordered_map<const AsyncSocket*, std::shared_ptr<AsyncSocket>> m_mapBound;
  std::vector<std::thread> m_vecThreads;  // the monitor (when there may be several workers), then the workers
  HANDLE m_hPort = nullptr;
  std::atomic<int64_t> m_nInFlight{0};  // accepted requests and statuses not yet delivered
  WorkerState* m_pPoller = nullptr;
  PollerWatch m_watch;  // the monitor's looks at the poller
  int m_nStandby = 0;
  int m_nWorkers = 0;     // started so far
  int m_nMaxWorkers = 0;  // the most the queue may start
  bool m_bPolling = false;   // the poller waits in the port
  bool m_bMonitorIdle = false;  // the monitor sleeps until the poller is busy
  bool m_bClosing = false;   // destruction started: no binds, no posts
  bool m_bStopping = false;  // everything cancelled: workers leave once nothing is in flight
};
