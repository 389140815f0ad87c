// One completion ready for delivery: the callback and what it is told.
#pragma once

#include <stdint.h>

#include "zrt.h"

struct AsyncCompletion {
  ZRT_AsyncCallback pfnCallback;
  void* pContext;
  uint32_t uError;
  uint32_t uBytes;
};
