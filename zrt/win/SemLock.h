// The lock and condition under a counting semaphore: a slim reader/writer
// lock and a condition variable; the system measures waits on its monotonic
// clock.
#pragma once

#include "zrt.h"  // first: the Windows headers in their order

#include <stdint.h>

#include <algorithm>

class SemLock {
 public:
  using Deadline = uint64_t;  // GetTickCount64's milliseconds
  static constexpr int kFullErrno = ERROR_TOO_MANY_POSTS;
  static constexpr int kTimeoutErrno = ERROR_TIMEOUT;

  // Nothing can fail: 0.
  int Init() { return 0; }
  void Lock() { AcquireSRWLockExclusive(&m_stLock); }
  void Unlock() { ReleaseSRWLockExclusive(&m_stLock); }
  void Signal() { WakeConditionVariable(&m_stCond); }
  void Wait() { SleepOn(INFINITE); }
  static Deadline DeadlineIn(uint32_t uMs) { return GetTickCount64() + uMs; }
  // One wait with the lock held; false once the deadline has passed. A wake
  // without a post (or a little early) leaves the rest for the next call.
  bool WaitUntil(Deadline ullDeadline) {
    const uint64_t ullNow = GetTickCount64();
    if (ullNow >= ullDeadline) return false;
    SleepOn(static_cast<DWORD>(std::min<uint64_t>(ullDeadline - ullNow, INFINITE - 1)));
    return true;
  }

 private:
  void SleepOn(DWORD uMs) { SleepConditionVariableSRW(&m_stCond, &m_stLock, uMs, 0); }

  SRWLOCK m_stLock = SRWLOCK_INIT;
  CONDITION_VARIABLE m_stCond = CONDITION_VARIABLE_INIT;
};
