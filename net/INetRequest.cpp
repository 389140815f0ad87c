/*
 * Opens a stream connection to a host and carries blocking and queued sends and receives over it.
 * Connect resolves the host, walks the addresses on a local socket and installs that socket as the
 * request's own only once it is connected. One mutex guards the socket, the registry id and the
 * binding flags, and it is not held while a connect, a blocking transfer or a log call runs. The
 * queued forms all go through Post, which needs a registry id, a queue and a connected socket.
 * Error details are copied into plain records under the lock, then logged and reported after it is
 * released.
 */
#include "net/INetRequest.h"

#include <stdio.h>
#include <string.h>

#include "core/StreamConnInfo.h"
#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "vqc.h"

namespace {

const char* const kTag = "VQC";
// The same size StreamConnInfo uses for its address texts, which are filled from buffers of this
// length.
const uint32_t kAddrTextLen = StreamConnInfo::kAddrTextSize;

// A lookup may list other socket types or families; WalkAddresses skips those without spending its
// socket on them.
bool IsStreamEntry(const ZRT_AddrInfo* pEntry) {
  return pEntry->iSockType == ZRT_SOCK_STREAM &&
         (pEntry->iFamily == ZRT_AF_INET || pEntry->iFamily == ZRT_AF_INET6);
}

}  // namespace

// Logs the failure at level 5, then reports it with the handle id in front.
#define NET_REPORT(code, fmt, ...)                                          \
  do {                                                                      \
    VQC_LOG(5, kTag, fmt, ##__VA_ARGS__);                                   \
    VQC_REPORT(Reporter(), (code), "[id:%d]" fmt, StreamId(), ##__VA_ARGS__); \
  } while (0)

// What a post did under the lock, logged and reported after it.
struct INetRequest::PostOutcome {
  // kNone only says that no argument or state check failed. The bind or the post may still have
  // gone wrong, which the fields below tell.
  enum Refusal { kNone, kNoManageId, kNoSocket, kNullSendBuffer, kNullRecvArgument };
  Refusal eRefusal = kNone;
  ZRT_SOCKET iSock = ZRT_INVALID_SOCKET;
  // Tried without bound means the bind failed; not tried means this operation needed no bind.
  // stBindError is filled only in the failed case.
  bool bBindTried = false;
  bool bBound = false;
  RuntimeError stBindError = {0, 0, 0};
  // Still false with no refusal set means that the bind failed and nothing was posted; ReportPost
  // relies on this to return VQC_ERR_IO.
  bool bPostTried = false;
  RuntimeError stPostError = {0, 0, 0};
};

// The id starts at -1, so posts are refused until SetManageId gives a valid one. The pending flag
// starts set, so the first Ext post may bind.
INetRequest::INetRequest(VQStream* pStream, ZRT_HANDLE hAsyncIO)
    : m_iSockFd(ZRT_INVALID_SOCKET),
      m_bBindPending(1),
      m_iAf(ZRT_AF_INET),
      m_hAsyncIO(hAsyncIO),
      m_bBound(0),
      m_pStream(pStream),
      m_nManageId(-1) {}

INetRequest::~INetRequest() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_iSockFd != ZRT_INVALID_SOCKET) {
    ZRT_CloseSocket(m_iSockFd);
    m_iSockFd = ZRT_INVALID_SOCKET;
  }
}

// Call it straight after the failing operation, before any log or close, because a later library
// or system call can overwrite both last-error values.
INetRequest::RuntimeError INetRequest::CaptureError(int nRet) {
  return RuntimeError{nRet, ZRT_GetLastError(), ZRT_GetSystemLastError()};
}

ErrorCodeReporter* INetRequest::Reporter() const { return m_pStream ? m_pStream->GetReporter() : nullptr; }

// -1 stands for a request without a stream, so report texts then begin with "[id:-1]".
int32_t INetRequest::StreamId() const { return m_pStream ? m_pStream->GetId() : -1; }

void INetRequest::SetManageId(int32_t nManageId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nManageId = nManageId;
}

int32_t INetRequest::GetManageId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nManageId;
}

ZRT_SOCKET INetRequest::GetSockFd() const { return CurrentSocket(); }

uint32_t INetRequest::GetAf() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_iAf;
}

bool INetRequest::IsBound() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bBound != 0;
}

bool INetRequest::IsBindPending() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bBindPending != 0;
}

// BindLocked clears the flag on the first Ext post, and neither DisConnect nor InstallSocket sets
// it again. Call this before an Ext post that has to bind a new socket.
void INetRequest::SetBindPending() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bBindPending = 1;
}

