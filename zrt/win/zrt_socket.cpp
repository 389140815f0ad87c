// Sockets over Winsock 2: creation, options, and blocking I/O with time-outs
// (over select). Windows cannot tell a socket's blocking mode: the runtime
// remembers the sockets it made non-blocking, and the timed calls switch a
// blocking socket to non-blocking for their own duration.
#include "zrt.h"  // first: the Windows headers in their order

#include <errno.h>
#include <limits.h>

#include <chrono>
#include <mutex>
#include <unordered_set>

#include "AsyncQueue.h"
#include "zrt_internal.h"
#include "zrt_sockopt.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point DeadlineIn(uint32_t uTimeoutMs) {
  return SteadyClock::now() + std::chrono::milliseconds(uTimeoutMs);
}

// The sockets put in non-blocking mode through this runtime.
class NonBlockingSet {
 public:
  static NonBlockingSet& Instance() {
    static NonBlockingSet* s_pSet = new NonBlockingSet();  // never destroyed
    return *s_pSet;
  }
  bool Contains(SOCKET s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_setSockets.count(s) != 0;
  }
  void Set(SOCKET s, bool bNonBlocking) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bNonBlocking) {
      m_setSockets.insert(s);
    } else {
      m_setSockets.erase(s);
    }
  }

 private:
  std::mutex m_mutex;
  std::unordered_set<SOCKET> m_setSockets;
};

// The runtime's code for a failed call on a socket.
int SocketError(int iErr) {
  switch (iErr) {
    case WSAENOTSOCK:
    case WSAEBADF:
      return ZrtSetError(ZRT_ERR_PARAM, iErr);
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
      return ZrtSetError(ZRT_ERR_CLOSED, iErr);
    default:
      return ZrtSetError(ZRT_ERR_SYSTEM, iErr);
  }
}

int LastSocketError() { return SocketError(WSAGetLastError()); }

int SetBlockingMode(SOCKET s, bool bNonBlocking) {
  u_long ulMode = bNonBlocking ? 1 : 0;
  return ioctlsocket(s, FIONBIO, &ulMode) == 0 ? ZRT_OK : LastSocketError();
}

// Non-blocking mode for one timed call, restored at the end when the socket
// was blocking.
class NonBlockingScope {
 public:
  explicit NonBlockingScope(SOCKET s) : m_s(s), m_bWasBlocking(!NonBlockingSet::Instance().Contains(s)) {}
  ~NonBlockingScope() {
    if (m_bWasBlocking && m_bSwitched) {
      const uint32_t uZrt = ZRT_GetLastError();
      const uint32_t uSys = ZRT_GetSystemLastError();
      SetBlockingMode(m_s, false);
      ZrtSetError(static_cast<int>(uZrt), static_cast<int>(uSys));
    }
  }
  NonBlockingScope(const NonBlockingScope&) = delete;
  NonBlockingScope& operator=(const NonBlockingScope&) = delete;
  int Enter() {
    if (!m_bWasBlocking) return ZRT_OK;
    int nRet = SetBlockingMode(m_s, true);
    m_bSwitched = nRet == ZRT_OK;
    return nRet;
  }

 private:
  SOCKET m_s;
  bool m_bWasBlocking;
  bool m_bSwitched = false;
};

enum WaitKind { kWaitRead, kWaitWrite };

// Waits until the socket is ready or the deadline passes. Readiness includes
// errors (a failed connect shows in the exception set): the next call reports them.
int WaitReady(SOCKET s, WaitKind eKind, SteadyClock::time_point tDeadline) {
  for (;;) {
    auto tLeft = std::chrono::duration_cast<std::chrono::microseconds>(tDeadline - SteadyClock::now());
    long long llLeft = tLeft.count() < 0 ? 0 : tLeft.count();
    fd_set stMain;
    fd_set stExcept;
    FD_ZERO(&stMain);
    FD_ZERO(&stExcept);
    FD_SET(s, &stMain);
    FD_SET(s, &stExcept);
    timeval stWait;
    stWait.tv_sec = static_cast<long>(llLeft / 1000000);
    stWait.tv_usec = static_cast<long>(llLeft % 1000000);
    int nRet = eKind == kWaitRead ? select(0, &stMain, nullptr, &stExcept, &stWait)
                                  : select(0, nullptr, &stMain, &stExcept, &stWait);
    if (nRet > 0) return ZRT_OK;
    if (nRet < 0) return LastSocketError();
    if (llLeft == 0) return ZrtSetError(ZRT_ERR_TIMEOUT, WSAETIMEDOUT);
  }
}

