// The part every context record of a posted socket operation shares: the
// common record that the completion callbacks check with CompletionGuard.
#pragma once

#include <stdint.h>

#include "core/IOContextManager.h"
#include "net/CompletionGuard.h"

class VQStream;

struct AsyncContext {
  VQC_ASYNC_INFO stBase{};

  // Sets every common field. uStreamId is the stream's handle id (-1 without a
  // stream) and pcObject the record its handle entry holds now.
  void Bind(uint32_t eIoType, void* pRequest, const VQStream* pStream, int32_t nManageId,
            uint32_t uManageGeneration);
  CompletionOwner Owner() const;
};
