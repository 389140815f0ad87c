#include "AsyncSocket.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "AsyncQueue.h"
#include "zrt_internal.h"

namespace {

uint32_t CompletionError(int iErrno) {
  switch (iErrno) {
    case ECONNRESET:
    case EPIPE:
    case ECONNREFUSED:  // a datagram socket's port-unreachable report
      return ZRT_IOERR_RESET;
    default:
      return ZRT_IOERR_FAILED;
  }
}

bool WouldBlock(int iErrno) { return iErrno == EAGAIN || iErrno == EWOULDBLOCK; }

// Input is watched from bind to retirement; output only once a send met a full buffer.
constexpr uint32_t kInputEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

}  // namespace

AsyncSocket::AsyncSocket(int iSockFd, uint32_t uGeneration, bool bStream, std::shared_ptr<AsyncQueue> pQueue)
    : m_iSockFd(iSockFd),
      m_uGeneration(uGeneration),
      m_bStream(bStream),
      m_pQueueHandle(pQueue.get()),
      m_pQueue(std::move(pQueue)) {}

AsyncSocket::~AsyncSocket() {
  // Retirement empties both lists; a state dropped unbound (failed bind) has none.
  while (AsyncOp* pOp = m_listRecv.PopFront()) delete pOp;
  while (AsyncOp* pOp = m_listSend.PopFront()) delete pOp;
}

std::shared_ptr<AsyncQueue> AsyncSocket::Queue() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pQueue;
}

bool AsyncSocket::Register() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return WatchLocked(EPOLL_CTL_ADD);
}

bool AsyncSocket::WatchLocked(int iOperation) {
  epoll_event stEvent;
  stEvent.events = kInputEvents | (m_bWatchOutput ? static_cast<uint32_t>(EPOLLOUT) : 0);
  stEvent.data.u64 = Token();
  return epoll_ctl(m_pQueue->EpollFd(), iOperation, m_iSockFd, &stEvent) == 0;
}

// An operation whose side is not ready waits for the edge epoll reports.
int AsyncSocket::Post(AsyncOp* pOp) {
  std::shared_ptr<AsyncQueue> pQueue;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bRetired) return ZrtSetError(ZRT_ERR_STATE, 0);
    bool bSend = pOp->IsSend();
    (bSend ? m_listSend : m_listRecv).PushBack(pOp);
    if (!(bSend ? m_bWritable : m_bReadable)) return ZRT_OK;
    if (m_bScheduled) return ZRT_OK;
    m_bScheduled = true;
    pQueue = m_pQueue;
  }
  if (!pQueue->PushService(shared_from_this())) ArmAfterLostService();
  return ZRT_OK;
}

// The service run could not be queued (out of memory): let epoll start the
// pending operations instead. Modifying the registration makes epoll report
// the sides that are ready now.
void AsyncSocket::ArmAfterLostService() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bScheduled = false;
  if (m_bRetired) return;
  if (!m_listSend.IsEmpty()) m_bWatchOutput = true;
  WatchLocked(EPOLL_CTL_MOD);
}

void AsyncSocket::OnEvents(uint32_t uEvents, AsyncOpList& listDone) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bRetired) return;
  if (uEvents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) m_bReadable = true;
  if (uEvents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) m_bPeerDone = true;
  if (uEvents & (EPOLLOUT | EPOLLHUP | EPOLLERR)) m_bWritable = true;
  RunReceives(listDone);
  RunSends(listDone);
  FinishRun(listDone);
}

void AsyncSocket::Service(AsyncOpList& listDone) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bScheduled = false;
  if (m_bRetired) return;
  RunReceives(listDone);
  RunSends(listDone);
  FinishRun(listDone);
}

bool AsyncSocket::Retire(AsyncOpList& listDone) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bRetired) return false;
  m_bRetired = true;
  epoll_ctl(m_pQueue->EpollFd(), EPOLL_CTL_DEL, m_iSockFd, nullptr);
  while (AsyncOp* pOp = m_listRecv.PopFront()) Complete(pOp, ZRT_IOERR_ABORTED, 0, listDone);
  while (AsyncOp* pOp = m_listSend.PopFront()) Complete(pOp, ZRT_IOERR_ABORTED, 0, listDone);
  m_pQueue.reset();
  return true;
}

