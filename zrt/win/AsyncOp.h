// One posted operation (send, receive or posted status): an overlapped
// request whose completion packet leads back to it. It holds its socket's
// state until its callback has run.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>

#include "zrt.h"

class AsyncSocket;

enum class AsyncOpKind : uint8_t { Send, SendTo, Recv, RecvFrom, RecvFromBatch, Status };

struct AsyncOp {
  OVERLAPPED stOverlapped = {};  // the completion packet points here
  AsyncOpKind eKind = AsyncOpKind::Status;
  WSABUF stBuf = {};
  void* pContext = nullptr;
  ZRT_AsyncCallback pfnCallback = nullptr;
  ZRT_SockAddr* pFrom = nullptr;    // receive-from: where the sender's address goes
  INT iFromLen = 0;
  ZRT_RecvBatch* pBatch = nullptr;  // batched receive: the slots, lengths and senders
  ZRT_SockAddr stTo = {};           // send-to: the destination (copied at post)
  int iToLen = 0;
  DWORD uFlags = 0;
  uint32_t uError = 0;  // the completion's result, when the runtime posts it itself
  uint32_t uBytes = 0;
  std::shared_ptr<AsyncSocket> pSocket;  // null for a posted status
  AsyncOp* pNext = nullptr;              // a send waiting behind the one in the kernel

  void SetBuffer(char* pData, uint32_t uSize) {
    stBuf.buf = pData;
    stBuf.len = uSize;
  }
  // uSize: the address's own length, at most sizeof(stTo).
  void SetDestination(const ZRT_SockAddr* pTo, uint32_t uSize) {
    memcpy(&stTo, pTo, uSize);
    iToLen = static_cast<int>(uSize);
  }
  // The first datagram arrives through an overlapped receive into the first
  // slot; the ones waiting behind it are taken when it completes.
  void SetBatch(ZRT_RecvBatch* pSlots) {
    pBatch = pSlots;
    pFrom = &pSlots->astFrom[0];
  }

  bool IsSend() const { return eKind == AsyncOpKind::Send || eKind == AsyncOpKind::SendTo; }
  bool IsReceive() const {
    return eKind == AsyncOpKind::Recv || eKind == AsyncOpKind::RecvFrom || eKind == AsyncOpKind::RecvFromBatch;
  }
  static AsyncOp* FromOverlapped(OVERLAPPED* pOverlapped) { return reinterpret_cast<AsyncOp*>(pOverlapped); }
};
