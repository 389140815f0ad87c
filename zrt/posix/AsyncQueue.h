// A completion queue: worker threads that run the sockets' non-blocking system
// calls and deliver completions. Sockets stay registered in the queue's epoll
// set, edge-triggered, from bind to retirement, so a post costs no epoll_ctl.
//
// One worker at a time, the poller, waits in epoll; it then runs what epoll
// reported and what was queued meanwhile (finished operations, sockets to
// service), callbacks included, on its own thread, and polls again when
// nothing is left. A queue starts with that one worker. A monitor thread
// watches the poller: while the poller is busy a timer ticks every 5 ms, and
// when the poller made no step between two ticks the monitor hands the polling
// to a standby worker, starting one when none stands by, up to the queue's
// number of workers. A callback that blocks thus holds up the other sockets of
// its queue for 5 to 10 ms; its worker rejoins as a helper, then stands by.
// While the poller waits in epoll the timer is off and the monitor sleeps.
//
// Locks: m_mutex (lists, roles, bound set, flags) may be taken before a
// socket's mutex, never after it; no lock is held while a callback runs.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AsyncOpList.h"
#include "PollerWatch.h"
#include "WakeUp.h"
#include "zrt.h"

class AsyncSocket;

class AsyncQueue : public std::enable_shared_from_this<AsyncQueue> {
 public:
  // Creates a queue with nThreads workers and registers its handle; null on failure.
  static ZRT_HANDLE Create(int nThreads);
  // The live queue of a handle; null for an unknown or destroyed handle.
  static std::shared_ptr<AsyncQueue> Find(ZRT_HANDLE hQueue);
  // Unregisters the queue, aborts what is pending and joins the workers (not
  // the calling thread when it is one of them).
  static int Destroy(ZRT_HANDLE hQueue);
  // Retires the asynchronous state of a descriptor about to be closed.
  static void ReleaseSocket(int iSockFd);

  ~AsyncQueue();
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  int EpollFd() const { return m_iEpollFd; }

  int Bind(int iSockFd, bool bStream);
  // Retires a socket of this queue: its pending operations complete aborted.
  // ZRT_ERR_STATE when it was already retired.
  int Detach(const std::shared_ptr<AsyncSocket>& pSocket);
  // Queues a finished operation (a posted status); refused once the queue is
  // being destroyed, and then the caller keeps it.
  int PostStatus(AsyncOp* pOp);
  // Queues a service run of the socket; false when memory runs out.
  bool PushService(std::shared_ptr<AsyncSocket> pSocket);

 private:
  // A socket to service (bEvent false, after a post) or to update with the
  // readiness epoll reported (bEvent true).
  struct SocketWork {
    std::shared_ptr<AsyncSocket> pSocket;
    uint32_t uEvents = 0;
    bool bEvent = false;
  };
  using WorkerState = QueueWorkerState;

  AsyncQueue() = default;
  int Open(int nWorkers);  // the system resources of a queue of up to nWorkers
  int StartThreads(int nWorkers);
  int StartWorkerLocked();
  int StartThread(void (AsyncQueue::*pfnLoop)());
  void Shutdown();
  void WorkerLoop();
  bool RunNext(std::unique_lock<std::mutex>& lock, WorkerState& self, AsyncOpList& listDone);
  void Poll(std::unique_lock<std::mutex>& lock, WorkerState& self, AsyncOpList& listDone);
  int CollectEvents(const struct epoll_event* pEvents, int nEvents, SocketWork* pWork, bool& bWoken);
  void QueueEventsLocked(SocketWork* pWork, int nWork, std::unique_lock<std::mutex>& lock, WorkerState& self,
                         AsyncOpList& listDone);
  static void RunWork(SocketWork& work, WorkerState& self, AsyncOpList& listDone);
  static void Deliver(AsyncOpList& listDone, WorkerState& self);
  void WatchPollerLocked(bool bBusy);
  void SetWatchTimer(long lPeriodNs);
  void MonitorLoop();
  void CheckPollerLocked();
  bool NoteQueuedLocked();
  void Wake(bool bWake);

  std::mutex m_mutex;
  std::condition_variable m_condStandby;  // workers without the poller's role
  AsyncOpList m_listDone;
  std::deque<SocketWork> m_dequeWork;
  std::unordered_map<const AsyncSocket*, std::shared_ptr<AsyncSocket>> m_mapBound;
  std::vector<std::thread> m_vecThreads;  // the monitor (when there may be several workers), then the workers
  int m_iEpollFd = -1;
  WakeUp m_wake;        // wakes the poller out of epoll
  int m_iWatchFd = -1;  // timerfd: ticks the monitor while the poller is busy
  WorkerState* m_pPoller = nullptr;
  PollerWatch m_watch;  // the monitor's looks at the poller
  int m_nStandby = 0;
  int m_nWorkers = 0;     // started so far
  int m_nMaxWorkers = 0;  // the most the queue may start
  bool m_bPolling = false;        // the poller waits in epoll
  bool m_bWakePending = false;
  bool m_bWatching = false;       // the monitor's timer ticks
  bool m_bClosing = false;        // destruction started: no binds, no posts
  bool m_bStopping = false;       // everything aborted: workers leave once the lists are empty
};
