// A URL split into scheme, host, port, absolute path and request URI.
#pragma once

#include <stdint.h>

#include "foundation/util/UrlAuthority.h"

class UrlParse {
 public:
  static constexpr uint32_t kSchemeLen = 16;
  static constexpr uint32_t kPortTextLen = UrlRules::kPortTextMax;

  UrlParse() { Init(); }
  ~UrlParse() { Release(); }
  UrlParse(const UrlParse&) = delete;
  UrlParse& operator=(const UrlParse&) = delete;

  // Empty strings, port 0, scheme cleared; the parsed flag is left alone
  // (0 in a new record).
  void Init();
  // Frees the strings and leaves them empty.
  void Release();

  // Each setter ignores a null text; SetScheme keeps at most 16 characters.
  void SetScheme(const char* pszScheme);
  void SetHost(const char* pszHost);
  void SetAbsPath(const char* pszAbsPath);
  void SetRequestUri(const char* pszRequestUri);
  void SetPort(uint16_t uPort) { m_uPort = uPort; }

  // Without the parsed test.
  const char* Scheme() const { return m_szScheme; }
  const char* Host() const { return m_pszHost ? m_pszHost : ""; }
  const char* AbsPath() const { return m_pszAbsPath ? m_pszAbsPath : ""; }
  const char* RequestUri() const { return m_pszRequestUri ? m_pszRequestUri : ""; }
  uint16_t Port() const { return m_uPort; }

  // Null (or 0) until a successful Parse.
  const char* GetHost() const { return m_uParsed ? Host() : nullptr; }
  const char* GetRequestUri() const { return m_uParsed ? RequestUri() : nullptr; }
  uint16_t GetPort() const { return m_uParsed ? m_uPort : 0; }

  // Parses a URL that begins with the scheme ("http://" or "https://" when
  // none is given): 0, VQC_ERR_PARAM (no URL, scheme, host or valid port; a
  // forbidden character) or VQC_ERR_CREATE (no memory). The default port is 80.
  int32_t Parse(const char* pszUrl, const char* pszScheme);

  // Splits what follows the scheme into host and port (kHttpAddressRules),
  // request URI and absolute path; a missing port gives uDefaultPort
  // (*pbExplicitPort tells which).
  // 0, VQC_ERR_PARAM or VQC_ERR_CREATE.
  int32_t ParseAfterScheme(const char* pszRest, uint16_t uDefaultPort, bool* pbExplicitPort = nullptr);

  // Copies pszText up to a ':' (host) and, after it, up to one of the marks
  // (port, at most 15 characters). A mark before the ':' ends the host.
  // 0, or VQC_ERR_PARAM for missing input.
  static int32_t __ParseByMark(const char* pszText, uint32_t uLen, const char* pszMarks, char* pszHost, char* pszPort);

  // True when the text holds no space, CR, LF or other control character.
  static bool IsSafeUrlText(const char* pszUrl);

 private:
  static bool ReplaceString(char** ppszField, const char* pszValue);
  // Request URI and absolute path from where the path begins: 0 or VQC_ERR_CREATE.
  int32_t SetPath(const char* pPath);

  char m_szScheme[kSchemeLen + 1];
  char* m_pszHost;
  char* m_pszAbsPath;
  char* m_pszRequestUri;
  uint16_t m_uPort;
  uint32_t m_uParsed = 0;
};
