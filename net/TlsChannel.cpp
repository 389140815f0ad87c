#include "net/TlsChannel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "zrt.h"

namespace {

// The socket BIO: the runtime's non-blocking send, so that a write to a
// closed peer fails instead of raising a signal.
ZRT_SOCKET SocketOf(BIO* pBio) { return static_cast<ZRT_SOCKET>(reinterpret_cast<intptr_t>(BIO_get_data(pBio))); }

// A BIO's result: the byte count, 0 on close, -1 on failure (retry flagged when it would block).
int BioResult(int iRet) { return iRet >= 0 ? iRet : -1; }

int BioWrite(BIO* pBio, const char* pData, int iLen) {
  BIO_clear_retry_flags(pBio);
  int iRet = ZRT_SendNB(SocketOf(pBio), pData, static_cast<uint32_t>(iLen));
  if (iRet == ZRT_ERR_WOULDBLOCK) BIO_set_retry_write(pBio);
  return BioResult(iRet);
}

int BioRead(BIO* pBio, char* pBuf, int iLen) {
  BIO_clear_retry_flags(pBio);
  int iRet = ZRT_RecvNB(SocketOf(pBio), pBuf, static_cast<uint32_t>(iLen));
  if (iRet == ZRT_ERR_WOULDBLOCK) BIO_set_retry_read(pBio);
  return BioResult(iRet);
}

// OpenSSL flushes the BIO during the handshake and takes 0 as failure. Nothing is buffered here,
// so a flush has only to report success.
long BioCtrl(BIO*, int iCmd, long, void*) { return iCmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* pBio) {
  // BIO_read and BIO_write refuse a BIO that is not marked initialised.
  BIO_set_init(pBio, 1);
  return 1;
}

// Built once per process, with concurrent first callers held back by call_once. A failed build
// leaves null for good, which Handshake checks.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* s_pMethod = nullptr;
  static std::once_flag s_once;
  std::call_once(s_once, [] {
    BIO_METHOD* p = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vqc socket");
    if (p && BIO_meth_set_write(p, BioWrite) && BIO_meth_set_read(p, BioRead) && BIO_meth_set_ctrl(p, BioCtrl) &&
        BIO_meth_set_create(p, BioCreate)) {
      s_pMethod = p;
    } else {
      BIO_meth_free(p);
    }
  });
  return s_pMethod;
}

const size_t kReadAheadLen = 256 * 1024;

// An encrypted key is refused instead of asking for a pass phrase.
int RefusePassphrase(char*, int, int, void*) { return 0; }

}  // namespace

TlsChannel::~TlsChannel() { Close(); }

uint64_t TlsChannel::Deadline(uint32_t uTimeoutMs) {
  return uTimeoutMs == kWaitForever ? UINT64_MAX : ZRT_GetTimeTick64() + uTimeoutMs;
}

void TlsChannel::TakeErrorText() {
  // ERR_get_error takes the oldest entry, which is the first cause; the later ones are dropped
  // below.
  unsigned long ulErr = ERR_get_error();
  if (ulErr == 0) {
    snprintf(m_szError, sizeof(m_szError), "No error");
  } else {
    ERR_error_string_n(ulErr, m_szError, sizeof(m_szError));
  }
  ERR_clear_error();
}

