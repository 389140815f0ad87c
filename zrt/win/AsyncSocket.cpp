#include "AsyncSocket.h"


#include "AsyncQueue.h"
#include "zrt_internal.h"

namespace {

// A completion's error code from the system's.
uint32_t CompletionError(DWORD uSysError) {
  switch (uSysError) {
    case ERROR_OPERATION_ABORTED:
      return ZRT_IOERR_ABORTED;
    case ERROR_NETNAME_DELETED:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_CONNECTION_REFUSED:
    case ERROR_PORT_UNREACHABLE:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAECONNREFUSED:
      return ZRT_IOERR_RESET;
    default:
      return ZRT_IOERR_FAILED;
  }
}

// A stream receive issued after a reset arrived may complete as an orderly
// close (under wine it does); a send of no bytes tells the two apart: a reset
// connection refuses it, one the peer closed takes it and sends nothing.
bool IsReset(SOCKET s) {
  return send(s, "", 0, 0) == SOCKET_ERROR && CompletionError(static_cast<DWORD>(WSAGetLastError())) == ZRT_IOERR_RESET;
}

// A datagram longer than its buffer arrives cut, as on POSIX.
bool IsCutDatagram(DWORD uSysError) { return uSysError == ERROR_MORE_DATA || uSysError == WSAEMSGSIZE; }

// The kernel took the request and completes it through the port; also a
// datagram cut to the buffer, which the kernel reports as a warning.
bool IsTaken(int iErr) { return iErr == 0 || iErr == WSA_IO_PENDING || iErr == WSAEMSGSIZE; }


}  // namespace

AsyncSocket::AsyncSocket(SOCKET s, bool bStream, std::shared_ptr<AsyncQueue> pQueue)
    : m_s(s), m_bStream(bStream), m_pQueueHandle(pQueue.get()), m_pQueue(std::move(pQueue)) {}

std::shared_ptr<AsyncQueue> AsyncSocket::Queue() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pQueue;
}

int AsyncSocket::Post(AsyncOp* pOp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bRetired) return ZrtSetError(ZRT_ERR_STATE, 0);
  pOp->pSocket = shared_from_this();
  m_pQueue->NoteIssued();
  if (pOp->IsSend()) {
    (m_pSendTail ? m_pSendTail->pNext : m_pSendHead) = pOp;
    m_pSendTail = pOp;
    if (!m_bSending) IssueNextSendLocked();
    return ZRT_OK;
  }
  if (pOp->IsReceive()) ++m_nPendingReceives;
  const int iErr = Issue(pOp);
  if (IsTaken(iErr)) return ZRT_OK;
  --m_nPendingReceives;
  FinishAtOnce(pOp, CompletionError(static_cast<DWORD>(iErr)));
  return ZRT_OK;
}

// Issues the first waiting send; one that fails at once completes with its
// error, and the next is issued.
void AsyncSocket::IssueNextSendLocked() {
  m_bSending = false;
  while (AsyncOp* pOp = m_pSendHead) {
    m_pSendHead = pOp->pNext;
    if (!m_pSendHead) m_pSendTail = nullptr;
    pOp->pNext = nullptr;
    const int iErr = Issue(pOp);
    if (IsTaken(iErr)) {
      m_bSending = true;
      return;
    }
    FinishAtOnce(pOp, CompletionError(static_cast<DWORD>(iErr)));
  }
}

// The completion of a request the kernel did not take goes through the queue
// all the same, never from the posting call. (Queuing a packet fails only
// when the system runs out of kernel memory.)
void AsyncSocket::FinishAtOnce(AsyncOp* pOp, uint32_t uError) {
  pOp->uError = uError;
  pOp->uBytes = 0;
  m_pQueue->PostFinished(pOp);
}

