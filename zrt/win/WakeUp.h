// A wake-up signal over a loopback datagram socket connected to itself: any
// thread signals it with a datagram; the thread that waits selects on it with
// its own sockets and drains it. Signals coalesce until drained. The socket
// also keeps select's read set from being empty, which Windows refuses.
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
  // As ZRT_WakeUpWait.
  int Wait(ZRT_WaitSocket* pSockets, uint32_t uCount, int64_t llTimeoutUs);

 private:
  int WaitAroundClosed(ZRT_WaitSocket* pSockets, uint32_t uCount);

  SOCKET m_s = INVALID_SOCKET;
};