TlsChannel::Setup TlsChannel::Init(const Files& stFiles, const char* pszHost) {
  ERR_clear_error();
  m_pCtx = SSL_CTX_new(TLS_client_method());
  if (!m_pCtx || !SSL_CTX_set_min_proto_version(m_pCtx, TLS1_2_VERSION) ||
      !SSL_CTX_set_max_proto_version(m_pCtx, TLS1_2_VERSION)) {
    TakeErrorText();
    return Setup::kContext;
  }
  SSL_CTX_set_verify(m_pCtx, SSL_VERIFY_PEER, nullptr);
  // Records are read ahead into a buffer of several records: one receive
  // brings many records instead of two receives per record.
  SSL_CTX_set_read_ahead(m_pCtx, 1);
  SSL_CTX_set_default_read_buffer_len(m_pCtx, kReadAheadLen);
  SSL_CTX_set_default_passwd_cb(m_pCtx, &RefusePassphrase);
  Setup eStep = Setup::kOk;
  if (stFiles.pszCaFile) {
    if (SSL_CTX_load_verify_locations(m_pCtx, stFiles.pszCaFile, nullptr) != 1) eStep = Setup::kCaFile;
  } else if (SSL_CTX_set_default_verify_paths(m_pCtx) != 1) {
    eStep = Setup::kTrustStore;
  }
  if (eStep == Setup::kOk && stFiles.pszCertFile) {
    if (SSL_CTX_use_certificate_file(m_pCtx, stFiles.pszCertFile, SSL_FILETYPE_PEM) != 1) {
      eStep = Setup::kCertFile;
    } else if (!stFiles.pszKeyFile ||
               SSL_CTX_use_PrivateKey_file(m_pCtx, stFiles.pszKeyFile, SSL_FILETYPE_PEM) != 1) {
      eStep = Setup::kKeyFile;
    } else if (SSL_CTX_check_private_key(m_pCtx) < 1) {
      eStep = Setup::kKeyCheck;
    }
  }
  if (eStep != Setup::kOk) {
    TakeErrorText();
    return eStep;
  }
  m_pSsl = SSL_new(m_pCtx);
  if (!m_pSsl) {
    TakeErrorText();
    return Setup::kSsl;
  }
  bool bHost;
  if (ZRT_IsAddressText(pszHost)) {
    bHost = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSsl), pszHost) == 1;
  } else {
    bHost = SSL_set1_host(m_pSsl, pszHost) == 1 && SSL_set_tlsext_host_name(m_pSsl, pszHost) == 1;
    m_bSni = bHost;
  }
  if (!bHost) {
    TakeErrorText();
    return Setup::kServerName;
  }
  m_hWake = ZRT_WakeUpCreate();
  return m_hWake ? Setup::kOk : Setup::kWake;
}

TlsChannel::Io TlsChannel::Handshake(ZRT_SOCKET iFd, uint32_t uTimeoutMs) {
  BIO* pBio = SocketMethod() ? BIO_new(SocketMethod()) : nullptr;
  if (!m_pSsl || !pBio) {
    BIO_free(pBio);
    return Io::kFailed;
  }
  m_iFd = iFd;
  BIO_set_data(pBio, reinterpret_cast<void*>(static_cast<intptr_t>(iFd)));
  SSL_set_bio(m_pSsl, pBio, pBio);
  if (ZRT_SetNonBlock(iFd, ZRT_TRUE) != ZRT_OK) return Io::kFailed;
  const uint64_t ullDeadline = Deadline(uTimeoutMs);
  for (;;) {
    ERR_clear_error();
    int iRet = SSL_connect(m_pSsl);
    if (iRet == 1) break;
    int iErr = SSL_get_error(m_pSsl, iRet);
    if (iErr != SSL_ERROR_WANT_READ && iErr != SSL_ERROR_WANT_WRITE) {
      m_lVerifyResult = SSL_get_verify_result(m_pSsl);
      Io eIo = Failure();
      return m_lVerifyResult != X509_V_OK ? Io::kPeerRejected : eIo;
    }
    Io eWait = Wait(iErr, ullDeadline);
    if (eWait != Io::kOk) {
      m_bFatal = true;
      return eWait;
    }
  }
  m_lVerifyResult = SSL_get_verify_result(m_pSsl);
  if (!SSL_get0_peer_certificate(m_pSsl) || m_lVerifyResult != X509_V_OK) {
    if (m_lVerifyResult == X509_V_OK) m_lVerifyResult = X509_V_ERR_UNSPECIFIED;
    return Io::kPeerRejected;
  }
  return Io::kOk;
}

TlsChannel::Io TlsChannel::Failure() {
  m_bFatal = true;
  TakeErrorText();
  return Io::kFailed;
}

