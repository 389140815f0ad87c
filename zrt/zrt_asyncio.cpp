// Asynchronous socket I/O over completion queues (the C interface).
#include "zrt.h"  // first: the Windows headers in their order

#include <errno.h>
#include <limits.h>

#include <algorithm>
#include <memory>
#include <new>
#include <thread>

#include "AsyncOp.h"
#include "AsyncQueue.h"
#include "AsyncSocket.h"
#include "AsyncSocketTable.h"
#include "zrt_internal.h"
#include "zrt_sys.h"

namespace {

// Callbacks may block: a blocked worker is replaced by another, and the shared
// queue may start at least this many workers.
constexpr int kMinSharedWorkers = 4;
constexpr int kMaxSharedWorkers = 256;

// An operation needs a real, non-empty buffer, and its length must also fit in an int: 2147483647
// bytes pass, 2147483648 do not.
bool IsValidBuffer(const void* pBuf, uint32_t uLen) { return pBuf && uLen > 0 && uLen <= INT_MAX; }

// Hands the operation to the socket's state; on refusal the caller keeps nothing.
int PostOp(ZRT_SOCKET s, AsyncOp* pOp) {
  // The shared pointer keeps the socket's state alive until Post returns, even if the table drops
  // its entry meanwhile.
  std::shared_ptr<AsyncSocket> pSocket = AsyncSocketTable::Instance().Find(s);
  if (!pSocket) {
    // PostOp owns the operation from the moment it is called, so each failure path frees it here
    // and callers must not touch pOp afterwards.
    delete pOp;
    return ZrtSetError(ZRT_ERR_STATE, 0);
  }
  int nRet = pSocket->Post(pOp);
  if (nRet != ZRT_OK) delete pOp;
  return nRet;
}

// Returns null when memory runs out and records no error itself; each caller reports
// ZRT_ERR_NOMEM. The result is a plain owning pointer that must be handed on or deleted.
AsyncOp* NewOp(AsyncOpKind eKind, const void* pBuf, uint32_t uLen, void* pContext, ZRT_AsyncCallback pfn) {
  AsyncOp* pOp = new (std::nothrow) AsyncOp();
  if (!pOp) return nullptr;
  pOp->eKind = eKind;
  // Sends and receives share one non-const buffer field, so the const of a send buffer is cast
  // away here.
  pOp->SetBuffer(static_cast<char*>(const_cast<void*>(pBuf)), uLen);
  pOp->pContext = pContext;
  pOp->pfnCallback = pfn;
  return pOp;
}

// Shared path of the plain send and receive, which need nothing beyond the buffer. Arguments are
// checked before allocating, so a refused call has nothing to free.
int PostNewOp(ZRT_SOCKET s, AsyncOpKind eKind, const void* pBuf, uint32_t uLen, void* pContext,
              ZRT_AsyncCallback pfn) {
  if (ZrtIsBadSocket(s) || !IsValidBuffer(pBuf, uLen) || !pfn) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  AsyncOp* pOp = NewOp(eKind, pBuf, uLen, pContext, pfn);
  if (!pOp) return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
  return PostOp(s, pOp);
}

}  // namespace

ZRT_HANDLE ZRT_AsyncIO_CreateQueueEx2(void) {
  // hardware_concurrency may return 0 when the count is unknown; the lower bound then applies. So
  // 0 gives 4, 16 gives 16 and 512 gives 256.
  int nCpus = static_cast<int>(std::thread::hardware_concurrency());
  return AsyncQueue::Create(std::min(std::max(kMinSharedWorkers, nCpus), kMaxSharedWorkers));
}

ZRT_HANDLE ZRT_AsyncIO_CreateQueueEx_New(int nThreads) { return AsyncQueue::Create(nThreads); }

int ZRT_AsyncIO_DestroyQueueEx(ZRT_HANDLE hQueue) {
  if (!hQueue) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  return AsyncQueue::Destroy(hQueue);
}

int ZRT_AsyncIO_BindIOHandleToQueueEx(ZRT_SOCKET s, ZRT_HANDLE hQueue) {
  if (ZrtIsBadSocket(s)) return ZrtSetError(ZRT_ERR_PARAM, ZrtBadSocketErrno());
  std::shared_ptr<AsyncQueue> pQueue = AsyncQueue::Find(hQueue);
  // The queue is looked up before the socket's type is queried, so a handle that is not found is
  // reported first.
  if (!pQueue) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  int iType = 0;
  if (ZrtGetSocketType(s, iType) != 0) return ZrtSetError(ZRT_ERR_PARAM, ZrtSocketErrno());
  if (iType != SOCK_STREAM && iType != SOCK_DGRAM) return ZrtSetError(ZRT_ERR_PARAM, ZrtWrongTypeErrno());
  return pQueue->Bind(s, iType == SOCK_STREAM);
}

