// One HTTP GET at a time over a kept-alive connection, on the stream's
// completion queue. The owner hears the response header, each body piece in
// the receive buffer, and the end of the response with its result. The
// connection is re-made after any failure, a status other than 200, an answer
// that closes it ("Connection: close", or HTTP/1.0 without keep-alive), or a
// change of host or port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "http/HttpHeadRecord.h"
#include "net/INetRequest.h"

class HTTPParser;
class VQStream;

class DashRequest {
 public:
  static const uint32_t kRecvSize = 32768;

  enum Event {
    kEventHead = 0,  // data: HTTP_HEAD_T
    kEventBody = 1,  // data: body bytes
    kEventEnd = 2,   // data: End
  };
  struct End {
    int32_t iResult;  // 0 when the whole body arrived
    // Failed before any byte of the answer on a connection that had served
    // a request before: the server closed it while idle, and the request may
    // be sent again on a new connection.
    bool bResend;
  };
  typedef void (*Callback)(uint32_t uEvent, const void* pData, uint32_t uLen, void* pContext);

  static DashRequest* CreateNew(VQStream* pStream, Callback pfnCallback, void* pContext);
  static void Destroy(DashRequest* pRequest);

  // Starts one GET, connecting first within uConnectMs when not connected: 0,
  // VQC_ERR_STATE (a URL the URL record refuses), VQC_ERR_NOT_SUPPORTED
  // ("https://"), the connect's code or a post failure.
  int32_t SendRequest(const char* pszUrl, uint32_t uConnectMs);
  // Closes the connection; no callback of the current request follows.
  int32_t DisConnect();

 private:
  struct IoRecord;

  DashRequest(VQStream* pStream, Callback pfnCallback, void* pContext);
  ~DashRequest();
  int32_t Init();
  int32_t EnsureConnected(const std::string& host, uint16_t uPort);
  void DropConnectionLocked();
  int32_t Post(uint32_t uKind);
  static void FreeIo(void* pRecord);
  static void DashAsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext);
  void OnCompletion(uint32_t nErrorCode, uint32_t nNumberOfBytes, uint32_t uKind);
  // 1 while more is expected, 0 when the response is complete, else a code.
  int32_t procData(uint32_t uLen);
  int32_t procDataHeader();
  int32_t procDataBody(const char* pData, uint32_t uLen);
  void Finish(int32_t iResult);

  VQStream* m_pStream;
  INetRequest* m_pSocket;
  HTTPParser* m_pRequestParser;
  HTTPParser* m_pResponseParser;
  char m_buf[kRecvSize + 1];
  uint32_t m_uBuffered;  // header bytes gathered so far
  uint64_t m_ullContentLength;
  uint64_t m_ullBodyReceived;
  bool m_bHeaderSeen;
  bool m_bCloseAfter;
  bool m_bConnected;
  bool m_bActive;  // a response is awaited
  bool m_bAnswerStarted;  // a byte of the current answer arrived
  uint32_t m_uAnswered;   // answers completed on this connection
  uint32_t m_uSeq;  // the current request; older completions are dropped
  std::string m_host;
  uint16_t m_uPort;
  std::string m_requestText;
  Callback m_pfnCallback;
  void* m_pContext;
  int32_t m_nManageId;
  uint32_t m_uGeneration;
};
