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
// The system error of a failed getaddrinfo: a WSA error code.
inline int ZrtResolverError(int nRet) { return nRet; }
