// CPU placement shared by the loopback benchmarks: the receiver runs on the
// last CPU, senders on the others in turn.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

inline int ReceiverCpu() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())) - 1; }

inline int SenderCpu(int iIndex) {
  int nOthers = ReceiverCpu();
  return nOthers > 0 ? iIndex % nOthers : 0;
}

inline void PinCurrentThread(int iCpu) {
  cpu_set_t stSet;
  CPU_ZERO(&stSet);
  CPU_SET(iCpu, &stSet);
  sched_setaffinity(0, sizeof(stSet), &stSet);
}
