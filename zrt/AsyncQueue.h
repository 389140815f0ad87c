// A completion queue: worker threads that wait on one epoll set, run the
// sockets' non-blocking system calls and deliver completions. Work that is
// ready without waiting goes through two lists that the workers drain before
// they wait in epoll: finished operations (posted statuses, aborts), linked
// through the operations themselves so that queuing one cannot fail, and
// sockets to service.
//
// Locks: m_mutex (run list, bound set, flags) may be taken before a socket's
// mutex, never after it; no lock is held while a callback runs.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AsyncOpList.h"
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
  int PostCompletion(AsyncOp* pOp);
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

  AsyncQueue() = default;
  int Open();
  int StartWorkers(int nThreads);
  void Shutdown();
  void WorkerLoop();
  void HandleEvents(const struct epoll_event* pEvents, int nEvents, AsyncOpList& listDone);
  void DistributeEvents(SocketWork* pWork, int nWork, AsyncOpList& listDone);
  static void RunWork(SocketWork& work, AsyncOpList& listDone);
  void NoteQueuedLocked(bool bMayDefer, bool& bWake, bool& bArmRescue);
  void Wake(bool bWake, bool bArmRescue);
  void ClearWakeSignal();
  void ClearRescueTimer();

  std::mutex m_mutex;
  AsyncOpList m_listDone;
  std::deque<SocketWork> m_dequeWork;
  std::unordered_map<const AsyncSocket*, std::shared_ptr<AsyncSocket>> m_mapBound;
  std::vector<std::thread> m_vecWorkers;
  int m_iEpollFd = -1;
  int m_iWakeFd = -1;    // eventfd: wakes one waiting worker
  int m_iRescueFd = -1;  // timerfd: wakes a worker for work queued by a worker still in its callback
  int m_nIdle = 0;       // workers waiting in epoll
  bool m_bWakePending = false;
  bool m_bRescueArmed = false;
  bool m_bClosing = false;   // destruction started: no binds, no posts
  bool m_bStopping = false;  // everything aborted: workers leave once the run list is empty
};
