// A thread of ZRT_Thread_Create over pthreads; it blocks SIGPIPE.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "zrt.h"

struct ZrtThread {
  pthread_t stThread;

  // Starts pfn(pArg); ZRT_OK or the runtime's code, set.
  int Start(ZRT_ThreadFunc pfn, void* pArg, uint32_t uStackSize);
  // Waits for the thread to end; one that waits for itself is detached instead.
  int Join();
};
