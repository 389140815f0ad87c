// The TLS side of HTTPRequest: the handshake runs on the opening thread, then
// one worker writes the request and feeds what it reads to the response
// reader, as the completions of the plain path do. The open waits for the
// header record (or a failure) on a semaphore.
#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "http/HTTPRequest.h"
#include "http/HttpLogUrl.h"
#include "http/HttpOpenDeadline.h"
#include "vqc.h"

namespace {

const char kTag[] = "HTTPC";

}  // namespace

// Returns the failed setup step as a negative number, so a step of value 3 comes back as -3.
// SSLRequest logs that number and returns VQC_ERR_IO in its place.
int32_t HTTPRequest::InitSSL(const char* pszHost) {
  const TlsChannel::Files stFiles = {m_pStream->GetCertFile(VQStream::kCertCa).pszPath,
                                     m_pStream->GetCertFile(VQStream::kCertClient).pszPath,
                                     m_pStream->GetCertFile(VQStream::kCertKey).pszPath};
  TlsChannel::Setup eStep = m_tls.Init(stFiles, pszHost);
  if (eStep != TlsChannel::Setup::kOk) {
    ReportSetup(eStep, pszHost);
    return -static_cast<int32_t>(eStep);
  }
  VQC_LOG(2, kTag, "VqcId[%03d][httpId:%d]set tlsext %d %s", Id(), Id(), m_tls.SentServerName() ? 1 : 0, pszHost);
  return 0;
}

// A bad CA file and a bad default trust store share one report code and differ only in the text.
// Steps without a code of their own, under default, are just logged.
void HTTPRequest::ReportSetup(TlsChannel::Setup eStep, const char* pszHost) {
  ErrorCodeReporter* pReporter = m_pStream->GetReporter();
  const char* pszErr = m_tls.ErrorText();
  switch (eStep) {
    case TlsChannel::Setup::kContext:
      VQC_REPORT(pReporter, kReportHttpTlsContext, "[id:%d]SSL_CTX_new return null! err_msg:%s", Id(), pszErr);
      break;
    case TlsChannel::Setup::kCaFile:
      VQC_REPORT(pReporter, kReportHttpTlsCaFile,
                 "[id:%d]SSL_CTX_load_verify_locations err! err_msg:%s, pszCaCertFilePath:%s", Id(), pszErr,
                 m_pStream->GetCertFile(VQStream::kCertCa).pszPath);
      break;
    case TlsChannel::Setup::kTrustStore:
      VQC_REPORT(pReporter, kReportHttpTlsCaFile, "[id:%d]SSL_CTX_set_default_verify_paths err! err_msg:%s", Id(),
                 pszErr);
      break;
    case TlsChannel::Setup::kCertFile:
      VQC_REPORT(pReporter, kReportHttpTlsCertFile,
                 "[id:%d]SSL_CTX_use_certificate_file err! err_msg:%s, pszClientCertFilePath:%s", Id(), pszErr,
                 m_pStream->GetCertFile(VQStream::kCertClient).pszPath);
      break;
    case TlsChannel::Setup::kKeyFile:
      VQC_REPORT(pReporter, kReportHttpTlsKeyFile,
                 "[id:%d]SSL_CTX_use_PrivateKey_file err ! err_msg:%s, pszClientPrivKeyFilePath:%s", Id(), pszErr,
                 m_pStream->GetCertFile(VQStream::kCertKey).pszPath);
      break;
    case TlsChannel::Setup::kKeyCheck:
      VQC_REPORT(pReporter, kReportHttpTlsKeyCheck, "[id:%d]SSL_CTX_check_private_key err! err_msg:%s", Id(), pszErr);
      break;
    default:
      VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]TLS connection for host[%s] not set up, err_msg:%s", Id(), Id(), pszHost,
              pszErr);
      break;
  }
}

// Needs a connected socket. The causes of failure differ only in the log: each returns VQC_ERR_IO,
// and a refused server certificate is also reported.
int32_t HTTPRequest::SSLConnect(uint32_t uTimeout) {
  TlsChannel::Io eIo = m_tls.Handshake(GetSockFd(), uTimeout);
  switch (eIo) {
    case TlsChannel::Io::kOk:
      return 0;
    case TlsChannel::Io::kTimeout:
      VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]SSL_connect Timeout[%u]!", Id(), Id(), uTimeout);
      break;
    case TlsChannel::Io::kPeerRejected:
      VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]server certificate refused: %s", Id(), Id(), m_tls.PeerCheckText());
      VQC_REPORT(m_pStream->GetReporter(), kReportHttpTlsPeerCert, "[id:%d]server certificate refused! reason:%s",
                 Id(), m_tls.PeerCheckText());
      break;
    default:
      VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]SSLConnect SSL_get_error, err_msg:%s", Id(), Id(), m_tls.ErrorText());
      break;
  }
  return VQC_ERR_IO;
}

