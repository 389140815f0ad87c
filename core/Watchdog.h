// The silence watchdog on the event-loop thread: once a second, every open,
// watched stream that received nothing for longer than its time-out is closed
// with message 1.
#pragma once

#include <stdint.h>

class VelqonMgr;
class VQCObject;

class Watchdog {
 public:
  // The scheduled task (argument: the manager): one pass, then itself again.
  static void Run(void* pMgr);
  // One pass over every handle. An entry whose mutex another thread holds is
  // left for the next pass, so that a long open never stalls the event loop.
  static void CheckAll(VelqonMgr* pMgr);

 private:
  static void CheckEntry(int32_t iId, VQCObject* pEntry);
};