// Gives a snapshot: the lock is released on return, so the member may change while the caller
// still uses the value.
ZRT_SOCKET INetRequest::CurrentSocket() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_iSockFd;
}

// The caller owns the list and must release it with ZRT_FreeAddressInfo. The stream type is passed
// as a hint to narrow the result.
int INetRequest::LookUpAddresses(const char* pszHost, const char* pszPort, int iFamily, ZRT_AddrInfo** ppList) {
  return ZRT_GetAddressInfo(pszHost, pszPort, iFamily, ZRT_SOCK_STREAM, ppList);
}

// ---- connect and disconnect ---------------------------------------------------

int32_t INetRequest::Connect(const char* pszHost, uint16_t uPort, uint32_t uTimeOutMs) {
  // The old connection goes first, even before the argument check, so a failed Connect leaves the
  // request without a socket.
  DisConnect();
  if (!pszHost) {
    VQC_LOG(5, kTag, "pszHost is NULL");
    return VQC_ERR_PARAM;
  }
  uint32_t uAf = strchr(pszHost, ':') ? ZRT_AF_INET6 : ZRT_AF_INET;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iAf = uAf;
  }
  // The new socket stays in a local variable until it is connected. Meanwhile the member remains
  // invalid, so posts are refused and a DisConnect cannot close the socket in the middle of an
  // attempt.
  ZRT_SOCKET iSock = OpenSocket(uAf);
  if (iSock == ZRT_INVALID_SOCKET) return VQC_ERR_IO;

  // The largest port, 65535, takes six characters with its zero, so it fits.
  char szPort[8];
  snprintf(szPort, sizeof(szPort), "%u", static_cast<unsigned>(uPort));
  VQC_LOG(2, kTag, "szPort: %s", szPort);
  VQC_LOG(2, kTag, "ZRT_GetAddressInfo Start, socket[%" ZRT_PRI_SOCKET "]", iSock);
  ZRT_AddrInfo* pList = nullptr;
  // The lookup is evaluated as the argument, so it has finished before CaptureError reads the
  // last-error values.
  RuntimeError stErr = CaptureError(LookUpAddresses(pszHost, szPort, static_cast<int>(uAf), &pList));
  VQC_LOG(2, kTag, "ZRT_GetAddressInfo End, socket[%" ZRT_PRI_SOCKET "]", iSock);
  if (stErr.nRet != 0) {
    NET_REPORT(kReportNetAddressInfo, "ZRT_GetAddressInfo err! socket:%" ZRT_PRI_SOCKET ",pszHost[%s], nZrtLastErr:%u,nSysLastErr:%u",
               iSock, pszHost, stErr.uZrtErr, stErr.uSysErr);
    ZRT_CloseSocket(iSock);
    return VQC_ERR_IO;
  }
  // The walk may replace iSock by another socket or leave it invalid, so only the value it hands
  // back may be closed or installed.
  int32_t nResult = WalkAddresses(pList, uAf, uTimeOutMs, &iSock);
  ZRT_FreeAddressInfo(pList);
  if (nResult != 0) {
    if (iSock != ZRT_INVALID_SOCKET) ZRT_CloseSocket(iSock);
    return nResult;
  }
  // The order matters: GetSocketAddrs reads the installed socket, and the stream is notified after
  // its addresses are recorded. A failure to read the addresses is logged but does not undo the
  // connection.
  InstallSocket(iSock, uAf);
  GetSocketAddrs(uAf);
  if (m_pStream) m_pStream->NotifyConnectInfo(0);
  return 0;
}

