// Socket options: buffer sizes, address reuse and blocking time-outs.
#include "zrt.h"  // first: the Windows headers in their order

#include <errno.h>
#include <limits.h>

#include "zrt_internal.h"
#include "zrt_sockopt.h"
#include "zrt_sys.h"

// A size of 0 leaves that buffer as it is.
int ZRT_SetBuffSize(ZRT_SOCKET s, uint32_t uSendSize, uint32_t uRecvSize) {
  if (ZrtIsBadSocket(s) || uSendSize > INT_MAX || uRecvSize > INT_MAX) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  if (uSendSize != 0) {
    int nRet = ZrtSetIntOption(s, SOL_SOCKET, SO_SNDBUF, static_cast<int>(uSendSize));
    if (nRet != ZRT_OK) return nRet;
  }
  if (uRecvSize != 0) return ZrtSetIntOption(s, SOL_SOCKET, SO_RCVBUF, static_cast<int>(uRecvSize));
  return ZRT_OK;
}

int ZRT_SetReuseAddr(ZRT_SOCKET s, int bReuse) { return ZrtSetIntOption(s, SOL_SOCKET, SO_REUSEADDR, bReuse ? 1 : 0); }

// A time-out of 0 means blocking calls wait without limit.
int ZRT_SetTimeOut(ZRT_SOCKET s, uint32_t uSendMs, uint32_t uRecvMs) {
  if (ZrtIsBadSocket(s)) return ZrtSetError(ZRT_ERR_PARAM, ZrtBadSocketErrno());
  int nRet = ZrtSetTimeOption(s, SO_SNDTIMEO, uSendMs);
  if (nRet != ZRT_OK) return nRet;
  return ZrtSetTimeOption(s, SO_RCVTIMEO, uRecvMs);
}