// Until the semaphore exists, FreeSSL is enough to undo a failure; from the handshake on, StopSSL
// is needed, as it also destroys the semaphore and joins the worker.
int32_t HTTPRequest::SSLRequest(const char* pszText, uint32_t uLen, const char* pszHost,
                                const HttpOpenDeadline& deadline) {
  HttpLogUrl masked(m_pStream->GetUrl());
  int32_t nRet = InitSSL(pszHost);
  if (nRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]InitSSL() failed:%d,url[%s]", Id(), Id(), nRet, masked.Get());
    FreeSSL();
    return VQC_ERR_IO;
  }
  // Created before the worker, which posts to it. The count of 0 makes WaitSSLHead block until
  // that post.
  m_hHeadSem = ZRT_SemCreate(0);
  if (!m_hHeadSem) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Create semaphore failed,url[%s]", Id(), Id(), masked.Get());
    FreeSSL();
    return VQC_ERR_PARAM;
  }
  // A time-out of 0xFFFFFFFF makes the handshake wait without a bound.
  const uint32_t uTimeout = m_pStream->GetTimeout();
  if (SSLConnect(uTimeout == TlsChannel::kWaitForever ? uTimeout : deadline.RemainingMs()) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]SSLConnect failed, url[%s]", Id(), Id(), masked.Get());
    StopSSL();
    return VQC_ERR_CREATE;
  }
  delete[] m_pszRequestCopy;
  // The worker needs its own copy, because this method can return on the deadline while the worker
  // is still writing. The extra byte, zeroed by the empty parentheses, keeps the copy terminated:
  // 200 bytes of text take 201.
  m_pszRequestCopy = new (std::nothrow) char[uLen + 1]();
  if (m_pszRequestCopy) {
    memcpy(m_pszRequestCopy, pszText, uLen);
    m_uRequestLen = uLen;
    // Copy and length are set before the start, as the worker reads both without a lock.
    m_hSslThread = ZRT_Thread_Create(&HTTPRequest::SSLThreadFunc, this, 0, 0);
  }
  // One test covers both failures: without a copy no thread is created and the handle stays null.
  if (!m_hSslThread) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]TLS worker not started, url[%s]", Id(), Id(), masked.Get());
    StopSSL();
    return VQC_ERR_CREATE;
  }
  nRet = WaitSSLHead(deadline);
  // The worker may go on after this return, so the caller still has to reach StopSSL, through
  // HTTPSession::Close or the destructor.
  if (nRet != 0) return nRet;
  nRet = m_nHeadResult.load();
  if (nRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]SSL Handle Error, url[%s]", Id(), Id(), masked.Get());
    return nRet;
  }
  if (IsRedirect()) VQC_LOG(4, kTag, "VqcId[%03d][httpId:%d]SSL Redirection! url[%s]", Id(), Id(), masked.Get());
  return 0;
}

// A return of 0 means only that the worker has posted an outcome, which may be a failure;
// SSLRequest reads it from m_nHeadResult.
int32_t HTTPRequest::WaitSSLHead(const HttpOpenDeadline& deadline) {
  // The last step of 0 ms still takes a header that is already in.
  for (;;) {
    const uint32_t uStepMs = deadline.NextStepMs();
    if (ZRT_SemTimedWait(m_hHeadSem, uStepMs) == 0) return 0;
    if (uStepMs == 0) break;
  }
  // The worker may still post: the semaphore stays until StopSSL.
  if (EndedByClose(deadline)) return VQC_ERR_STATE;
  HttpLogUrl masked(m_pStream->GetUrl());
  VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Wait for HTTP head prase failed,url[%s]", Id(), Id(), masked.Get());
  return VQC_ERR_IO;
}

void HTTPRequest::SetHeadResult(int32_t nResult) {
  int32_t nPending = kHeadPending;
  // The exchange succeeds only while the value is still kHeadPending. After a header has set 0, a
  // read error in the body comes here with VQC_ERR_IO, finds 0 and neither changes the result nor
  // posts again.
  if (m_nHeadResult.compare_exchange_strong(nPending, nResult)) ZRT_SemPost(m_hHeadSem);
}