int AddrLen(const ZRT_SockAddr* pAddr) { return static_cast<int>(ZRT_GetAddrLen(pAddr)); }

// Connects a non-blocking socket, waiting for the outcome until the deadline.
int ConnectNonBlocking(SOCKET s, const ZRT_SockAddr* pAddr, uint32_t uTimeoutMs) {
  SteadyClock::time_point tDeadline = DeadlineIn(uTimeoutMs);
  if (connect(s, reinterpret_cast<const sockaddr*>(pAddr), AddrLen(pAddr)) == 0) return ZRT_OK;
  int iErr = WSAGetLastError();
  if (iErr != WSAEWOULDBLOCK && iErr != WSAEINPROGRESS) return SocketError(iErr);
  int nRet = WaitReady(s, kWaitWrite, tDeadline);
  if (nRet != ZRT_OK) return nRet;
  int iSoError = 0;
  int iLen = sizeof(iSoError);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&iSoError), &iLen) != 0) return LastSocketError();
  return iSoError == 0 ? ZRT_OK : SocketError(iSoError);
}

}  // namespace

int ZrtSetIntOption(ZRT_SOCKET s, int iLevel, int iName, int iValue) {
  if (s == ZRT_INVALID_SOCKET) return ZrtSetError(ZRT_ERR_PARAM, WSAENOTSOCK);
  if (setsockopt(s, iLevel, iName, reinterpret_cast<const char*>(&iValue), sizeof(iValue)) != 0) {
    return LastSocketError();
  }
  return ZRT_OK;
}

// Winsock's send and receive time-outs are milliseconds in a DWORD.
int ZrtSetTimeOption(ZRT_SOCKET s, int iName, uint32_t uMs) {
  DWORD uValue = uMs;
  if (setsockopt(s, SOL_SOCKET, iName, reinterpret_cast<const char*>(&uValue), sizeof(uValue)) != 0) {
    return LastSocketError();
  }
  return ZRT_OK;
}

ZRT_SOCKET ZRT_CreateSocket(int iFamily, int iType, int iProtocol) {
  if (ZRT_Init() != ZRT_OK) return ZRT_INVALID_SOCKET;
  int iSysFamily, iSysType;
  if (ZrtSocketKind(iFamily, iType, &iSysFamily, &iSysType) != ZRT_OK) return ZRT_INVALID_SOCKET;
  // Overlapped, so that a completion queue can take it; not inherited by child processes.
  SOCKET s = WSASocketW(iSysFamily, iSysType, iProtocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    ZrtSetError(ZRT_ERR_SYSTEM, WSAGetLastError());
    return ZRT_INVALID_SOCKET;
  }
  return s;
}

int ZRT_CloseSocket(ZRT_SOCKET s) {
  if (s == ZRT_INVALID_SOCKET) return ZrtSetError(ZRT_ERR_PARAM, WSAENOTSOCK);
  // Retire the asynchronous state first, so that no worker touches the socket once it is free.
  AsyncQueue::ReleaseSocket(s);
  NonBlockingSet::Instance().Set(s, false);
  if (closesocket(s) != 0) return LastSocketError();
  return ZRT_OK;
}

int ZRT_Bind(ZRT_SOCKET s, const ZRT_SockAddr* pAddr) {
  if (s == ZRT_INVALID_SOCKET || !pAddr || AddrLen(pAddr) == 0) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  if (bind(s, reinterpret_cast<const sockaddr*>(pAddr), AddrLen(pAddr)) != 0) {
    int iErr = WSAGetLastError();
    return iErr == WSAEINVAL ? ZrtSetError(ZRT_ERR_STATE, iErr) : SocketError(iErr);
  }
  return ZRT_OK;
}

int ZRT_ConnectWithTimeOut(ZRT_SOCKET s, const ZRT_SockAddr* pAddr, uint32_t uTimeoutMs) {
  if (s == ZRT_INVALID_SOCKET || !pAddr || AddrLen(pAddr) == 0) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  NonBlockingScope scope(s);
  int nRet = scope.Enter();
  if (nRet != ZRT_OK) return nRet;
  return ConnectNonBlocking(s, pAddr, uTimeoutMs);
}

