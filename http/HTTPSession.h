// One HTTP exchange: the URL record, the request builder, the request object
// and the exchange's registry id.
#pragma once

#include <stdint.h>

#include "http/UrlParse.h"

class HttpOpenDeadline;
class HTTPParser;
class HTTPRequest;
class VQStream;

class HTTPSession {
 public:
  // Null when the request object, the builder or a registry id cannot be had.
  static HTTPSession* CreateNew(VQStream* pStream);
  // Waits for a running completion of the exchange, then frees it all.
  static void Destroy(HTTPSession* pSession);

  // Connects, sends the request and reads the response header, all by the
  // open's deadline: 0 or a result code. After 0, IsRedirected tells an
  // answer that redirects (the stream's URL is then the new location).
  int32_t Open(int64_t llOffset, const HttpOpenDeadline& deadline);
  bool IsRedirected() const { return m_bRedirected; }
  int32_t SendRequest(int64_t llOffset, const HttpOpenDeadline& deadline);
  // Marks the handle's exchange closed and disconnects: the disconnect's result.
  int32_t Close();

  // Fills the URL record from a URL that begins with "http://" or "https://":
  // 0 or VQC_ERR_PARAM / VQC_ERR_CREATE.
  int32_t __ParseURL(const char* pszUrl);

  // The splitting rule of __ParseURL for any URL record (kHttpAddressRules,
  // default ports 80 and 443); the log lines name the handle iId.
  static int32_t ParseUrlInto(UrlParse* pUrl, const char* pszUrl, int32_t iId, uint32_t* puExplicitPort);

  const UrlParse& Url() const { return m_url; }
  bool IsHttps() const;

 private:
  explicit HTTPSession(VQStream* pStream);
  ~HTTPSession();
  HTTPSession(const HTTPSession&) = delete;
  HTTPSession& operator=(const HTTPSession&) = delete;

  int32_t TakeRedirect();
  void LogRequest(const char* pszText, uint32_t uLen);
  int32_t Id() const;

  VQStream* m_pStream;
  UrlParse m_url;
  HTTPParser* m_pParser = nullptr;
  HTTPRequest* m_pRequest = nullptr;
  int32_t m_nManageId = -1;
  uint32_t m_uManageGeneration = 0;
  bool m_bRedirected = false;
};