// A stream socket of the family with the library's buffer sizes; invalid
// (reported) when a step fails.
ZRT_SOCKET INetRequest::OpenSocket(uint32_t uAf) {
  ZRT_SOCKET iSock = ZRT_CreateSocket(static_cast<int>(uAf), ZRT_SOCK_STREAM, 0);
  if (iSock == ZRT_INVALID_SOCKET) {
    // The call returns a socket rather than a code, so ZRT_ERR_FAIL fills the nRet field; the two
    // last-error values carry the cause.
    RuntimeError stErr = CaptureError(ZRT_ERR_FAIL);
    VQC_LOG(5, kTag, "m_iSockFd err ZRT_INVALID_SOCKET");
    NET_REPORT(kReportNetCreateSocket, "ZRT_CreateSocket err! m_iAf:%d,nZrtLastErr:%u,nSysLastErr:%u",
               static_cast<int>(uAf), stErr.uZrtErr, stErr.uSysErr);
    return ZRT_INVALID_SOCKET;
  }
  if (ZRT_SetBuffSize(iSock, kSocketBufferSize, kSocketBufferSize) != 0) {
    // Captured before the socket is closed, since the close could change the last-error values.
    // The same order holds in the next step.
    RuntimeError stErr = CaptureError(ZRT_ERR_FAIL);
    NET_REPORT(kReportNetBufferSize, "ZRT_SetBuffSize err! socket:%" ZRT_PRI_SOCKET ",nZrtLastErr:%u,nSysLastErr:%u", iSock,
               stErr.uZrtErr, stErr.uSysErr);
    ZRT_CloseSocket(iSock);
    return ZRT_INVALID_SOCKET;
  }
  if (ZRT_SetReuseAddr(iSock, 1) != 0) {
    RuntimeError stErr = CaptureError(ZRT_ERR_FAIL);
    NET_REPORT(kReportNetReuseAddr, "ZRT_SetReuseAddr err! socket:%" ZRT_PRI_SOCKET ",nZrtLastErr:%u,nSysLastErr:%u", iSock,
               stErr.uZrtErr, stErr.uSysErr);
    ZRT_CloseSocket(iSock);
    return ZRT_INVALID_SOCKET;
  }
  return iSock;
}

// Tries the entries in order, each on a fresh socket, within one time-out.
// On success *pSock is the connected socket; otherwise it is a socket to close
// or invalid.
int32_t INetRequest::WalkAddresses(ZRT_AddrInfo* pList, uint32_t uAf, uint32_t uTimeOutMs, ZRT_SOCKET* pSock) {
  // One deadline covers the whole list. With 5000 ms, if the first address fails after 3000 ms,
  // the second gets the remaining 2000 ms.
  const uint64_t ullDeadline = ZRT_GetTimeTick64() + uTimeOutMs;
  // False until the first attempt. It lets that attempt use the caller's socket and run even when
  // no time is left, and it keeps a list with no usable entry from counting as refused.
  bool bSocketUsed = false;
  bool bAllRefused = true;
  char szAddr[kAddrTextLen];
  for (ZRT_AddrInfo* pEntry = pList; pEntry; pEntry = pEntry->pNext) {
    if (!IsStreamEntry(pEntry)) {
      VQC_LOG(5, kTag, "NO IPv4 or IPv6!");
      continue;
    }
    const char* pszAddr = ZRT_GetAddrString(&pEntry->stAddr, szAddr, sizeof(szAddr));
    if (!pszAddr) pszAddr = "";
    int iPort = static_cast<int>(ZRT_GetAddrPort(&pEntry->stAddr));
    if (pEntry->iFamily == ZRT_AF_INET) {
      VQC_LOG(2, kTag, "IPv4: %s, port: %d", pszAddr, iPort);
    } else {
      VQC_LOG(2, kTag, "IPv6: %s, port: %d", pszAddr, iPort);
    }
    // Only IPv6 entries need a scope. An entry skipped here leaves the socket unused for the next
    // one; if every entry is skipped, the result is VQC_ERR_TIMEOUT.
    if (pEntry->iFamily != ZRT_AF_INET && !ApplyNicScope(pEntry, *pSock)) continue;

    uint64_t ullNow = ZRT_GetTimeTick64();
    if (bSocketUsed && ullNow >= ullDeadline) {
      VQC_LOG(5, kTag, "[socket:%" ZRT_PRI_SOCKET "]connect time-out of %u ms used up", *pSock, uTimeOutMs);
      break;
    }
    // The test keeps the unsigned subtraction from wrapping when the deadline has passed, which at
    // this point can only be the first attempt, for example with a time-out of 0. Otherwise the
    // difference is at most uTimeOutMs and fits 32 bits.
    uint32_t uLeftMs = ullNow >= ullDeadline ? 0 : static_cast<uint32_t>(ullDeadline - ullNow);
    // A socket whose connect failed is not tried again. Writing the new one, or the invalid value,
    // through pSock keeps Connect from closing the old descriptor a second time.
    if (bSocketUsed) {
      ZRT_CloseSocket(*pSock);
      *pSock = OpenSocket(uAf);
      if (*pSock == ZRT_INVALID_SOCKET) return VQC_ERR_IO;
    }
    bSocketUsed = true;
    if (ZRT_ConnectWithTimeOut(*pSock, &pEntry->stAddr, uLeftMs) == 0) return 0;
    RuntimeError stErr = CaptureError(ZRT_ERR_FAIL);
    NET_REPORT(kReportNetConnect, "ZRT_ConnectWithTimeOut err! socket:%" ZRT_PRI_SOCKET ",iTimeOut:%d, nZrtLastErr:%u,nSysLastErr:%u",
               *pSock, static_cast<int>(uLeftMs), stErr.uZrtErr, stErr.uSysErr);
    // One failure of another kind, such as a time-out, is enough to turn the final result from
    // VQC_ERR_NO_ANSWER into VQC_ERR_TIMEOUT.
    if (!ZRT_IsConnectRefused(stErr.uSysErr)) bAllRefused = false;
  }
  // Refused everywhere: the peer answered at once, no time-out ran out.
  return bSocketUsed && bAllRefused ? VQC_ERR_NO_ANSWER : VQC_ERR_TIMEOUT;
}

