// One posted operation (send, receive or posted status), owned by its socket
// until it completes and then by the queue until its callback has run.
#pragma once

#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include "zrt.h"

enum class AsyncOpKind : uint8_t { Send, SendTo, Recv, RecvFrom, RecvFromBatch, Status };

struct AsyncOp {
  AsyncOp* pNext = nullptr;
  AsyncOpKind eKind = AsyncOpKind::Status;
  char* pBuf = nullptr;
  uint32_t uLen = 0;
  uint32_t uDone = 0;               // bytes of a stream send already written
  void* pContext = nullptr;
  ZRT_AsyncCallback pfnCallback = nullptr;
  ZRT_SockAddr* pFrom = nullptr;    // receive-from: where the sender's address goes
  ZRT_RecvBatch* pBatch = nullptr;  // batched receive: the slots, lengths and senders
  ZRT_SockAddr stTo;                // send-to: the destination (copied at post)
  socklen_t uToLen = 0;
  uint32_t uError = 0;              // the completion's result
  uint32_t uBytes = 0;

  void SetBuffer(char* pData, uint32_t uSize) {
    pBuf = pData;
    uLen = uSize;
  }
  // uSize: the address's own length, at most sizeof(stTo).
  void SetDestination(const ZRT_SockAddr* pTo, uint32_t uSize) {
    memcpy(&stTo, pTo, uSize);
    uToLen = static_cast<socklen_t>(uSize);
  }
  void SetBatch(ZRT_RecvBatch* pSlots) { pBatch = pSlots; }

  bool IsSend() const { return eKind == AsyncOpKind::Send || eKind == AsyncOpKind::SendTo; }
};
