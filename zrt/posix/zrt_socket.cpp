// Sockets: creation, options, and blocking I/O with time-outs (over poll).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "AsyncQueue.h"
#include "zrt.h"
#include "zrt_internal.h"
#include "zrt_sockopt.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point DeadlineIn(uint32_t uTimeoutMs) {
  return SteadyClock::now() + std::chrono::milliseconds(uTimeoutMs);
}

// Waits until the socket is ready for the events or the deadline passes.
// Readiness includes errors and hang-ups: the next system call reports them.
int WaitReady(ZRT_SOCKET s, short sEvents, SteadyClock::time_point tDeadline) {
  for (;;) {
    auto tLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - SteadyClock::now());
    int iWaitMs = tLeft.count() <= 0 ? 0 : (tLeft.count() > INT_MAX ? INT_MAX : static_cast<int>(tLeft.count()));
    pollfd stPoll = {s, sEvents, 0};
    int nRet = poll(&stPoll, 1, iWaitMs);
    if (nRet > 0) {
      if (stPoll.revents & POLLNVAL) return ZrtSetError(ZRT_ERR_PARAM, EBADF);
      return ZRT_OK;
    }
    if (nRet == 0) {
      if (iWaitMs == 0) return ZrtSetError(ZRT_ERR_TIMEOUT, ETIMEDOUT);
      continue;  // poll may return a little early; re-check the deadline
    }
    if (errno != EINTR) return ZrtSetError(ZRT_ERR_SYSTEM, errno);
  }
}

// The runtime's code for a failed system call on a socket.
int SocketError(int iErrno) {
  switch (iErrno) {
    case EBADF:
    case ENOTSOCK:
      return ZrtSetError(ZRT_ERR_PARAM, iErrno);
    case EPIPE:
    case ECONNRESET:
      return ZrtSetError(ZRT_ERR_CLOSED, iErrno);
    default:
      return ZrtSetError(ZRT_ERR_SYSTEM, iErrno);
  }
}

socklen_t SockAddrLen(const ZRT_SockAddr* pAddr) { return static_cast<socklen_t>(ZRT_GetAddrLen(pAddr)); }

// Connects a non-blocking socket, waiting for the outcome until the deadline.
int ConnectNonBlocking(ZRT_SOCKET s, const ZRT_SockAddr* pAddr, uint32_t uTimeoutMs) {
  SteadyClock::time_point tDeadline = DeadlineIn(uTimeoutMs);
  if (connect(s, reinterpret_cast<const sockaddr*>(pAddr), SockAddrLen(pAddr)) == 0) return ZRT_OK;
  if (errno != EINPROGRESS && errno != EINTR) return SocketError(errno);
  int nRet = WaitReady(s, POLLOUT, tDeadline);
  if (nRet != ZRT_OK) return nRet;
  int iSoError = 0;
  socklen_t uLen = sizeof(iSoError);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &iSoError, &uLen) != 0) return SocketError(errno);
  return iSoError == 0 ? ZRT_OK : SocketError(iSoError);
}

}  // namespace

int ZrtSetIntOption(ZRT_SOCKET s, int iLevel, int iName, int iValue) {
  if (s < 0) return ZrtSetError(ZRT_ERR_PARAM, EBADF);
  if (setsockopt(s, iLevel, iName, &iValue, sizeof(iValue)) != 0) return SocketError(errno);
  return ZRT_OK;
}

int ZrtSetTimeOption(ZRT_SOCKET s, int iName, uint32_t uMs) {
  timeval stTv;
  stTv.tv_sec = static_cast<time_t>(uMs / 1000);
  stTv.tv_usec = static_cast<suseconds_t>((uMs % 1000) * 1000);
  if (setsockopt(s, SOL_SOCKET, iName, &stTv, sizeof(stTv)) != 0) return SocketError(errno);
  return ZRT_OK;
}

ZRT_SOCKET ZRT_CreateSocket(int iFamily, int iType, int iProtocol) {
  int iSysFamily, iSysType;
  if (ZrtSocketKind(iFamily, iType, &iSysFamily, &iSysType) != ZRT_OK) return ZRT_INVALID_SOCKET;
  int s = socket(iSysFamily, iSysType | SOCK_CLOEXEC, iProtocol);
  if (s < 0) {
    ZrtSetError(ZRT_ERR_SYSTEM, errno);
    return ZRT_INVALID_SOCKET;
  }
  return s;
}

int ZRT_CloseSocket(ZRT_SOCKET s) {
  if (s < 0) return ZrtSetError(ZRT_ERR_PARAM, EBADF);
  // Retire the asynchronous state first, so that no worker touches the number once it is free.
  AsyncQueue::ReleaseSocket(s);
  if (close(s) != 0 && errno != EINTR) return SocketError(errno);
  return ZRT_OK;
}