int ZRT_AsyncIO_UnBindIOHandleEx(ZRT_SOCKET s, ZRT_HANDLE hQueue) {
  if (ZrtIsBadSocket(s)) return ZrtSetError(ZRT_ERR_PARAM, ZrtBadSocketErrno());
  std::shared_ptr<AsyncSocket> pSocket = AsyncSocketTable::Instance().Find(s);
  if (!pSocket) return ZrtSetError(ZRT_ERR_STATE, 0);
  // The caller must name the queue the socket is bound to; a different handle is refused and the
  // binding stays.
  if (pSocket->QueueHandle() != hQueue) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  std::shared_ptr<AsyncQueue> pQueue = pSocket->Queue();
  if (!pQueue) return ZrtSetError(ZRT_ERR_STATE, 0);
  return pQueue->Detach(pSocket);
}

int ZRT_AsyncIO_SendEx(ZRT_SOCKET s, const void* pBuf, uint32_t uLen, void* pContext, ZRT_AsyncCallback pfn) {
  return PostNewOp(s, AsyncOpKind::Send, pBuf, uLen, pContext, pfn);
}

int ZRT_AsyncIO_RecvEx(ZRT_SOCKET s, void* pBuf, uint32_t uLen, void* pContext, ZRT_AsyncCallback pfn) {
  return PostNewOp(s, AsyncOpKind::Recv, pBuf, uLen, pContext, pfn);
}

int ZRT_AsyncIO_SendToEx(ZRT_SOCKET s, const void* pBuf, uint32_t uLen, void* pContext, const ZRT_SockAddr* pTo,
                         ZRT_AsyncCallback pfn) {
  uint32_t uToLen = ZRT_GetAddrLen(pTo);
  if (ZrtIsBadSocket(s) || !IsValidBuffer(pBuf, uLen) || !pfn || uToLen == 0) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  AsyncOp* pOp = NewOp(AsyncOpKind::SendTo, pBuf, uLen, pContext, pfn);
  if (!pOp) return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
  // Must come before PostOp, because the operation is out of this function's hands once posted.
  pOp->SetDestination(pTo, uToLen);
  return PostOp(s, pOp);
}

int ZRT_AsyncIO_RecvFromEx(ZRT_SOCKET s, void* pBuf, uint32_t uLen, void* pContext, ZRT_SockAddr* pFrom,
                           ZRT_AsyncCallback pfn) {
  if (ZrtIsBadSocket(s) || !IsValidBuffer(pBuf, uLen) || !pfn || !pFrom) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  AsyncOp* pOp = NewOp(AsyncOpKind::RecvFrom, pBuf, uLen, pContext, pfn);
  if (!pOp) return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
  // Only the pointer is stored, so the caller's address storage has to stay valid until the
  // operation has finished.
  pOp->pFrom = pFrom;
  return PostOp(s, pOp);
}

int ZRT_AsyncIO_RecvFromBatchEx(ZRT_SOCKET s, ZRT_RecvBatch* pBatch, void* pContext, ZRT_AsyncCallback pfn) {
  // The null test on pBatch comes before its fields are read, and short-circuit evaluation makes
  // that order matter. The length check covers one slot, not the whole batch.
  if (ZrtIsBadSocket(s) || !pBatch || !pfn || pBatch->uSlots < 1 || pBatch->uSlots > ZRT_RECV_BATCH_MAX ||
      !IsValidBuffer(pBatch->pBuf, pBatch->uSlotLen)) {
    return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  }
  // The length given is that of a single slot: 2 slots of 1500 bytes pass 1500, not 3000. SetBatch
  // then adds the batch itself.
  AsyncOp* pOp = NewOp(AsyncOpKind::RecvFromBatch, pBatch->pBuf, pBatch->uSlotLen, pContext, pfn);
  if (!pOp) return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
  pOp->SetBatch(pBatch);
  return PostOp(s, pOp);
}

// A bound socket's completion goes to its own queue (hQueue null or the same);
// a socket that is not bound may name any live queue.
int ZRT_AsyncIO_PostQueuedCompleteStatusEx(ZRT_SOCKET s, ZRT_HANDLE hQueue, uint32_t uBytes, void* pContext,
                                           ZRT_AsyncCallback pfn) {
  if (ZrtIsBadSocket(s) || !pfn) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  std::shared_ptr<AsyncQueue> pQueue;
  std::shared_ptr<AsyncSocket> pSocket = AsyncSocketTable::Instance().Find(s);
  if (pSocket) {
    if (hQueue && pSocket->QueueHandle() != hQueue) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
    pQueue = pSocket->Queue();
  } else if (hQueue) {
    pQueue = AsyncQueue::Find(hQueue);
    if (!pQueue) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  }
  // Reached with no queue in two cases: the socket is unbound and hQueue is null, or the socket is
  // bound but its queue can no longer be obtained.
  if (!pQueue) return ZrtSetError(ZRT_ERR_STATE, 0);
  // A status operation carries no buffer, so the buffer check is skipped and uBytes is simply the
  // number the caller supplied.
  AsyncOp* pOp = NewOp(AsyncOpKind::Status, nullptr, 0, pContext, pfn);
  if (!pOp) return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
  pOp->uBytes = uBytes;
  int nRet = pQueue->PostStatus(pOp);
  // This goes to the queue directly rather than through PostOp, so a refused operation has to be
  // freed here.
  if (nRet != ZRT_OK) delete pOp;
  return nRet;
}
