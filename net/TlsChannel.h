// A TLS 1.2 client over a connected TCP socket. The server is always
// verified (a named CA file, else the default trust store; its certificate
// must name the host or IP address), DNS names go out as SNI, and a client
// certificate is offered when one is named. The socket is non-blocking while
// the channel owns it: every wait is on the socket and the runtime's wake-up,
// against a deadline, so Stop ends a wait at once. Writes never raise SIGPIPE.
// One thread at a time does the I/O (the opener the handshake, then the HTTPS
// worker); Stop may come from any thread (the stop flag is atomic).
#pragma once

#include <stdint.h>

#include <atomic>

#include "zrt.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class TlsChannel {
 public:
  static constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
  static constexpr uint32_t kErrorTextLen = 256;

  // The step of Init that failed.
  enum class Setup { kOk, kContext, kCaFile, kTrustStore, kCertFile, kKeyFile, kKeyCheck, kSsl, kServerName, kWake };
  enum class Io {
    kOk,
    kClosed,        // the peer ended the connection
    kTimeout,       // the deadline passed
    kStopped,       // Stop was called
    kFailed,        // a TLS or socket error
    kPeerRejected,  // the server's certificate did not verify or does not name the host
  };

  // PEM files; null when not named. Certificate and key go together.
  struct Files {
    const char* pszCaFile;
    const char* pszCertFile;
    const char* pszKeyFile;
  };

  TlsChannel() = default;
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Context, files, connection object and host check for pszHost.
  Setup Init(const Files& stFiles, const char* pszHost);
  // Handshake on iFd within uTimeoutMs (kWaitForever: no bound).
  Io Handshake(ZRT_SOCKET iFd, uint32_t uTimeoutMs);
  // Writes all uLen bytes; each wait is bounded by uTimeoutMs.
  Io Write(const void* pData, uint32_t uLen, uint32_t uTimeoutMs);
  // Reads 1 to uLen bytes into *puRead; a wait of more than uTimeoutMs without data is kTimeout.
  Io Read(void* pBuf, uint32_t uLen, uint32_t* puRead, uint32_t uTimeoutMs);
  // Ends the current and every later wait with kStopped; any thread.
  void Stop();
  // Sends close_notify unless the connection failed, then frees everything.
  void Close();

  bool IsOpen() const { return m_pSsl != nullptr; }
  bool SentServerName() const { return m_bSni; }
  // The OpenSSL error of the last failure, or "No error".
  const char* ErrorText() const { return m_szError; }
  // Why the server's certificate was refused (after kPeerRejected).
  const char* PeerCheckText() const;

 private:
  Io Wait(int iSslError, uint64_t ullDeadline);
  Io Failure();
  void TakeErrorText();
  static uint64_t Deadline(uint32_t uTimeoutMs);

  SSL_CTX* m_pCtx = nullptr;
  SSL* m_pSsl = nullptr;
  ZRT_SOCKET m_iFd = ZRT_INVALID_SOCKET;
  ZRT_HANDLE m_hWake = nullptr;
  std::atomic<bool> m_bStopped{false};
  bool m_bFatal = false;
  bool m_bSni = false;
  long m_lVerifyResult = 0;
  char m_szError[kErrorTextLen] = "No error";
};