TlsChannel::Io TlsChannel::Wait(int iSslError, uint64_t ullDeadline) {
  for (;;) {
    if (m_bStopped.load()) return Io::kStopped;
    int64_t llWaitUs = -1;
    if (ullDeadline != UINT64_MAX) {
      uint64_t ullNow = ZRT_GetTimeTick64();
      if (ullNow >= ullDeadline) return Io::kTimeout;
      uint64_t ullLeft = ullDeadline - ullNow;
      llWaitUs = static_cast<int64_t>(ullLeft > INT32_MAX ? INT32_MAX : ullLeft) * 1000;
    }
    ZRT_WaitSocket stSocket = {m_iFd, iSslError == SSL_ERROR_WANT_WRITE ? ZRT_WAIT_WRITE : ZRT_WAIT_READ, 0};
    int iRet = ZRT_WakeUpWait(m_hWake, &stSocket, 1, llWaitUs);
    if (iRet < 0) return Io::kFailed;
    if (iRet == ZRT_WAKE_SIGNALLED) return Io::kStopped;
    if (stSocket.uReady) return Io::kOk;
  }
}

TlsChannel::Io TlsChannel::Write(const void* pData, uint32_t uLen, uint32_t uTimeoutMs) {
  const uint8_t* p = static_cast<const uint8_t*>(pData);
  while (uLen > 0 && m_pSsl) {
    ERR_clear_error();
    // A repeated SSL_write must get the same data and length as the one that could not finish; p
    // and uLen therefore move only after success.
    int iRet = SSL_write(m_pSsl, p, static_cast<int>(uLen));
    if (iRet > 0) {
      p += iRet;
      uLen -= static_cast<uint32_t>(iRet);
      continue;
    }
    int iErr = SSL_get_error(m_pSsl, iRet);
    if (iErr != SSL_ERROR_WANT_READ && iErr != SSL_ERROR_WANT_WRITE) return Failure();
    // The deadline starts again for every wait, so a long write may take longer than uTimeoutMs in
    // total.
    Io eWait = Wait(iErr, Deadline(uTimeoutMs));
    if (eWait != Io::kOk) return eWait;
  }
  return m_pSsl ? Io::kOk : Io::kFailed;
}

TlsChannel::Io TlsChannel::Read(void* pBuf, uint32_t uLen, uint32_t* puRead, uint32_t uTimeoutMs) {
  *puRead = 0;
  if (!m_pSsl || uLen == 0) return Io::kFailed;
  for (;;) {
    // SSL_read can be served from records already buffered without any wait, so the flag has to be
    // tested here as well.
    if (m_bStopped.load()) return Io::kStopped;
    ERR_clear_error();
    int iRet = SSL_read(m_pSsl, pBuf, static_cast<int>(uLen));
    if (iRet > 0) {
      *puRead = static_cast<uint32_t>(iRet);
      return Io::kOk;
    }
    int iErr = SSL_get_error(m_pSsl, iRet);
    if (iErr == SSL_ERROR_ZERO_RETURN) return Io::kClosed;
    if (iErr != SSL_ERROR_WANT_READ && iErr != SSL_ERROR_WANT_WRITE) {
      // A close without close_notify ends the body as well; it is no
      // orderly shutdown, so none is answered.
      unsigned long ulErr = ERR_peek_error();
      // The queue has to be looked at before Failure empties it. A bare end of stream shows up
      // either as a system error with an empty queue or as the unexpected EOF reason.
      bool bEof = (iErr == SSL_ERROR_SYSCALL && ulErr == 0) ||
                  ERR_GET_REASON(ulErr) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
      Io eIo = Failure();
      return bEof ? Io::kClosed : eIo;
    }
    Io eWait = Wait(iErr, Deadline(uTimeoutMs));
    if (eWait != Io::kOk) return eWait;
  }
}

void TlsChannel::Stop() {
  m_bStopped.store(true);
  if (m_hWake) ZRT_WakeUpSignal(m_hWake);
}

void TlsChannel::Close() {
  if (m_pSsl) {
    // One non-blocking attempt: a peer that does not read never holds the close.
    if (!m_bFatal && SSL_is_init_finished(m_pSsl)) SSL_shutdown(m_pSsl);
    SSL_free(m_pSsl);
    m_pSsl = nullptr;
  }
  SSL_CTX_free(m_pCtx);
  m_pCtx = nullptr;
  if (m_hWake) ZRT_WakeUpDestroy(m_hWake);
  m_hWake = nullptr;
  m_iFd = ZRT_INVALID_SOCKET;
  ERR_clear_error();
}

const char* TlsChannel::PeerCheckText() const { return X509_verify_cert_error_string(m_lVerifyResult); }