// The stream's interface name, when set, gives the IPv6 scope of the entry;
// false when no adapter has that name.
bool INetRequest::ApplyNicScope(ZRT_AddrInfo* pEntry, ZRT_SOCKET iSock) {
  const char* pszNic = m_pStream ? m_pStream->GetNicName() : nullptr;
  // Without an interface name the entry keeps the scope the lookup gave it and remains usable.
  if (!pszNic) return true;
  uint32_t uScopeId = 0;
  if (GetIpv6ScopeIdByNic(pszNic, &uScopeId) != 0) {
    VQC_LOG(5, kTag, "[socket:%" ZRT_PRI_SOCKET "]ipv6 NIC:%s not exsit!", iSock, pszNic);
    return false;
  }
  // The scope is written into the list entry itself, which WalkAddresses then passes to the
  // connect call.
  ZRT_SetAddrScope(&pEntry->stAddr, uScopeId);
  VQC_LOG(2, kTag, "[socket:%" ZRT_PRI_SOCKET "]ipv6 eth0 scope_id:%u,NIC:%s", iSock, uScopeId, pszNic);
  return true;
}

// Makes a connected socket the request's own; a socket installed meanwhile
// by another Connect is released.
void INetRequest::InstallSocket(ZRT_SOCKET iSock, uint32_t uAf) {
  // Kept outside the lock's block so that the replacement can be logged after the mutex is
  // released.
  ZRT_SOCKET iOld;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    iOld = m_iSockFd;
    // Unbinding comes before the close because it works on the still open descriptor. The swap
    // happens under one lock, so a post sees either the old socket with its bound flag or the new
    // one with none.
    if (iOld != ZRT_INVALID_SOCKET && m_bBound) ZRT_AsyncIO_UnBindIOHandleEx(iOld, m_hAsyncIO);
    if (iOld != ZRT_INVALID_SOCKET) ZRT_CloseSocket(iOld);
    m_iSockFd = iSock;
    m_iAf = uAf;
    // Binding belongs to a socket, not to the request, so the new one starts unbound.
    // m_bBindPending is left as it was.
    m_bBound = 0;
  }
  if (iOld != ZRT_INVALID_SOCKET) VQC_LOG(3, kTag, "socket %" ZRT_PRI_SOCKET " replaced by %" ZRT_PRI_SOCKET, iOld, iSock);
}

// May be called repeatedly: without a socket it does nothing and returns 0. A failed unbind does
// not prevent the close, and either failure gives VQC_ERR_IO.
int32_t INetRequest::DisConnect() {
  ZRT_SOCKET iSock;
  bool bWasBound;
  RuntimeError stUnbind = {0, 0, 0};
  RuntimeError stClose = {0, 0, 0};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    iSock = m_iSockFd;
    bWasBound = m_bBound != 0;
    // A bound flag implies a valid socket, since BindLocked runs only after the socket check and
    // the flag is cleared whenever the socket is replaced or closed.
    if (bWasBound) {
      int nRet = ZRT_AsyncIO_UnBindIOHandleEx(iSock, m_hAsyncIO);
      if (nRet != 0) stUnbind = CaptureError(nRet);
      m_bBound = 0;
    }
    if (iSock != ZRT_INVALID_SOCKET) {
      // The descriptor is released even when close reports an error.
      int nRet = ZRT_CloseSocket(iSock);
      if (nRet != 0) stClose = CaptureError(nRet);
      m_iSockFd = ZRT_INVALID_SOCKET;
    }
  }
  if (bWasBound) {
    VQC_LOG(2, kTag, "unbindIO,m_iSockFd:%" ZRT_PRI_SOCKET ", m_hAsyncIO:%p", iSock, m_hAsyncIO);
    if (stUnbind.nRet != 0) {
      NET_REPORT(kReportNetUnbind,
                 "ZRT_AsyncIO_UnBindIOHandleEx err iRet %d,m_iSockFd:%" ZRT_PRI_SOCKET ",m_hAsyncIO:%p,nZrtLastErr:%u,nSysLastErr:%u",
                 stUnbind.nRet, iSock, m_hAsyncIO, stUnbind.uZrtErr, stUnbind.uSysErr);
    } else {
      VQC_LOG(2, kTag, "unbindIOafter,m_iSockFd:%" ZRT_PRI_SOCKET ", m_hAsyncIO:%p", iSock, m_hAsyncIO);
    }
  }
  if (iSock == ZRT_INVALID_SOCKET) return stUnbind.nRet != 0 ? VQC_ERR_IO : 0;
  // Both the start and end lines are written after the close has happened, so the time between
  // them does not measure it.
  VQC_LOG(2, kTag, "ZRT_CloseSocket start,m_iSockFd:%" ZRT_PRI_SOCKET, iSock);
  if (stClose.nRet != 0) {
    NET_REPORT(kReportNetClose, "ZRT_CloseSocket err iRet %d,m_iSockFd:%" ZRT_PRI_SOCKET ",m_hAsyncIO:%p,nZrtLastErr:%u,nSysLastErr:%u",
               stClose.nRet, iSock, m_hAsyncIO, stClose.uZrtErr, stClose.uSysErr);
  }
  VQC_LOG(2, kTag, "ZRT_CloseSocket end,m_iSockFd:%" ZRT_PRI_SOCKET, iSock);
  return (stUnbind.nRet != 0 || stClose.nRet != 0) ? VQC_ERR_IO : 0;
}

