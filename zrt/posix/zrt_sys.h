// The system's socket headers and error conventions on POSIX, for the
// runtime's portable files.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "zrt.h"

// Nothing to start on POSIX.
inline int ZrtEnsureStarted() { return ZRT_OK; }
// The error of the socket call that just failed.
inline int ZrtSocketErrno() { return errno; }
// A value that can name no socket.
inline bool ZrtIsBadSocket(ZRT_SOCKET s) { return s < 0; }
// The system errors for a value that names no socket, for a socket of a
// type the call does not take and for an address family it does not know.
inline int ZrtBadSocketErrno() { return EBADF; }
inline int ZrtWrongTypeErrno() { return EPROTOTYPE; }
inline int ZrtNoFamilyErrno() { return EAFNOSUPPORT; }
// The socket's SO_TYPE; 0 or -1 with ZrtSocketErrno().
inline int ZrtGetSocketType(ZRT_SOCKET s, int& iType) {
  socklen_t uLen = sizeof(iType);
  return getsockopt(s, SOL_SOCKET, SO_TYPE, &iType, &uLen);
}
// The system error of a failed getaddrinfo: errno for EAI_SYSTEM, else the
// resolver's own (negative) code.
inline int ZrtResolverError(int nRet) { return nRet == EAI_SYSTEM ? errno : nRet; }
