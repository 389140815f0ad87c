// The protocol module for http:// and https:// URLs: one open performs one
// exchange (following redirects), whose body then flows to the stream's data
// callback from the module's own completion queue.
#pragma once

#include <stdint.h>

#include "core/INetStream.h"
#include "zrt.h"

class HttpOpenDeadline;
class HTTPSession;
class VQStream;

class HTTPStream : public INetStream {
 public:
  // Redirects followed within one open; one more fails with VQC_ERR_ALREADY.
  static constexpr uint32_t kMaxRedirects = 5;

  // Null when the completion queue (or the module) cannot be made.
  static HTTPStream* CreateNew(VQStream* pStream);
  ~HTTPStream() override;

  int32_t Open(int64_t llOffset) override;
  int32_t Close() override;

  // Cuts "user[:password]@" (kHttpCredentialRules) out of the stream's URL:
  // 1, or 0 when the URL does not begin with http:// or https:// (any case),
  // holds a space or control character, or memory runs out. The credentials
  // are stored in the stream record when bKeepCredentials is set, else dropped.
  int32_t ParseUrl(bool bKeepCredentials);

 private:
  explicit HTTPStream(VQStream* pStream);

  // 0 with the session open or redirected (its IsRedirected), else the
  // session closed and the result code.
  int32_t OpenOnce(int64_t llOffset, const HttpOpenDeadline& deadline);
  void CloseSession();
  // After a redirect to the stream's (new) URL: drops the credentials when
  // scheme, host or port differ from those of the previous URL.
  void DropCredentialsOnOriginChange(const char* pszOldScheme, const char* pszOldHost, uint16_t uOldPort);
  int32_t Id() const;

  VQStream* m_pStream;
  HTTPSession* m_pSession = nullptr;
  ZRT_HANDLE m_hQueue = nullptr;
};

// The module factory's entry for protocol 4.
INetStream* CreateHttpStreamModule(VQStream* pStream);