// An adapter's index serves as its IPv6 scope id. The first adapter with an equal name wins, and
// *puScopeId is written only on a match, so callers must check the result.
int32_t INetRequest::GetIpv6ScopeIdByNic(const char* pszNicName, uint32_t* puScopeId) {
  if (!pszNicName || !puScopeId) return VQC_ERR_CREATE;
  ZRT_AdapterInfo* pList = nullptr;
  if (ZRT_GetAdapterInfo(&pList) != 0) {
    VQC_LOG(5, kTag, "ZRT_GetAdapterInfo err, nSysLastErr:%u", ZRT_GetSystemLastError());
    return VQC_ERR_CREATE;
  }
  int32_t nResult = VQC_ERR_CREATE;
  for (const ZRT_AdapterInfo* pAdapter = pList; pAdapter; pAdapter = pAdapter->pNext) {
    VQC_LOG(2, kTag, "find NIC: iIndex:%d,szAdapterName:%s,pNicName:%s", static_cast<int>(pAdapter->iIndex),
            pAdapter->szAdapterName, pszNicName);
    if (ZRT_Strcmp(pAdapter->szAdapterName, pszNicName) == 0) {
      *puScopeId = pAdapter->iIndex;
      nResult = 0;
      break;
    }
  }
  // The loop leaves by break rather than return, so the adapter list is freed whether or not a
  // name matched.
  ZRT_FreeAdapterInfo(pList);
  return nResult;
}

int32_t INetRequest::GetSocketAddrs(uint32_t /*uAf: both families are handled alike*/) {
  ZRT_SOCKET iSock = CurrentSocket();
  ZRT_SockAddr stLocal;
  ZRT_SockAddr stPeer;
  memset(&stLocal, 0, sizeof(stLocal));
  memset(&stPeer, 0, sizeof(stPeer));
  if (ZRT_GetAddrBySockFd(iSock, &stLocal, &stPeer) != 0) {
    VQC_LOG(5, kTag, "[socket:%" ZRT_PRI_SOCKET "]ZRT_GetAddrBySockFd err, nSysLastErr:%u", iSock, ZRT_GetSystemLastError());
    return VQC_ERR_IO;
  }
  char szLocal[kAddrTextLen];
  char szPeer[kAddrTextLen];
  // Both texts are made before the stream's record is touched, so a failure here cannot leave it
  // with a new local address beside an old peer.
  if (!ZRT_GetAddrString(&stLocal, szLocal, sizeof(szLocal)) || !ZRT_GetAddrString(&stPeer, szPeer, sizeof(szPeer))) {
    VQC_LOG(5, kTag, "[socket:%" ZRT_PRI_SOCKET "]ZRT_GetAddrString err", iSock);
    return VQC_ERR_IO;
  }
  // Without a stream the addresses are read but stored nowhere, and the result is still 0.
  if (m_pStream) {
    StreamConnInfo& connInfo = m_pStream->GetConnInfo();
    connInfo.SetFirst(szLocal, ZRT_GetAddrPort(&stLocal));
    connInfo.SetSecond(szPeer, ZRT_GetAddrPort(&stPeer));
  }
  return 0;
}

// ---- blocking I/O ----------------------------------------------------------------

