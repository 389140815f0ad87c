#include "WakeUp.h"

#include <errno.h>

#include <vector>

#include "zrt_internal.h"

namespace {

// A select set of any size: Winsock's fd_set is a count followed by that
// many sockets, and select reads only as many as the count says.
class SocketSet {
 public:
  explicit SocketSet(uint32_t uCapacity) : m_vecSlots(static_cast<size_t>(uCapacity) + 1, 0) {}
  void Add(SOCKET s) {
    u_int& uCount = Count();
    m_vecSlots[++uCount] = s;
  }
  bool IsEmpty() { return Count() == 0; }
  // After select: only the ready sockets are left.
  bool Contains(SOCKET s) {
    for (u_int i = 1; i <= Count(); ++i) {
      if (m_vecSlots[i] == s) return true;
    }
    return false;
  }
  fd_set* Get() { return IsEmpty() ? nullptr : reinterpret_cast<fd_set*>(m_vecSlots.data()); }

 private:
  u_int& Count() { return *reinterpret_cast<u_int*>(m_vecSlots.data()); }
  std::vector<SOCKET> m_vecSlots;  // [0]: the count (fd_set's layout), then the sockets
};

bool IsOpenSocket(SOCKET s) {
  int iType = 0;
  int iLen = sizeof(iType);
  return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&iType), &iLen) == 0;
}

void ClearReady(ZRT_WaitSocket* pSockets, uint32_t uCount) {
  for (uint32_t i = 0; i < uCount; ++i) pSockets[i].uReady = 0;
}

}  // namespace

WakeUp::~WakeUp() {
  if (m_s != INVALID_SOCKET) closesocket(m_s);
}

int WakeUp::Open() {
  ZRT_Init();
  m_s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (m_s == INVALID_SOCKET) return ZrtSetError(ZRT_ERR_SYSTEM, WSAGetLastError());
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int iLen = sizeof(stAddr);
  u_long ulNonBlocking = 1;
  if (bind(m_s, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
      getsockname(m_s, reinterpret_cast<sockaddr*>(&stAddr), &iLen) != 0 ||
      connect(m_s, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
      ioctlsocket(m_s, FIONBIO, &ulNonBlocking) != 0) {
    return ZrtSetError(ZRT_ERR_SYSTEM, WSAGetLastError());
  }
  return ZRT_OK;
}

void WakeUp::Signal() {
  char cOne = 1;
  send(m_s, &cOne, 1, 0);  // a full buffer holds signals enough
}

void WakeUp::Drain() {
  char aBuf[64];
  while (recv(m_s, aBuf, sizeof(aBuf), 0) > 0) {
  }
}

// The wake-up's socket joins the read set; a hang-up or an error shows in
// the read set (and a failed connect in the exception set, reported as
// writable too, as poll reports an error).
int WakeUp::Wait(ZRT_WaitSocket* pSockets, uint32_t uCount, int64_t llTimeoutUs) {
  SocketSet setRead(uCount + 1);
  SocketSet setWrite(uCount);
  SocketSet setExcept(uCount);
  for (uint32_t i = 0; i < uCount; ++i) {
    const uint32_t uEvents = pSockets[i].uEvents;
    if ((uEvents & ZRT_WAIT_READ) != 0) setRead.Add(pSockets[i].s);
    if ((uEvents & ZRT_WAIT_WRITE) != 0) setWrite.Add(pSockets[i].s);
    if ((uEvents & (ZRT_WAIT_EXCEPT | ZRT_WAIT_WRITE)) != 0) setExcept.Add(pSockets[i].s);
  }
  setRead.Add(m_s);
  timeval stWait;
  timeval* pWait = nullptr;
  if (llTimeoutUs >= 0) {
    stWait.tv_sec = static_cast<long>(llTimeoutUs / 1000000);
    stWait.tv_usec = static_cast<long>(llTimeoutUs % 1000000);
    pWait = &stWait;
  }
  if (select(0, setRead.Get(), setWrite.Get(), setExcept.Get(), pWait) == SOCKET_ERROR) {
    const int iErr = WSAGetLastError();
    if (iErr == WSAENOTSOCK) return WaitAroundClosed(pSockets, uCount);
    ClearReady(pSockets, uCount);
    return ZrtSetError(ZRT_ERR_SYSTEM, iErr);
  }
  for (uint32_t i = 0; i < uCount; ++i) {
    uint32_t uReady = 0;
    if (setRead.Contains(pSockets[i].s)) uReady |= ZRT_WAIT_READ;
    if (setWrite.Contains(pSockets[i].s)) uReady |= ZRT_WAIT_WRITE;
    if (setExcept.Contains(pSockets[i].s)) uReady |= ZRT_WAIT_EXCEPT | ZRT_WAIT_WRITE;
    pSockets[i].uReady = uReady & pSockets[i].uEvents;
  }
  if (!setRead.Contains(m_s)) return 0;
  Drain();
  return ZRT_WAKE_SIGNALLED;
}

// select refuses a set with a socket that is not open. Such a socket shows
// every condition waited for, so that its owner sees the failure; the open
// ones are looked at without waiting, since something is ready already.
int WakeUp::WaitAroundClosed(ZRT_WaitSocket* pSockets, uint32_t uCount) {
  std::vector<ZRT_WaitSocket> vecOpen;
  std::vector<uint32_t> vecPlace;
  bool bAnyClosed = false;
  for (uint32_t i = 0; i < uCount; ++i) {
    if (IsOpenSocket(pSockets[i].s)) {
      vecOpen.push_back(pSockets[i]);
      vecPlace.push_back(i);
      pSockets[i].uReady = 0;
    } else {
      pSockets[i].uReady = pSockets[i].uEvents;
      bAnyClosed = true;
    }
  }
  if (!bAnyClosed) {  // the closed one was reused meanwhile
    ClearReady(pSockets, uCount);
    return ZrtSetError(ZRT_ERR_SYSTEM, WSAENOTSOCK);
  }
  const int nRet = Wait(vecOpen.data(), static_cast<uint32_t>(vecOpen.size()), 0);
  for (size_t i = 0; i < vecOpen.size(); ++i) pSockets[vecPlace[i]].uReady = vecOpen[i].uReady;
  return nRet < 0 ? 0 : nRet;
}
