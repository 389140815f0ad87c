// The socket object of one HTTP exchange: sends the request, reads the
// response header on the opening thread, then receives the body on the
// stream's completion queue and hands header record, body pieces and the end
// of the body to the stream.
#pragma once

#include <stdint.h>

#include <atomic>

#include "http/HttpResponseReader.h"
#include "net/INetRequest.h"
#include "net/TlsChannel.h"
#include "zrt.h"

struct AsyncContext;
class HttpOpenDeadline;
class HTTPParser;
class VQStream;

class HTTPRequest : public INetRequest, private HttpResponseSink {
 public:
  // The I/O kinds of the context records.
  static constexpr uint32_t kIoSend = 0;
  static constexpr uint32_t kIoRecv = 1;

  // Null when out of memory.
  static HTTPRequest* CreateNew(VQStream* pStream);
  static void Destroy(HTTPRequest* pRequest);
  ~HTTPRequest() override;

  // The registry id (and its generation) of the owning session, carried by
  // every context record.
  void BindManageId(int32_t nManageId, uint32_t uGeneration);

  // Posts the request text (it must live until the send completes):
  // 0, VQC_ERR_CREATE or VQC_ERR_IO.
  int32_t AsyncSend(const char* pszText, uint32_t uLen);
  // Arms a receive into the free room of the buffer: 0 or a result code.
  int32_t AsyncRecv();
  // Reads until the response header is in, at the latest by the open's
  // deadline: 0, VQC_ERR_TIMEOUT (deadline passed), VQC_ERR_NO_ANSWER, VQC_ERR_AUTH,
  // VQC_ERR_PROTOCOL, VQC_ERR_IO, or VQC_ERR_STATE (header over the buffer, or a
  // close was asked for).
  int32_t WaitHead(const HttpOpenDeadline& deadline);
  // Completion of every send and receive.
  static void HTTPRequestAsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext);

  // iLen bytes arrived in the buffer (see HttpResponseReader::ProcessData).
  HttpReadResult __ProcessData(int32_t iLen);

  // HTTPS: handshake on the opening thread, then a worker writes the request
  // and reads the response over TLS; returns once the header record is out,
  // at the latest by the open's deadline: 0, VQC_ERR_PARAM, VQC_ERR_CREATE,
  // VQC_ERR_IO, or VQC_ERR_STATE (a close was asked for). StopSSL wakes and
  // joins the worker and frees the TLS side.
  int32_t SSLRequest(const char* pszText, uint32_t uLen, const char* pszHost, const HttpOpenDeadline& deadline);
  void StopSSL();

  HTTPParser* GetParser() { return m_reader.GetParser(); }
  bool IsRedirect() const { return m_reader.IsRedirect(); }
  void ClearRedirect() { m_reader.ClearRedirect(); }
  int32_t StatusCode() const { return m_reader.StatusCode(); }

 private:
  // The base's four-argument forms stay reachable for INetRequest callers only.
  using INetRequest::AsyncRecv;
  using INetRequest::AsyncSend;

  explicit HTTPRequest(VQStream* pStream);
  int32_t __Init();

  // The open's result from the header just processed.
  int32_t HeaderResult(int32_t nProcessRet);
  // True (and logged) when a header wait ended because a close was asked for.
  bool EndedByClose(const HttpOpenDeadline& deadline);
  static int32_t TransStatusToErrno(int32_t iStatus);
  AsyncContext* NewContext(uint32_t uKind);
  static void FreeContext(void* pContext);
  void OnCompletion(uint32_t nErrorCode, uint32_t nNumberOfBytes, uint32_t uKind);
  void PostEndMessage(uint32_t uMsgType);
  int32_t Id() const;

  // The TLS side (HTTPRequestTls.cpp).
  int32_t InitSSL(const char* pszHost);
  void ReportSetup(TlsChannel::Setup eStep, const char* pszHost);
  int32_t SSLConnect(uint32_t uTimeoutMs);
  // Waits for the worker's outcome of the header: 0 once it is in.
  int32_t WaitSSLHead(const HttpOpenDeadline& deadline);
  static void* SSLThreadFunc(void* pArg);
  void SSLProcessResponse();
  bool SSLReadOnce();
  // The open's outcome, once: the first call wins, then the semaphore is posted.
  void SetHeadResult(int32_t nResult);
  void FreeSSL();

  // HttpResponseSink
  void OnResponseHeader(HTTP_HEAD_T* pHead) override;
  void OnResponseBody(uint8_t* pData, uint32_t uLen) override;
  void OnBodyComplete() override;
  void OnBodyActivity() override;

  VQStream* m_pStream;
  HttpResponseReader m_reader;
  ZRT_Mutex m_recvMutex;
  int32_t m_nManageId = -1;
  uint32_t m_uManageGeneration = 0;
  uint64_t m_ullLastDataLogTick = 0;

  static constexpr int32_t kHeadPending = 1;
  TlsChannel m_tls;
  ZRT_HANDLE m_hSslThread = nullptr;
  ZRT_HANDLE m_hHeadSem = nullptr;
  char* m_pszRequestCopy = nullptr;
  uint32_t m_uRequestLen = 0;
  std::atomic<int32_t> m_nHeadResult{kHeadPending};
};