int32_t INetRequest::SyncRecv(void* pBuf, uint32_t uLen, uint32_t uWaitMs) {
  // Works on a copy of the socket, so a wait of up to uWaitMs does not hold the mutex against
  // posts or DisConnect.
  ZRT_SOCKET iSock = CurrentSocket();
  if (iSock == ZRT_INVALID_SOCKET) {
    VQC_LOG(5, kTag, "m_iSockFd invalid");
    return -1;
  }
  int nRet = ZRT_RecvWithTimeOut(iSock, pBuf, uLen, uWaitMs);
  // A time-out is the caller's to judge (a wait in steps meets many).
  if (nRet < 0 && nRet != ZRT_ERR_TIMEOUT) {
    VQC_LOG(5, kTag, "[socket:%" ZRT_PRI_SOCKET "]ZRT_RecvWithTimeOut err nRet=%d, error=0x%x, nWaitTime %d", iSock, nRet,
            ZRT_GetSystemLastError(), static_cast<int>(uWaitMs));
  }
  return nRet;
}

int32_t INetRequest::SyncSend(const void* pBuf, uint32_t uLen, uint32_t uWaitMs) {
  ZRT_SOCKET iSock = CurrentSocket();
  if (iSock == ZRT_INVALID_SOCKET) {
    VQC_LOG(5, kTag, "m_iSockFd invalid");
    return -1;
  }
  int nRet = ZRT_Sendn(iSock, pBuf, uLen, uWaitMs);
  // Unlike SyncRecv, this makes no exception for a time-out: any negative result is logged.
  if (nRet < 0) {
    VQC_LOG(5, kTag, "ZRT_Sendn err nRet=0x%x,nWaitTime %d", ZRT_GetSystemLastError(), static_cast<int>(uWaitMs));
  }
  return nRet;
}

// ---- asynchronous I/O -----------------------------------------------------------

int32_t INetRequest::AsyncRecv(void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo) {
  return Post(kPostRecv, pBuf, uLen, pfnCallback, pAsyncInfo);
}

// The const_cast only lets sends share Post with the receives; PostLocked hands the buffer to the
// send call and does not write to it.
int32_t INetRequest::AsyncSend(const void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo) {
  return Post(kPostSend, const_cast<void*>(pBuf), uLen, pfnCallback, pAsyncInfo);
}

// The Ext forms bind only while the pending flag is set, whereas AsyncRecv and AsyncSend bind
// whenever the socket is unbound.
int32_t INetRequest::AsyncRecvExt(void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo) {
  return Post(kPostRecvExt, pBuf, uLen, pfnCallback, pAsyncInfo);
}

int32_t INetRequest::AsyncSendExt(const void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback,
                                  void* pAsyncInfo) {
  return Post(kPostSendExt, const_cast<void*>(pBuf), uLen, pfnCallback, pAsyncInfo);
}

// This form never binds, so the socket's binding is left to an earlier post.
int32_t INetRequest::AsyncRecvIner(void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo) {
  return Post(kPostRecvIner, pBuf, uLen, pfnCallback, pAsyncInfo);
}

// Checks, bind and post share one lock, so DisConnect cannot close or replace the socket between
// them. Logging waits until the lock is gone.
int32_t INetRequest::Post(PostKind eKind, void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback,
                          void* pAsyncInfo) {
  PostOutcome stOutcome;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    PostLocked(eKind, pBuf, uLen, pfnCallback, pAsyncInfo, &stOutcome);
  }
  return ReportPost(eKind, stOutcome);
}

void INetRequest::PostLocked(PostKind eKind, void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback,
                             void* pAsyncInfo, PostOutcome* pOutcome) {
  const bool bSend = eKind == kPostSend || eKind == kPostSendExt;
  // Copied now so that later messages name the socket this post used, even if the member has
  // changed by then.
  pOutcome->iSock = m_iSockFd;
  if (m_nManageId < 0) {
    pOutcome->eRefusal = PostOutcome::kNoManageId;
    return;
  }
  if (!m_hAsyncIO || m_iSockFd == ZRT_INVALID_SOCKET) {
    pOutcome->eRefusal = PostOutcome::kNoSocket;
    return;
  }
  if (bSend && !pBuf) {
    pOutcome->eRefusal = PostOutcome::kNullSendBuffer;
    return;
  }
  // A receive's arguments are checked only after the bind, so a receive refused for a null buffer
  // or record may still have bound the socket. A send with a null buffer is refused before it.
  if (!BindLocked(eKind, pOutcome)) return;
  if (!bSend && (!pBuf || !pAsyncInfo)) {
    pOutcome->eRefusal = PostOutcome::kNullRecvArgument;
    return;
  }
  pOutcome->bPostTried = true;
  int nRet = bSend ? ZRT_AsyncIO_SendEx(m_iSockFd, pBuf, uLen, pAsyncInfo, pfnCallback)
                   : ZRT_AsyncIO_RecvEx(m_iSockFd, pBuf, uLen, pAsyncInfo, pfnCallback);
  if (nRet != 0) pOutcome->stPostError = CaptureError(nRet);
}

