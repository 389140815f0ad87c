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
// The system error of a failed getaddrinfo: errno for EAI_SYSTEM, else the
// resolver's own (negative) code.
inline int ZrtResolverError(int nRet) { return nRet == EAI_SYSTEM ? errno : nRet; }
