// The few system calls the tests make beside the runtime, in their POSIX and
// Windows forms: raw sockets for the far end and waits on them, error numbers,
// the loopback interface and the environment. The BSD socket calls that both
// systems share (socket, bind, listen, connect, send, recv, getsockname...)
// are used as they are, with buffers passed as char pointers.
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
// Windows answers a connect to a full accept queue with a reset, and under
// wine such a connect blocks in the system call: no peer leaves connects hanging.
const bool kFullAcceptQueueLeavesConnectsHanging = false;
// Under wine a datagram from any loopback address arrives from 127.0.0.1.
const bool kLoopbackSendersKeepTheirAddress = false;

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

// True when the socket has something to read (or an error, or a connection to
// accept) within the wait; WaitWritableFor when it may send (or failed).
inline bool WaitReadableFor(ZRT_SOCKET s, int iTimeoutMs) {
  WSAPOLLFD stPoll = {s, POLLRDNORM, 0};
  return WSAPoll(&stPoll, 1, iTimeoutMs) == 1;
}
inline bool WaitWritableFor(ZRT_SOCKET s, int iTimeoutMs) {
  WSAPOLLFD stPoll = {s, POLLWRNORM, 0};
  return WSAPoll(&stPoll, 1, iTimeoutMs) == 1;
}

// Flags of send and socket: Windows has no SIGPIPE, and its sockets are not
// inherited by the programs a test starts.
const int kSendNoSignal = 0;
const int kSocketCloseOnExec = 0;
// The error number of the calling thread's last failed socket call, and the
// one of a non-blocking connect under way.
inline uint32_t LastSocketError() { return static_cast<uint32_t>(WSAGetLastError()); }
const uint32_t kErrConnectInProgress = WSAEWOULDBLOCK;

// True when the socket was closed (its handle no longer names a socket).
inline bool IsClosedSocket(ZRT_SOCKET s) {
  int iType = 0;
  int iLen = sizeof(iType);
  return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&iType), &iLen) != 0 &&
         WSAGetLastError() == WSAENOTSOCK;
}

// The name of the interface of the loopback type, as if_nametoindex takes it.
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

// The file name of a shared library built from the stem, as the build names it.
inline std::string SharedLibraryFileName(const std::string& strStem) { return strStem + ".dll"; }

inline int setenv(const char* pszName, const char* pszValue, int) { return _putenv_s(pszName, pszValue); }
inline int unsetenv(const char* pszName) { return _putenv_s(pszName, ""); }

#else

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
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
const bool kFullAcceptQueueLeavesConnectsHanging = true;
const bool kLoopbackSendersKeepTheirAddress = true;

inline int MakeSocketPair(int iType, ZRT_SOCKET aOut[2]) { return socketpair(AF_UNIX, iType | SOCK_CLOEXEC, 0, aOut); }

inline ZRT_SOCKET ClosedSocketNumber() {
  int iFd = dup(0);
  close(iFd);
  return iFd;
}

inline bool WaitReadableFor(ZRT_SOCKET s, int iTimeoutMs) {
  pollfd stPoll = {s, POLLIN, 0};
  return poll(&stPoll, 1, iTimeoutMs) == 1;
}
inline bool WaitWritableFor(ZRT_SOCKET s, int iTimeoutMs) {
  pollfd stPoll = {s, POLLOUT, 0};
  return poll(&stPoll, 1, iTimeoutMs) == 1;
}

const int kSendNoSignal = MSG_NOSIGNAL;
const int kSocketCloseOnExec = SOCK_CLOEXEC;
inline uint32_t LastSocketError() { return static_cast<uint32_t>(errno); }
const uint32_t kErrConnectInProgress = EINPROGRESS;

inline bool IsClosedSocket(ZRT_SOCKET s) {
  errno = 0;
  return fcntl(s, F_GETFD) == -1 && errno == EBADF;
}

inline std::string LoopbackInterfaceName() { return "lo"; }

inline std::string SharedLibraryFileName(const std::string& strStem) { return "lib" + strStem + ".so"; }

#endif

inline bool WaitReadable(ZRT_SOCKET s) { return WaitReadableFor(s, 5000); }

// A raw socket (the type may carry kSocketCloseOnExec); the runtime starts the
// system's sockets first where they need it.
inline ZRT_SOCKET OpenRawSocket(int iFamily, int iType) {
  ZRT_Init();
  return socket(iFamily, iType, 0);
}
