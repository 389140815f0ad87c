// Start-up (Winsock 2, once per process) and the system's error number.
#include "zrt.h"  // first: the Windows headers in their order

#include <mutex>

#include "zrt_internal.h"

namespace {

int StartWinsock() {
  WSADATA stData;
  return WSAStartup(MAKEWORD(2, 2), &stData);
}

}  // namespace

// Every call after the first reports the first one's outcome.
int ZRT_Init(void) {
  static const int s_nStartup = StartWinsock();
  return s_nStartup == 0 ? ZRT_OK : ZrtSetError(ZRT_ERR_SYSTEM, s_nStartup);
}

uint32_t ZRT_GetOsLastError(void) { return static_cast<uint32_t>(GetLastError()); }