// Binds the socket to the queue as the operation's form asks; false when the
// bind failed.
bool INetRequest::BindLocked(PostKind eKind, PostOutcome* pOutcome) {
  bool bExtended = eKind == kPostRecvExt || eKind == kPostSendExt;
  // For an unbound socket: AsyncRecv and AsyncSend bind, AsyncRecvIner does not, and an Ext form
  // binds only if pending is 1. After an Ext post, a reconnect leaves bound 0 and pending 0, so
  // the next Ext post goes out without a bind unless SetBindPending ran.
  bool bWanted = eKind != kPostRecvIner && !m_bBound && (!bExtended || m_bBindPending);
  // Cleared by any Ext post that gets this far, even if the socket was already bound or the bind
  // below fails. It must follow the line above, which reads it.
  if (bExtended) m_bBindPending = 0;
  if (!bWanted) return true;
  pOutcome->bBindTried = true;
  int nRet = ZRT_AsyncIO_BindIOHandleToQueueEx(m_iSockFd, m_hAsyncIO);
  if (nRet != 0) {
    pOutcome->stBindError = CaptureError(nRet);
    return false;
  }
  m_bBound = 1;
  pOutcome->bBound = true;
  return true;
}

// Call only when a bind was tried. A successful bind by AsyncSend leaves no log line; the other
// binding forms each have their own text.
void INetRequest::ReportBind(PostKind eKind, const PostOutcome& stOutcome) {
  const ZRT_SOCKET iSock = stOutcome.iSock;
  if (eKind == kPostRecv) {
    VQC_LOG(2, kTag, "ZRT_AsyncIO_BindIOHandleToQueueEx start,m_iSockFd:%" ZRT_PRI_SOCKET ", m_hAsyncIO:%p", iSock, m_hAsyncIO);
  }
  if (!stOutcome.bBound) {
    const RuntimeError& stErr = stOutcome.stBindError;
    // Written out instead of using NET_REPORT because the two texts differ here: the log line
    // omits the last-error values that the report carries.
    if (eKind == kPostSendExt) {
      VQC_LOG(5, kTag, "ZRT_AsyncIO_BindIOHandleToQueueEx err m_iSockFd=%" ZRT_PRI_SOCKET " m_hAsyncIO=%p %d", iSock, m_hAsyncIO,
              stErr.nRet);
      VQC_REPORT(Reporter(), kReportNetBind,
                 "[id:%d]ZRT_AsyncIO_BindIOHandleToQueueEx err! m_iSockFd=%" ZRT_PRI_SOCKET " m_hAsyncIO=%p,iRet:%d,"
                 "nZrtLastErr:%u,nSysLastErr:%u",
                 StreamId(), iSock, m_hAsyncIO, stErr.nRet, stErr.uZrtErr, stErr.uSysErr);
    } else {
      NET_REPORT(kReportNetBind,
                 "ZRT_AsyncIO_BindIOHandleToQueueEx err! m_iSockFd=%" ZRT_PRI_SOCKET " m_hAsyncIO=%p,iRet:%d,nZrtLastErr:%u,"
                 "nSysLastErr:%u",
                 iSock, m_hAsyncIO, stErr.nRet, stErr.uZrtErr, stErr.uSysErr);
    }
    return;
  }
  if (eKind == kPostRecv) {
    VQC_LOG(2, kTag, "ZRT_AsyncIO_BindIOHandleToQueueEx end,m_iSockFd:%" ZRT_PRI_SOCKET ", m_hAsyncIO:%p", iSock, m_hAsyncIO);
  } else if (eKind == kPostRecvExt) {
    VQC_LOG(2, kTag, "AsyncRecvExt Bind m_iSockFd:%" ZRT_PRI_SOCKET ", m_hAsyncIO:%p", iSock, m_hAsyncIO);
  } else if (eKind == kPostSendExt) {
    VQC_LOG(2, kTag, "AsyncSendExt Bind m_iSockFd:%" ZRT_PRI_SOCKET ", m_hAsyncIO:%p", iSock, m_hAsyncIO);
  }
}