void* HTTPRequest::SSLThreadFunc(void* pArg) {
  static_cast<HTTPRequest*>(pArg)->SSLProcessResponse();
  return nullptr;
}

void HTTPRequest::SSLProcessResponse() {
  // The request has to be out before the first read. A failed write must set the result, or the
  // open would wait until its deadline.
  if (m_tls.Write(m_pszRequestCopy, m_uRequestLen, m_pStream->GetTimeout()) != TlsChannel::Io::kOk) {
    HttpLogUrl masked(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d]SSL_write failed, url[%s], err_msg:%s", Id(), masked.Get(), m_tls.ErrorText());
    SetHeadResult(VQC_ERR_IO);
    return;
  }
  while (SSLReadOnce()) {
  }
}

// Returns true while another read is needed. Each path to false has called SetHeadResult by then,
// so the opening thread is not left waiting for a worker that has ended.
bool HTTPRequest::SSLReadOnce() {
  if (m_reader.FreeRoom() == 0) {
    HttpLogUrl masked(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d]ProcessResponse failed,err[%d],url[%s]", Id(), VQC_ERR_STATE, masked.Get());
    SetHeadResult(VQC_ERR_IO);
    return false;
  }
  uint32_t uRead = 0;
  // Each read is bounded by the stream's time-out, not by the open's deadline, since body reads go
  // on after the open has returned.
  TlsChannel::Io eIo = m_tls.Read(m_reader.FreeSpace(), m_reader.FreeRoom(), &uRead, m_pStream->GetTimeout());
  if (eIo != TlsChannel::Io::kOk) {
    HttpLogUrl masked(m_pStream->GetUrl());
    // A stop of our own, or a close by the peer once the header is in, is logged as an ordinary
    // end. The result set below matters only if the header was still awaited.
    if (eIo == TlsChannel::Io::kStopped) {
      VQC_LOG(2, kTag, "VqcId[%03d]close the stream, url[%s]", Id(), masked.Get());
    } else if (eIo == TlsChannel::Io::kClosed && m_reader.IsHeaderDone()) {
      VQC_LOG(2, kTag, "VqcId[%03d]connection ended after %llu body bytes, url[%s]", Id(),
              static_cast<unsigned long long>(m_reader.TotalBodyLen()), masked.Get());
    } else {
      VQC_LOG(5, kTag, "VqcId[%03d]SSL_read failed,io[%d],err[%s],url[%s]", Id(), static_cast<int>(eIo),
              m_tls.ErrorText(), masked.Get());
    }
    SetHeadResult(VQC_ERR_IO);
    return false;
  }
  if (__ProcessData(static_cast<int32_t>(uRead)) == HttpReadResult::kNeedMore) {
    VQC_LOG(2, kTag, "VqcId[%03d]continue recv http head,nRecvLen:%u", Id(), uRead);
    return true;
  }
  if (!m_reader.IsHeaderDone()) {
    HttpLogUrl masked(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d]Get status code of response failed,url[%s]", Id(), masked.Get());
    SetHeadResult(VQC_ERR_IO);
    return false;
  }
  SetHeadResult(0);
  if (m_reader.NeedsMoreBody()) return true;
  HttpLogUrl masked(m_pStream->GetUrl());
  VQC_LOG(2, kTag, "VqcId[%03d]Finish to recv all the content,m_uTotalBodyLen[%llu], url[%s]", Id(),
          static_cast<unsigned long long>(m_reader.TotalBodyLen()), masked.Get());
  return false;
}

// The order is fixed: Stop ends a blocked read or write, the join waits until the worker is gone,
// and only then may the semaphore and the channel it uses be freed. Cleared handles let
// HTTPSession::Close and the destructor both call this. Never call it from the worker, which would
// wait for itself.
void HTTPRequest::StopSSL() {
  m_tls.Stop();
  if (m_hSslThread) {
    ZRT_Thread_Wait(m_hSslThread);
    m_hSslThread = nullptr;
  }
  if (m_hHeadSem) {
    ZRT_SemDestroy(m_hHeadSem);
    m_hHeadSem = nullptr;
  }
  FreeSSL();
}

// Must not run beside the worker: SSLRequest calls it before the thread exists, StopSSL after the
// join.
void HTTPRequest::FreeSSL() { m_tls.Close(); }