// A stream receive takes what is there (1..len bytes, 0 at the peer's close);
// a datagram receive takes exactly one datagram, a batched one what waits.
// A receive that found less than it had room for emptied the socket: the next
// waits for the edge epoll reports, without a call that would only fail. Not
// so for a stream once the peer closed or failed: that edge came already, and
// the end or the error still waits to be read.
void AsyncSocket::RunReceives(AsyncOpList& listDone) {
  while (m_bReadable && !m_listRecv.IsEmpty()) {
    AsyncOp* pOp = m_listRecv.Front();
    ssize_t n;
    bool bEmptied = false;
    if (pOp->eKind == AsyncOpKind::RecvFromBatch) {
      n = ReceiveBatch(*pOp->pBatch);
      bEmptied = n > 0 && static_cast<uint32_t>(n) < pOp->pBatch->uSlots;
    } else if (pOp->eKind == AsyncOpKind::RecvFrom) {
      socklen_t uFromLen = sizeof(ZRT_SockAddr);
      n = recvfrom(m_iSockFd, pOp->pBuf, pOp->uLen, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(pOp->pFrom),
                   &uFromLen);
    } else {
      n = recv(m_iSockFd, pOp->pBuf, pOp->uLen, MSG_DONTWAIT);
      bEmptied = m_bStream && !m_bPeerDone && n > 0 && static_cast<uint32_t>(n) < pOp->uLen;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock(errno)) {
      m_bReadable = false;
      break;
    }
    if (bEmptied) m_bReadable = false;
    m_listRecv.PopFront();
    if (n < 0) {
      Complete(pOp, CompletionError(errno), 0, listDone);
    } else {
      Complete(pOp, 0, static_cast<uint32_t>(n), listDone);
    }
  }
}

// The datagrams waiting, up to one per slot: their count, or -1 (errno set).
ssize_t AsyncSocket::ReceiveBatch(ZRT_RecvBatch& stBatch) {
  mmsghdr aMsgs[ZRT_RECV_BATCH_MAX];
  iovec aVecs[ZRT_RECV_BATCH_MAX];
  memset(aMsgs, 0, sizeof(mmsghdr) * stBatch.uSlots);
  for (uint32_t i = 0; i < stBatch.uSlots; ++i) {
    aVecs[i].iov_base = stBatch.pBuf + static_cast<size_t>(i) * stBatch.uSlotLen;
    aVecs[i].iov_len = stBatch.uSlotLen;
    aMsgs[i].msg_hdr.msg_iov = &aVecs[i];
    aMsgs[i].msg_hdr.msg_iovlen = 1;
    aMsgs[i].msg_hdr.msg_name = &stBatch.astFrom[i];
    aMsgs[i].msg_hdr.msg_namelen = sizeof(ZRT_SockAddr);
  }
  int n = recvmmsg(m_iSockFd, aMsgs, stBatch.uSlots, MSG_DONTWAIT, nullptr);
  for (int i = 0; i < n; ++i) stBatch.auLen[i] = aMsgs[i].msg_len;
  return n;
}

// Sends go out in posting order; a stream send completes when every byte is written.
void AsyncSocket::RunSends(AsyncOpList& listDone) {
  while (m_bWritable && !m_listSend.IsEmpty()) {
    AsyncOp* pOp = m_listSend.Front();
    const char* pData = pOp->pBuf + pOp->uDone;
    size_t nLeft = pOp->uLen - pOp->uDone;
    ssize_t n;
    if (pOp->eKind == AsyncOpKind::SendTo) {
      n = sendto(m_iSockFd, pData, nLeft, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&pOp->stTo),
                 pOp->uToLen);
    } else {
      n = send(m_iSockFd, pData, nLeft, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock(errno)) {
      m_bWritable = false;
      break;
    }
    if (n <= 0) {
      m_listSend.PopFront();
      Complete(pOp, n < 0 ? CompletionError(errno) : static_cast<uint32_t>(ZRT_IOERR_FAILED), 0, listDone);
      continue;
    }
    pOp->uDone += static_cast<uint32_t>(n);
    if (pOp->uDone == pOp->uLen || !m_bStream) {
      m_listSend.PopFront();
      Complete(pOp, 0, pOp->uDone, listDone);
    }
  }
}

// Worker: the first send that waits for buffer space adds output to the
// registration; when epoll refuses, the waiting sends fail.
void AsyncSocket::FinishRun(AsyncOpList& listDone) {
  if (m_bWritable || m_listSend.IsEmpty() || m_bWatchOutput) return;
  m_bWatchOutput = true;
  if (WatchLocked(EPOLL_CTL_MOD)) return;
  m_bWatchOutput = false;
  while (AsyncOp* pOp = m_listSend.PopFront()) Complete(pOp, ZRT_IOERR_FAILED, 0, listDone);
}

void AsyncSocket::Complete(AsyncOp* pOp, uint32_t uError, uint32_t uBytes, AsyncOpList& listDone) {
  pOp->uError = uError;
  pOp->uBytes = uBytes;
  listDone.PushBack(pOp);
}
