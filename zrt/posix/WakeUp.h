// A wake-up signal over an eventfd: any thread signals it; the thread that
// waits sees it among its sockets, or in a queue's epoll set, and drains it.
// Signals coalesce until drained.
#pragma once

#include <stdint.h>

#include "zrt.h"

class WakeUp {
 public:
  WakeUp() = default;
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  int Open();  // ZRT_OK, or ZRT_ERR_SYSTEM
  void Signal();
  void Drain();
  // The descriptor that becomes readable when signalled (for an epoll set).
  int Fd() const { return m_iFd; }
  // As ZRT_WakeUpWait.
  int Wait(ZRT_WaitSocket* pSockets, uint32_t uCount, int64_t llTimeoutUs);

 private:
  int m_iFd = -1;
};