int ZRT_Bind(ZRT_SOCKET s, const ZRT_SockAddr* pAddr) {
  if (s < 0 || !pAddr || SockAddrLen(pAddr) == 0) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  if (bind(s, reinterpret_cast<const sockaddr*>(pAddr), SockAddrLen(pAddr)) != 0) {
    return errno == EINVAL ? ZrtSetError(ZRT_ERR_STATE, errno) : SocketError(errno);
  }
  return ZRT_OK;
}

int ZRT_ConnectWithTimeOut(ZRT_SOCKET s, const ZRT_SockAddr* pAddr, uint32_t uTimeoutMs) {
  if (s < 0 || !pAddr || SockAddrLen(pAddr) == 0) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  int iFlags = fcntl(s, F_GETFL);
  if (iFlags < 0) return SocketError(errno);
  bool bWasBlocking = (iFlags & O_NONBLOCK) == 0;
  if (bWasBlocking && fcntl(s, F_SETFL, iFlags | O_NONBLOCK) != 0) return SocketError(errno);
  int nRet = ConnectNonBlocking(s, pAddr, uTimeoutMs);
  if (bWasBlocking) {
    int iSavedErrno = static_cast<int>(ZRT_GetSystemLastError());
    fcntl(s, F_SETFL, iFlags);
    if (nRet != ZRT_OK) ZrtSetError(nRet, iSavedErrno);
  }
  return nRet;
}

int ZRT_Sendn(ZRT_SOCKET s, const void* pBuf, uint32_t uLen, uint32_t uTimeoutMs) {
  if (s < 0 || !pBuf || uLen == 0 || uLen > INT_MAX) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  SteadyClock::time_point tDeadline = DeadlineIn(uTimeoutMs);
  const char* pData = static_cast<const char*>(pBuf);
  uint32_t uSent = 0;
  while (uSent < uLen) {
    ssize_t n = send(s, pData + uSent, uLen - uSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      uSent += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int nRet = WaitReady(s, POLLOUT, tDeadline);
      if (nRet != ZRT_OK) return nRet;
      continue;
    }
    return SocketError(n < 0 ? errno : EIO);
  }
  return static_cast<int>(uSent);
}

int ZRT_RecvWithTimeOut(ZRT_SOCKET s, void* pBuf, uint32_t uLen, uint32_t uTimeoutMs) {
  if (s < 0 || !pBuf || uLen == 0 || uLen > INT_MAX) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  SteadyClock::time_point tDeadline = DeadlineIn(uTimeoutMs);
  for (;;) {
    ssize_t n = recv(s, pBuf, uLen, MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketError(errno);
    int nRet = WaitReady(s, POLLIN, tDeadline);
    if (nRet != ZRT_OK) return nRet;
  }
}

int ZRT_SetNonBlock(ZRT_SOCKET s, int bNonBlock) {
  if (s < 0) return ZrtSetError(ZRT_ERR_PARAM, EBADF);
  int iFlags = fcntl(s, F_GETFL);
  if (iFlags < 0) return SocketError(errno);
  int iNew = bNonBlock ? (iFlags | O_NONBLOCK) : (iFlags & ~O_NONBLOCK);
  if (iNew != iFlags && fcntl(s, F_SETFL, iNew) != 0) return SocketError(errno);
  return ZRT_OK;
}

namespace {

// The result of one non-blocking send or receive.
int NonBlockingResult(ssize_t n) {
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ZrtSetError(ZRT_ERR_WOULDBLOCK, errno);
  return SocketError(errno);
}

}  // namespace

int ZRT_SendNB(ZRT_SOCKET s, const void* pBuf, uint32_t uLen) {
  if (s < 0 || (!pBuf && uLen != 0) || uLen > INT_MAX) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  return NonBlockingResult(send(s, pBuf, uLen, MSG_NOSIGNAL));
}

int ZRT_RecvNB(ZRT_SOCKET s, void* pBuf, uint32_t uLen) {
  if (s < 0 || (!pBuf && uLen != 0) || uLen > INT_MAX) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  return NonBlockingResult(recv(s, pBuf, uLen, 0));
}

int ZRT_IsConnectRefused(uint32_t uSystemError) {
  return uSystemError == static_cast<uint32_t>(ECONNREFUSED) ? ZRT_TRUE : ZRT_FALSE;
}

uint32_t ZRT_Htonl(uint32_t v) { return htonl(v); }
uint32_t ZRT_Ntohl(uint32_t v) { return ntohl(v); }
uint16_t ZRT_Htons(uint16_t v) { return htons(v); }
uint16_t ZRT_Ntohs(uint16_t v) { return ntohs(v); }
