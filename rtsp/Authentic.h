// Credentials of one RTSP connection and the last challenge of its server:
// reads a WWW-Authenticate value and builds the Authorization line for a
// request, Digest (RFC 2617 without qop) or Basic.
#pragma once

#include <stdint.h>

class Authentic {
 public:
  // What BuildAuthorizationLine did.
  enum LineResult {
    kDigestLine = 0,
    kBasicLine,
    kNoRealm,            // no challenge seen yet
    kNoCredentials,      // user name or password missing
    kNoDigestResponse,   // the response could not be computed
    kDigestLineNoMemory,
    kBasicTextNoMemory,  // the "user:password" text
    kBasicEncodeFailed,
    kBasicLineNoMemory,
  };

  Authentic();
  Authentic(const Authentic& other);
  Authentic& operator=(const Authentic& other);
  virtual ~Authentic();

  // Replaces user and password by copies (null stays null) and the HA1 flag.
  void SetUserAndPassword(const char* pszUserName, const char* pszPassword, uint32_t bPasswordIsHA1);
  // Replaces realm and nonce by copies (null stays null).
  void SetRealmAndNonce(const char* pszRealm, const char* pszNonce);
  // Forgets realm and nonce, so that credentials go out only after the next challenge.
  void ClearChallenge() { SetRealmAndNonce(nullptr, nullptr); }

  // Reads a challenge: "Digest realm=\"..\", nonce=\"..\"" (further parameters
  // ignored) stores realm and nonce, "Basic realm=\"..\"" the realm and no
  // nonce. True when one of the two was read.
  bool ApplyChallenge(const char* pszValue);

  // MD5 of HA1, nonce and HA2 as 32 lower-case hex digits (new[] text), or
  // null when a text is missing or memory runs out.
  char* ComputeDigestResponse(const char* pszMethod, const char* pszUri) const;
  static void FreeDigestResponse(char* pszResponse) { delete[] pszResponse; }

  // The whole Authorization line ending in CRLF, as a new[] text in *ppszLine
  // (null unless the result is kDigestLine or kBasicLine). *puSize receives
  // the size of the buffer that a failed allocation asked for.
  LineResult BuildAuthorizationLine(const char* pszMethod, const char* pszUri, char** ppszLine,
                                    uint32_t* puSize) const;

  const char* GetRealm() const { return m_pszRealm; }
  const char* GetNonce() const { return m_pszNonce; }
  const char* GetUserName() const { return m_pszUserName; }
  const char* GetPassword() const { return m_pszPassword; }
  uint32_t IsPasswordHA1() const { return m_bPasswordIsHA1; }
  bool HasRealm() const { return m_pszRealm != nullptr; }
  bool HasUserAndPassword() const { return m_pszUserName && m_pszPassword; }

 private:
  void CopyFrom(const Authentic& other);
  void FreeTexts();
  char* ComputeHA1() const;
  LineResult BuildDigestLine(const char* pszMethod, const char* pszUri, char** ppszLine, uint32_t* puSize) const;
  LineResult BuildBasicLine(char** ppszLine, uint32_t* puSize) const;

  char* m_pszRealm = nullptr;
  char* m_pszNonce = nullptr;
  char* m_pszUserName = nullptr;
  char* m_pszPassword = nullptr;
  uint32_t m_bPasswordIsHA1 = 0;
};
