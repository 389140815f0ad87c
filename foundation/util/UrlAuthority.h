// The part of a URL before its path: scheme, user information, host and
// port, split by the rules of the scheme. The parts point into the split
// text (nothing is copied), so that text must outlive them.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct UrlScheme {
  const char* pszPrefix;  // with "://"; null ends a list
  uint16_t uDefaultPort;
};

// What differs from one scheme to another.
struct UrlRules {
  enum UserInfo {
    kNoUserInfo,         // an at sign belongs to the host
    kUserInfoToFirstAt,  // the first at sign of the authority ends it
    kUserInfoToLastAt,   // the last one ends it: a password may hold at signs
  };
  enum PortText {
    // 1 to 5 digits, anything after them ignored; ':' without digits is refused.
    kPortDigitRun,
    // Everything up to the authority end, of which at most kPortTextMax
    // characters are read, must be digits; ':' alone gives the default port.
    kPortWholeText,
  };
  static constexpr size_t kPortTextMax = 15;

  const UrlScheme* pSchemes;
  bool bSchemeAnyCase;
  const char* pszAuthorityEnds;  // characters that end host and port
  UserInfo eUserInfo;
  bool bBracketHost;   // "[v6]" hosts; otherwise a host may not begin with '['
  bool bHostRequired;  // an empty host is refused
  size_t uHostMaxLen;  // 0: no limit
  PortText ePortText;
};

inline constexpr UrlScheme kRtspSchemes[] = {{"rtsp://", 554}, {nullptr, 0}};
inline constexpr UrlScheme kHttpSchemes[] = {{"http://", 80}, {"https://", 443}, {nullptr, 0}};
inline constexpr UrlScheme kRtmpSchemes[] = {{"rtmp://", 1935}, {nullptr, 0}};

// Host and port an RTSP client connects to.
inline constexpr UrlRules kRtspAddressRules = {
    kRtspSchemes,
    /*bSchemeAnyCase=*/true,
    /*pszAuthorityEnds=*/"/",
    UrlRules::kUserInfoToFirstAt,
    /*bBracketHost=*/true,
    /*bHostRequired=*/false,
    /*uHostMaxLen=*/99,
    UrlRules::kPortDigitRun,
};
// User and password cut out of an RTSP URL.
inline constexpr UrlRules kRtspCredentialRules = {
    kRtspSchemes,
    /*bSchemeAnyCase=*/false,
    /*pszAuthorityEnds=*/"/",
    UrlRules::kUserInfoToLastAt,
    /*bBracketHost=*/true,
    /*bHostRequired=*/false,
    /*uHostMaxLen=*/0,
    UrlRules::kPortDigitRun,
};
// Host and port of an HTTP request, whose URL no longer holds credentials.
inline constexpr UrlRules kHttpAddressRules = {
    kHttpSchemes,
    /*bSchemeAnyCase=*/false,
    /*pszAuthorityEnds=*/";/?#",
    UrlRules::kNoUserInfo,
    /*bBracketHost=*/false,
    /*bHostRequired=*/true,
    /*uHostMaxLen=*/0,
    UrlRules::kPortWholeText,
};
// User and password cut out of an HTTP URL.
inline constexpr UrlRules kHttpCredentialRules = {
    kHttpSchemes,
    /*bSchemeAnyCase=*/true,
    /*pszAuthorityEnds=*/"/?#",
    UrlRules::kUserInfoToLastAt,
    /*bBracketHost=*/false,
    /*bHostRequired=*/true,
    /*uHostMaxLen=*/0,
    UrlRules::kPortWholeText,
};

// Host and port an RTMP session connects to, split after the scheme; the
// module refuses user information and port texts over 5 characters itself.
inline constexpr UrlRules kRtmpAddressRules = {
    kRtmpSchemes,
    /*bSchemeAnyCase=*/false,
    /*pszAuthorityEnds=*/";/?#",
    UrlRules::kNoUserInfo,
    /*bBracketHost=*/false,
    /*bHostRequired=*/false,
    /*uHostMaxLen=*/1023,
    UrlRules::kPortWholeText,
};

class UrlAuthority {
 public:
  enum Result {
    kOk,
    kNoScheme,         // no scheme of the rules opens the URL
    kUnclosedBracket,  // '[' without ']'
    kBadHost,          // empty or bracketed where the rules refuse it
    kHostTooLong,
    kNoPortDigits,  // ':' followed by no digit, where the rules refuse it
    kBadPort,       // not a number of 1 to 65535
  };

  // The scheme of the rules that opens the URL, or null.
  static const UrlScheme* MatchScheme(const char* pszUrl, const UrlRules& stRules);

  // Scheme and user information only.
  Result SplitUserInfo(const char* pszUrl, const UrlRules& stRules);
  // Scheme, user information, host and port.
  Result Split(const char* pszUrl, const UrlRules& stRules);
  // User information, host and port of what follows a scheme the caller
  // has matched; a missing port gives uDefaultPort.
  Result SplitAfterScheme(const char* pszRest, const UrlRules& stRules, uint16_t uDefaultPort);

  const UrlScheme* Scheme() const { return m_pScheme; }
  // Null when the authority holds no user information; the at sign follows it.
  const char* UserInfo() const { return m_pUserInfo; }
  size_t UserInfoLen() const { return m_uUserInfoLen; }
  // The user ends at the first ':' of the user information; the password
  // (null without that ':') follows it.
  size_t UserLen() const { return m_pPassword ? static_cast<size_t>(m_pPassword - 1 - m_pUserInfo) : m_uUserInfoLen; }
  const char* Password() const { return m_pPassword; }
  size_t PasswordLen() const { return m_pPassword ? m_uUserInfoLen - UserLen() - 1 : 0; }

  // Without the brackets of a bracketed host.
  const char* Host() const { return m_pHost; }
  size_t HostLen() const { return m_uHostLen; }
  bool IsBracketHost() const { return m_bBracketHost; }
  uint16_t Port() const { return m_uPort; }
  bool HasExplicitPort() const { return m_bExplicitPort; }

  // Percent-decodes a user or password in place (RFC 3986, section 3.2.1)
  // and ends it with a zero: "%hh" becomes its byte; a '%' without two hex
  // digits after it, and "%00" (a C string cannot carry it), stay as
  // written. pText holds at least uLen + 1 bytes. Returns the new length.
  static size_t DecodeUserInfoInPlace(char* pText, size_t uLen);

  // The host with its zero into pszOut of uSize bytes: false when it does not fit.
  bool CopyHost(char* pszOut, size_t uSize) const;

 private:
  const char* SkipUserInfo(const char* pszAuthority, const UrlRules& stRules);
  Result SplitHost(const char* pszHost, const UrlRules& stRules, const char** ppAfter);
  Result SplitPort(const char* pszAfterHost, const UrlRules& stRules);

  const UrlScheme* m_pScheme = nullptr;
  const char* m_pUserInfo = nullptr;
  size_t m_uUserInfoLen = 0;
  const char* m_pPassword = nullptr;
  const char* m_pHost = nullptr;
  size_t m_uHostLen = 0;
  bool m_bBracketHost = false;
  uint16_t m_uPort = 0;
  bool m_bExplicitPort = false;
};
