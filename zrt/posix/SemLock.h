// The lock and condition under a counting semaphore: a pthread mutex and a
// condition on the monotonic clock.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

class SemLock {
 public:
  using Deadline = timespec;
  static constexpr int kFullErrno = EOVERFLOW;
  static constexpr int kTimeoutErrno = ETIMEDOUT;

  SemLock() = default;
  ~SemLock();
  SemLock(const SemLock&) = delete;
  SemLock& operator=(const SemLock&) = delete;

  // 0 or the system's error; the other calls need it to have succeeded.
  int Init();
  void Lock() { pthread_mutex_lock(&m_stMutex); }
  void Unlock() { pthread_mutex_unlock(&m_stMutex); }
  void Signal() { pthread_cond_signal(&m_stCond); }
  void Wait() { pthread_cond_wait(&m_stCond, &m_stMutex); }
  static Deadline DeadlineIn(uint32_t uMs);
  // One wait with the lock held; false once the deadline has passed.
  bool WaitUntil(const Deadline& stDeadline) {
    return pthread_cond_timedwait(&m_stCond, &m_stMutex, &stDeadline) != ETIMEDOUT;
  }

 private:
  pthread_mutex_t m_stMutex;
  pthread_cond_t m_stCond;
  bool m_bReady = false;
};
