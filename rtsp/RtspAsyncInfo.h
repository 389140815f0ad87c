// Context record of one operation that a CRtspRequest posts: the common part
// that the registry rule reads, the method and tag of the operation, and for a
// request's send the text that must live until the send completes.
#pragma once

#include <stdint.h>

#include "net/AsyncContext.h"

struct RtspAsyncInfo : AsyncContext {
  static const uint32_t kTextSize = 16;
  static const uint32_t kIoSend = 0;
  static const uint32_t kIoRecv = 1;

  char szMethod[kTextSize];
  char szTag[kTextSize];
  char* pOwnedData;  // new[] bytes released with the record, or null
  uint32_t uOwnedLen;
  bool bClearOwned;  // the bytes may carry credentials: cleared first

  // A new record (non-throwing), or null.
  static RtspAsyncInfo* Create(uint32_t eIoType, void* pRequest, VQStream* pStream, int32_t nManageId,
                               uint32_t uManageGeneration, const char* pszMethod, const char* pszTag);
  // Releases the record and what it owns; the registry rule's free function.
  static void Free(void* pRecord);
};
