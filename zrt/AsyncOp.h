// One posted send or receive, owned by its socket until it completes.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include "zrt.h"

enum class AsyncOpKind : uint8_t { Send, SendTo, Recv, RecvFrom };

struct AsyncOp {
  AsyncOp* pNext = nullptr;
  AsyncOpKind eKind = AsyncOpKind::Send;
  char* pBuf = nullptr;
  uint32_t uLen = 0;
  uint32_t uDone = 0;               // bytes of a stream send already written
  void* pContext = nullptr;
  ZRT_AsyncCallback pfnCallback = nullptr;
  ZRT_SockAddr* pFrom = nullptr;    // receive-from: where the sender's address goes
  ZRT_SockAddr stTo;                // send-to: the destination (copied at post)
  socklen_t uToLen = 0;

  bool IsSend() const { return eKind == AsyncOpKind::Send || eKind == AsyncOpKind::SendTo; }
};
