// The few system calls the runtime's tests make beside the runtime, in their
// POSIX and Windows forms: raw sockets for the far end and a wait to read,
// error numbers, the loopback interface and the environment.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "zrt.h"

#ifdef _WIN32

#include <iphlpapi.h>
#include <netioapi.h>

#include <string>

inline void CloseRawSocket(ZRT_SOCKET s) { closesocket(s); }
inline ZRT_SOCKET AcceptRawSocket(ZRT_SOCKET sListener) { return accept(sListener, nullptr, nullptr); }
inline int ShutdownSending(ZRT_SOCKET s) { return shutdown(s, SD_SEND); }
inline int ShutdownBoth(ZRT_SOCKET s) { return shutdown(s, SD_BOTH); }
// Windows cannot give a socket a chosen number: the new one keeps its own
// (freed handles are mostly handed out again at once, so most rounds reuse).
inline ZRT_SOCKET MoveSocketNumber(ZRT_SOCKET sNew, ZRT_SOCKET /*sOld*/) { return sNew; }
// A handle that is no socket.
inline ZRT_SOCKET OpenNonSocket() { return reinterpret_cast<ZRT_SOCKET>(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }
inline void CloseNonSocket(ZRT_SOCKET h) { CloseHandle(reinterpret_cast<HANDLE>(h)); }
const uint32_t kErrConnRefused = WSAECONNREFUSED;
const uint32_t kErrTimedOut = WSAETIMEDOUT;
const uint32_t kErrWouldBlock = WSAEWOULDBLOCK;
// A socket stays tied to the first queue it was bound to.
const bool kSocketsChangeQueues = false;

// A connected pair over loopback (Windows has no socketpair).
inline int MakeSocketPair(int iType, ZRT_SOCKET aOut[2]) {
  aOut[0] = aOut[1] = ZRT_INVALID_SOCKET;
  const int iZrtType = iType == SOCK_STREAM ? ZRT_SOCK_STREAM : ZRT_SOCK_DGRAM;
  ZRT_SockAddr stAddr;
  ZRT_MakeAddrByString(ZRT_AF_INET, "127.0.0.1", 0, &stAddr);
  ZRT_SOCKET sFirst = ZRT_CreateSocket(ZRT_AF_INET, iZrtType, 0);
  ZRT_Bind(sFirst, &stAddr);
  ZRT_GetAddrBySockFd(sFirst, &stAddr, nullptr);
  ZRT_SOCKET sSecond = ZRT_CreateSocket(ZRT_AF_INET, iZrtType, 0);
  if (iType == SOCK_STREAM) {
    listen(sFirst, 1);
    ZRT_ConnectWithTimeOut(sSecond, &stAddr, 5000);
    aOut[0] = accept(sFirst, nullptr, nullptr);
    closesocket(sFirst);
  } else {
    ZRT_SockAddr stSecond;
    ZRT_MakeAddrByString(ZRT_AF_INET, "127.0.0.1", 0, &stSecond);
    ZRT_Bind(sSecond, &stSecond);
    ZRT_GetAddrBySockFd(sSecond, &stSecond, nullptr);
    connect(sFirst, reinterpret_cast<const sockaddr*>(&stSecond), sizeof(sockaddr_in));
    connect(sSecond, reinterpret_cast<const sockaddr*>(&stAddr), sizeof(sockaddr_in));
    aOut[0] = sFirst;
  }
  aOut[1] = sSecond;
  return aOut[0] != ZRT_INVALID_SOCKET ? 0 : -1;
}

// The socket number of a socket just closed.
inline ZRT_SOCKET ClosedSocketNumber() {
  ZRT_Init();
  ZRT_SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  closesocket(s);
  return s;
}

// The name of the interface of the loopback type, as if_nametoindex takes it.
// True when the socket has something to read (or an error) within 5 s.
inline bool WaitReadable(ZRT_SOCKET s) {
  WSAPOLLFD stPoll = {s, POLLRDNORM, 0};
  return WSAPoll(&stPoll, 1, 5000) == 1;
}

inline std::string LoopbackInterfaceName() {
  ULONG uSize = 64 * 1024;
  std::string strBuf(uSize, '\0');
  IP_ADAPTER_ADDRESSES* pList = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(&strBuf[0]);
  if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, pList, &uSize) != NO_ERROR) return "";
  for (IP_ADAPTER_ADDRESSES* p = pList; p; p = p->Next) {
    char szName[256];
    if (p->IfType == IF_TYPE_SOFTWARE_LOOPBACK && ConvertInterfaceLuidToNameA(&p->Luid, szName, sizeof(szName)) == 0) {
      return szName;
    }
  }
  return "";
}

inline int setenv(const char* pszName, const char* pszValue, int) { return _putenv_s(pszName, pszValue); }
inline int unsetenv(const char* pszName) { return _putenv_s(pszName, ""); }

#else

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

inline void CloseRawSocket(ZRT_SOCKET s) { close(s); }
inline ZRT_SOCKET AcceptRawSocket(ZRT_SOCKET sListener) { return accept4(sListener, nullptr, nullptr, SOCK_CLOEXEC); }
inline int ShutdownSending(ZRT_SOCKET s) { return shutdown(s, SHUT_WR); }
inline int ShutdownBoth(ZRT_SOCKET s) { return shutdown(s, SHUT_RDWR); }
// Gives the socket sNew the number sOld (closed before), and returns it.
inline ZRT_SOCKET MoveSocketNumber(ZRT_SOCKET sNew, ZRT_SOCKET sOld) {
  if (dup2(sNew, sOld) != sOld) return sNew;
  close(sNew);
  return sOld;
}
// A descriptor that is no socket.
inline ZRT_SOCKET OpenNonSocket() {
  int aPipe[2] = {-1, -1};
  if (pipe(aPipe) != 0) return -1;
  close(aPipe[1]);
  return aPipe[0];
}
inline void CloseNonSocket(ZRT_SOCKET iFd) { close(iFd); }
const uint32_t kErrConnRefused = ECONNREFUSED;
const uint32_t kErrTimedOut = ETIMEDOUT;
const uint32_t kErrWouldBlock = EAGAIN;
const bool kSocketsChangeQueues = true;

inline int MakeSocketPair(int iType, ZRT_SOCKET aOut[2]) { return socketpair(AF_UNIX, iType | SOCK_CLOEXEC, 0, aOut); }

inline ZRT_SOCKET ClosedSocketNumber() {
  int iFd = dup(0);
  close(iFd);
  return iFd;
}

inline bool WaitReadable(ZRT_SOCKET s) {
  pollfd stPoll = {s, POLLIN, 0};
  return poll(&stPoll, 1, 5000) == 1;
}

inline std::string LoopbackInterfaceName() { return "lo"; }

#endif
