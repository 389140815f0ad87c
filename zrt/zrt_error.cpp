// Thread-local record of the last failure.
#include "zrt.h"
#include "zrt_internal.h"

namespace {
thread_local int t_iLastError = ZRT_OK;
thread_local int t_iLastSystemError = 0;
}  // namespace

// Both values are replaced together, so passing 0 as sysErr also clears the system error left by
// an earlier failure on this thread.
int ZrtSetError(int zrtErr, int sysErr) {
  t_iLastError = zrtErr;
  t_iLastSystemError = sysErr;
  return zrtErr;
}

uint32_t ZRT_GetLastError(void) { return static_cast<uint32_t>(t_iLastError); }

uint32_t ZRT_GetSystemLastError(void) { return static_cast<uint32_t>(t_iLastSystemError); }
