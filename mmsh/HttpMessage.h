// A small HTTP request builder: method, request URI, host, version and an
// ordered list of header lines (a name may repeat), rendered into one text of
// at most 2048 bytes with its terminating zero.
#pragma once

#include <stdint.h>

#include "foundation/util/SimpleList.h"

class HttpMessage {
 public:
  static constexpr uint32_t kBufferSize = 2048;
  static constexpr uint32_t kTextMax = 1023;   // host and request URI
  static constexpr uint32_t kVersionMax = 15;
  static constexpr uint32_t kMethodGet = 1;

  HttpMessage();
  ~HttpMessage();
  HttpMessage(const HttpMessage&) = delete;
  HttpMessage& operator=(const HttpMessage&) = delete;

  // Version "HTTP/1.0", a zeroed buffer, empty URI and host: 0 or VQC_ERR_CREATE.
  // Nothing when already initialised.
  int32_t Init();
  // Frees the headers and the buffer.
  void Uninit();

  // Appends copies of name and value. With bUnique, a header of exactly the
  // same name already present gives VQC_ERR_STATE. VQC_ERR_PARAM for a null text,
  // VQC_ERR_CREATE out of memory.
  int32_t AddHeader(const char* pszName, const char* pszValue, bool bUnique);
  bool HasHeader(const char* pszName) const;
  void ClearHeaders();

  // 0, or VQC_ERR_PARAM for a null text, a text longer than the field's limit
  // or, for host and URI, one holding a space, CR or LF; a method code
  // outside 1 (GET) to 8 (CONNECT) is refused the same way.
  int32_t SetHost(const char* pszHost);
  int32_t SetMethodUri(uint32_t uMethod, const char* pszUri);
  int32_t SetVersion(const char* pszVersion);

  // The rendered text (owned here, valid until the next call or Uninit) and
  // its length; null and length 0 when not initialised or when the text with
  // its zero does not fit the buffer. Null without a length pointer.
  const char* GetMessage(uint32_t* puLen);

  // "GET", "POST", "HEAD", "OPTIONS", "PUT", "DELETE", "TRACE", "CONNECT"
  // for 1 to 8, else null.
  static const char* MethodName(uint32_t uMethod);

 private:
  struct Header : SimpleListNode {
    char* pszName = nullptr;
    char* pszValue = nullptr;
    ~Header() override;
  };

  // The text's length, or 0 when it does not fit.
  uint32_t build();
  static int32_t CopyText(char* pszField, uint32_t uMax, const char* pszText, bool bLineSafe);

  SimpleList m_headers;
  char m_szVersion[kVersionMax + 1] = {0};
  bool m_bInit = false;
  char* m_pBuffer = nullptr;
  char m_szUri[kTextMax + 1] = {0};
  char m_szHost[kTextMax + 1] = {0};
  uint32_t m_uMethod = kMethodGet;
};
