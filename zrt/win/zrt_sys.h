// The system's socket headers and error conventions on Windows, for the
// runtime's portable files.
#pragma once

#include <errno.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "zrt.h"

// Starts Winsock when the host has not called ZRT_Init yet.
inline int ZrtEnsureStarted() { return ZRT_Init(); }
// The error of the socket call that just failed.
inline int ZrtSocketErrno() { return WSAGetLastError(); }
// A value that can name no socket.
inline bool ZrtIsBadSocket(ZRT_SOCKET s) { return s == INVALID_SOCKET; }
// The system errors for a value that names no socket, for a socket of a
// type the call does not take and for an address family it does not know.
inline int ZrtBadSocketErrno() { return WSAENOTSOCK; }
inline int ZrtWrongTypeErrno() { return WSAEPROTOTYPE; }
inline int ZrtNoFamilyErrno() { return WSAEAFNOSUPPORT; }
// The socket's SO_TYPE; 0 or -1 with ZrtSocketErrno().
inline int ZrtGetSocketType(ZRT_SOCKET s, int& iType) {
  int iLen = sizeof(iType);
  return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&iType), &iLen);
}
// The system error of a failed getaddrinfo: a WSA error code.
inline int ZrtResolverError(int nRet) { return nRet; }
