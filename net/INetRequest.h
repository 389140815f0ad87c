// The TCP request object of the protocol modules: owns one socket, connects it
// to a host name or address literal with a time-out (IPv4 or IPv6, with an
// IPv6 scope chosen by interface name), and performs blocking sends and
// receives or posts asynchronous ones on a completion queue.
//
// A leaf mutex guards the socket, the flags and every post, so that a
// completion callback posting the next operation never reaches a descriptor
// that a concurrent DisConnect has released. No log line, error report or
// host message is written while it is held.
#pragma once

#include <stdint.h>

#include <mutex>

#include "zrt.h"

class ErrorCodeReporter;
class VQStream;

class INetRequest {
 public:
  static const uint32_t kSocketBufferSize = 0x40000;

  // Creates no socket; the stream record is never owned.
  INetRequest(VQStream* pStream, ZRT_HANDLE hAsyncIO);
  // Closes a socket that is still open (without unbinding it first).
  virtual ~INetRequest();
  INetRequest(const INetRequest&) = delete;
  INetRequest& operator=(const INetRequest&) = delete;

  // Posts a completion with no data, so that the callback runs with the
  // context on a queue worker: 0, VQC_ERR_CREATE (no registry id, queue or
  // socket) or VQC_ERR_IO (post failed).
  virtual int32_t PostDestroy(ZRT_AsyncCallback pfnCallback, void* pAsyncInfo);
  // ZRT_RecvWithTimeOut's result (bytes, 0 on orderly close, negative on
  // error, ZRT_ERR_TIMEOUT, which is not logged, when nothing came in time);
  // -1 without a socket.
  virtual int32_t SyncRecv(void* pBuf, uint32_t uLen, uint32_t uWaitMs);
  // ZRT_Sendn's result (bytes or negative); -1 without a socket.
  virtual int32_t SyncSend(const void* pBuf, uint32_t uLen, uint32_t uWaitMs);
  // Asynchronous receive and send; the plain forms bind the socket whenever
  // it is not bound. 0 when posted (the callback then runs exactly once);
  // VQC_ERR_CREATE without registry id, queue or socket (and, for receives, for
  // a null buffer or context); VQC_ERR_PARAM for a null send buffer;
  // VQC_ERR_IO when binding or posting fails. A refused post posts nothing:
  // the caller keeps its context record.
  virtual int32_t AsyncRecv(void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo);
  virtual int32_t AsyncSend(const void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo);
  // The extended forms bind only when unbound and a bind is pending; either
  // way the pending flag is cleared.
  virtual int32_t AsyncRecvExt(void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo);
  virtual int32_t AsyncSendExt(const void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo);

  // Closes (and unbinds) a previous socket, then connects to the first entry
  // of the lookup that accepts, each on a fresh socket, within one overall
  // time-out. 0; VQC_ERR_PARAM null host; VQC_ERR_IO socket, option or lookup
  // failure; VQC_ERR_NO_ANSWER every address refused the connection; VQC_ERR_TIMEOUT no
  // address connected otherwise. Sends message 7 on success.
  int32_t Connect(const char* pszHost, uint16_t uPort, uint32_t uTimeOutMs);
  // Unbinds and closes the socket; the socket is released even when a step
  // fails. 0 or VQC_ERR_IO.
  int32_t DisConnect();
  // The receive step shared by both receive forms (no bind).
  int32_t AsyncRecvIner(void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo);
  // 0 and the interface index of the named adapter, or VQC_ERR_CREATE.
  int32_t GetIpv6ScopeIdByNic(const char* pszNicName, uint32_t* puScopeId);
  // Stores the local and peer address and port of the socket in the stream's
  // connection information: 0 or VQC_ERR_IO.
  int32_t GetSocketAddrs(uint32_t uAf);

  // The registry id of the object whose completions use this request; posts
  // are refused while it is -1.
  void SetManageId(int32_t nManageId);
  int32_t GetManageId() const;

  ZRT_SOCKET GetSockFd() const;
  uint32_t GetAf() const;
  bool IsBound() const;
  bool IsBindPending() const;
  VQStream* GetStream() const { return m_pStream; }
  ZRT_HANDLE GetAsyncIO() const { return m_hAsyncIO; }

 protected:
  // Subclasses, when they reset for a new connection: the next extended
  // operation may bind the new socket.
  void SetBindPending();
  // The address lookup of Connect (a ZRT_GetAddressInfo result; the list is
  // released with ZRT_FreeAddressInfo).
  virtual int LookUpAddresses(const char* pszHost, const char* pszPort, int iFamily, ZRT_AddrInfo** ppList);

 private:
  enum PostKind { kPostRecv, kPostSend, kPostRecvExt, kPostSendExt, kPostRecvIner };
  struct RuntimeError {
    int nRet;
    uint32_t uZrtErr;
    uint32_t uSysErr;
  };
  struct PostOutcome;

  static RuntimeError CaptureError(int nRet);
  ErrorCodeReporter* Reporter() const;
  int32_t StreamId() const;

  int32_t Post(PostKind eKind, void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo);
  void PostLocked(PostKind eKind, void* pBuf, uint32_t uLen, ZRT_AsyncCallback pfnCallback, void* pAsyncInfo,
                  PostOutcome* pOutcome);
  bool BindLocked(PostKind eKind, PostOutcome* pOutcome);
  int32_t ReportPost(PostKind eKind, const PostOutcome& stOutcome);
  void ReportBind(PostKind eKind, const PostOutcome& stOutcome);

  ZRT_SOCKET OpenSocket(uint32_t uAf);
  int32_t WalkAddresses(ZRT_AddrInfo* pList, uint32_t uAf, uint32_t uTimeOutMs, ZRT_SOCKET* pSock);
  bool ApplyNicScope(ZRT_AddrInfo* pEntry, ZRT_SOCKET iSock);
  void InstallSocket(ZRT_SOCKET iSock, uint32_t uAf);
  ZRT_SOCKET CurrentSocket() const;

  mutable std::mutex m_mutex;  // leaf: socket, flags, posting
  ZRT_SOCKET m_iSockFd;
  uint32_t m_bBindPending;
  uint32_t m_iAf;
  ZRT_HANDLE m_hAsyncIO;
  uint32_t m_bBound;
  VQStream* m_pStream;
  int32_t m_nManageId;
};
