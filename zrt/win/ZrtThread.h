// A thread of ZRT_Thread_Create over _beginthreadex.
#pragma once

#include <stdint.h>

#include "zrt.h"

struct ZrtThread {
  HANDLE hThread = nullptr;
  DWORD uId = 0;
  ZRT_ThreadFunc pfn = nullptr;
  void* pArg = nullptr;

  // Starts pfnBody(pBodyArg); ZRT_OK or the runtime's code, set.
  int Start(ZRT_ThreadFunc pfnBody, void* pBodyArg, uint32_t uStackSize);
  // Waits for the thread to end and closes its handle; one that waits for
  // itself only closes the handle (the thread runs on).
  int Join();
};