// 0 or WSA_IO_PENDING when the kernel took the request, else its error.
int AsyncSocket::Issue(AsyncOp* pOp) {
  int nRet = 0;
  switch (pOp->eKind) {
    case AsyncOpKind::Send:
      nRet = WSASend(m_s, &pOp->stBuf, 1, nullptr, 0, &pOp->stOverlapped, nullptr);
      break;
    case AsyncOpKind::SendTo:
      nRet = WSASendTo(m_s, &pOp->stBuf, 1, nullptr, 0, reinterpret_cast<const sockaddr*>(&pOp->stTo), pOp->iToLen,
                       &pOp->stOverlapped, nullptr);
      break;
    case AsyncOpKind::Recv:
      nRet = WSARecv(m_s, &pOp->stBuf, 1, nullptr, &pOp->uFlags, &pOp->stOverlapped, nullptr);
      break;
    case AsyncOpKind::RecvFrom:
    case AsyncOpKind::RecvFromBatch:
      pOp->iFromLen = sizeof(ZRT_SockAddr);
      nRet = WSARecvFrom(m_s, &pOp->stBuf, 1, nullptr, &pOp->uFlags, reinterpret_cast<sockaddr*>(pOp->pFrom),
                         &pOp->iFromLen, &pOp->stOverlapped, nullptr);
      break;
    case AsyncOpKind::Status:
      break;
  }
  return nRet == 0 ? 0 : WSAGetLastError();
}

void AsyncSocket::OnCompleted(AsyncOp* pOp, DWORD uSysError, DWORD uBytes) {
  const bool bCut = !m_bStream && pOp->IsReceive() && IsCutDatagram(uSysError);
  pOp->uError = uSysError == 0 || bCut ? 0 : CompletionError(uSysError);
  pOp->uBytes = pOp->uError == 0 ? uBytes : 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (pOp->IsSend()) {
    if (!m_bRetired) IssueNextSendLocked();
    return;
  }
  --m_nPendingReceives;
  if (m_bStream && !m_bRetired && pOp->uError == 0 && pOp->uBytes == 0 && IsReset(m_s)) {
    pOp->uError = ZRT_IOERR_RESET;
  }
  if (pOp->eKind != AsyncOpKind::RecvFromBatch || pOp->uError != 0) return;
  ZRT_RecvBatch& stBatch = *pOp->pBatch;
  stBatch.auLen[0] = uBytes;
  pOp->uBytes = 1 + TakeMoreDatagrams(stBatch);
}

// The further datagrams waiting, one per free slot, without waiting: only
// while no other receive is pending here (it could take the datagram the
// count promised, and the call would block). The slots after the ones
// filled are left as they are.
uint32_t AsyncSocket::TakeMoreDatagrams(ZRT_RecvBatch& stBatch) {
  uint32_t uTaken = 0;
  while (!m_bRetired && m_nPendingReceives == 0 && 1 + uTaken < stBatch.uSlots) {
    u_long ulWaiting = 0;
    if (ioctlsocket(m_s, FIONREAD, &ulWaiting) != 0 || ulWaiting == 0) break;
    const uint32_t uSlot = 1 + uTaken;
    int iFromLen = sizeof(ZRT_SockAddr);
    int n = recvfrom(m_s, reinterpret_cast<char*>(stBatch.pBuf + static_cast<size_t>(uSlot) * stBatch.uSlotLen),
                     static_cast<int>(stBatch.uSlotLen), 0, reinterpret_cast<sockaddr*>(&stBatch.astFrom[uSlot]),
                     &iFromLen);
    if (n < 0 && WSAGetLastError() == WSAEMSGSIZE) n = static_cast<int>(stBatch.uSlotLen);
    if (n < 0) break;  // an error met after the first datagram: the next receive reports it
    stBatch.auLen[uSlot] = static_cast<uint32_t>(n);
    ++uTaken;
  }
  return uTaken;
}

bool AsyncSocket::Retire() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bRetired) return false;
  m_bRetired = true;
  CancelIoEx(reinterpret_cast<HANDLE>(m_s), nullptr);
  while (AsyncOp* pOp = m_pSendHead) {  // never issued: aborted here
    m_pSendHead = pOp->pNext;
    FinishAtOnce(pOp, ZRT_IOERR_ABORTED);
  }
  m_pSendTail = nullptr;
  m_pQueue.reset();
  return true;
}