// Maps the outcome to the caller's code: VQC_ERR_PARAM for a null send buffer, VQC_ERR_CREATE for
// the other refusals, VQC_ERR_IO for a failed bind or post. Refusals are only logged; bind and
// post failures are also reported.
int32_t INetRequest::ReportPost(PostKind eKind, const PostOutcome& stOutcome) {
  const ZRT_SOCKET iSock = stOutcome.iSock;
  switch (stOutcome.eRefusal) {
    case PostOutcome::kNoManageId:
      VQC_LOG(5, kTag, "post refused, no nManageId, m_iSockFd:%" ZRT_PRI_SOCKET, iSock);
      return VQC_ERR_CREATE;
    case PostOutcome::kNoSocket:
      VQC_LOG(5, kTag, "post refused, m_iSockFd:%" ZRT_PRI_SOCKET ", m_hAsyncIO:%p", iSock, m_hAsyncIO);
      return VQC_ERR_CREATE;
    case PostOutcome::kNullSendBuffer:
      VQC_LOG(5, kTag, "send refused, pBuf is NULL, m_iSockFd:%" ZRT_PRI_SOCKET, iSock);
      return VQC_ERR_PARAM;
    // Shared by the three receive forms. The bind may already have been made, so it is logged
    // before the refusal.
    case PostOutcome::kNullRecvArgument:
      if (stOutcome.bBindTried) ReportBind(eKind, stOutcome);
      VQC_LOG(5, kTag, "AsyncRecvIner err, NULL,socketId:%" ZRT_PRI_SOCKET, iSock);
      return VQC_ERR_CREATE;
    case PostOutcome::kNone:
      break;
  }
  if (stOutcome.bBindTried) ReportBind(eKind, stOutcome);
  if (!stOutcome.bPostTried) return VQC_ERR_IO;  // the bind failed
  const RuntimeError& stErr = stOutcome.stPostError;
  if (stErr.nRet == 0) return 0;
  if (eKind == kPostSend || eKind == kPostSendExt) {
    NET_REPORT(kReportNetSend,
               "ZRT_AsyncIO_SendEx err! m_iSockFd=%" ZRT_PRI_SOCKET " m_hAsyncIO=%p,iRet:%d,nZrtLastErr:%u,nSysLastErr:%u", iSock,
               m_hAsyncIO, stErr.nRet, stErr.uZrtErr, stErr.uSysErr);
  } else {
    NET_REPORT(kReportNetRecv,
               "ZRT_AsyncIO_RecvEx err! m_iSockFd=%" ZRT_PRI_SOCKET " m_hAsyncIO=%p,iRet:%d,nZrtLastErr:%u,nSysLastErr:%u", iSock,
               m_hAsyncIO, stErr.nRet, stErr.uZrtErr, stErr.uSysErr);
  }
  return VQC_ERR_IO;
}

// Queues a completion for pfnCallback without any transfer. It does not bind the socket, and its
// failures are logged but not reported to the stream.
int32_t INetRequest::PostDestroy(ZRT_AsyncCallback pfnCallback, void* pAsyncInfo) {
  ZRT_SOCKET iSock;
  int32_t nResult = 0;
  RuntimeError stErr = {0, 0, 0};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    iSock = m_iSockFd;
    if (m_nManageId < 0 || !m_hAsyncIO || iSock == ZRT_INVALID_SOCKET) {
      nResult = VQC_ERR_CREATE;
    } else {
      int nRet = ZRT_AsyncIO_PostQueuedCompleteStatusEx(iSock, m_hAsyncIO, 0, pAsyncInfo, pfnCallback);
      if (nRet != 0) {
        stErr = CaptureError(nRet);
        nResult = VQC_ERR_IO;
      }
    }
  }
  // The result code tells the two cases apart: VQC_ERR_CREATE means nothing was attempted and
  // stErr is still zero, VQC_ERR_IO means the queue call failed and stErr holds its details.
  if (nResult == VQC_ERR_CREATE) {
    VQC_LOG(5, kTag, "PostDestroy refused, m_iSockFd:%" ZRT_PRI_SOCKET ", m_hAsyncIO:%p", iSock, m_hAsyncIO);
  } else if (nResult == VQC_ERR_IO) {
    VQC_LOG(5, kTag, "ZRT_AsyncIO_PostQueuedCompleteStatusEx err");
    VQC_LOG(5, kTag, "[socket:%" ZRT_PRI_SOCKET "]iRet:%d,nZrtLastErr:%u,nSysLastErr:%u", iSock, stErr.nRet, stErr.uZrtErr,
            stErr.uSysErr);
  }
  return nResult;
}