int ZRT_Sendn(ZRT_SOCKET s, const void* pBuf, uint32_t uLen, uint32_t uTimeoutMs) {
  if (s == ZRT_INVALID_SOCKET || !pBuf || uLen == 0 || uLen > INT_MAX) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  SteadyClock::time_point tDeadline = DeadlineIn(uTimeoutMs);
  NonBlockingScope scope(s);
  int nRet = scope.Enter();
  if (nRet != ZRT_OK) return nRet;
  const char* pData = static_cast<const char*>(pBuf);
  uint32_t uSent = 0;
  while (uSent < uLen) {
    int n = send(s, pData + uSent, static_cast<int>(uLen - uSent), 0);
    if (n > 0) {
      uSent += static_cast<uint32_t>(n);
      continue;
    }
    int iErr = n < 0 ? WSAGetLastError() : WSAECONNRESET;
    if (iErr != WSAEWOULDBLOCK) return SocketError(iErr);
    nRet = WaitReady(s, kWaitWrite, tDeadline);
    if (nRet != ZRT_OK) return nRet;
  }
  return static_cast<int>(uSent);
}

int ZRT_RecvWithTimeOut(ZRT_SOCKET s, void* pBuf, uint32_t uLen, uint32_t uTimeoutMs) {
  if (s == ZRT_INVALID_SOCKET || !pBuf || uLen == 0 || uLen > INT_MAX) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  SteadyClock::time_point tDeadline = DeadlineIn(uTimeoutMs);
  NonBlockingScope scope(s);
  int nRet = scope.Enter();
  if (nRet != ZRT_OK) return nRet;
  for (;;) {
    int n = recv(s, static_cast<char*>(pBuf), static_cast<int>(uLen), 0);
    if (n >= 0) return n;
    int iErr = WSAGetLastError();
    if (iErr != WSAEWOULDBLOCK) return SocketError(iErr);
    nRet = WaitReady(s, kWaitRead, tDeadline);
    if (nRet != ZRT_OK) return nRet;
  }
}

int ZRT_SetNonBlock(ZRT_SOCKET s, int bNonBlock) {
  if (s == ZRT_INVALID_SOCKET) return ZrtSetError(ZRT_ERR_PARAM, WSAENOTSOCK);
  int nRet = SetBlockingMode(s, bNonBlock != 0);
  if (nRet == ZRT_OK) NonBlockingSet::Instance().Set(s, bNonBlock != 0);
  return nRet;
}

namespace {

// The result of one non-blocking send or receive.
int NonBlockingResult(int n) {
  if (n >= 0) return n;
  const int iErr = WSAGetLastError();
  if (iErr == WSAEWOULDBLOCK || iErr == WSAEINTR) return ZrtSetError(ZRT_ERR_WOULDBLOCK, iErr);
  return SocketError(iErr);
}

}  // namespace

int ZRT_SendNB(ZRT_SOCKET s, const void* pBuf, uint32_t uLen) {
  if (s == ZRT_INVALID_SOCKET || (!pBuf && uLen != 0) || uLen > INT_MAX) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  return NonBlockingResult(send(s, static_cast<const char*>(pBuf), static_cast<int>(uLen), 0));
}

int ZRT_RecvNB(ZRT_SOCKET s, void* pBuf, uint32_t uLen) {
  if (s == ZRT_INVALID_SOCKET || (!pBuf && uLen != 0) || uLen > INT_MAX) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  return NonBlockingResult(recv(s, static_cast<char*>(pBuf), static_cast<int>(uLen), 0));
}

int ZRT_IsConnectRefused(uint32_t uSystemError) {
  return uSystemError == static_cast<uint32_t>(WSAECONNREFUSED) ? ZRT_TRUE : ZRT_FALSE;
}

uint32_t ZRT_Htonl(uint32_t v) { return htonl(v); }
uint32_t ZRT_Ntohl(uint32_t v) { return ntohl(v); }
uint16_t ZRT_Htons(uint16_t v) { return htons(v); }
uint16_t ZRT_Ntohs(uint16_t v) { return ntohs(v); }
