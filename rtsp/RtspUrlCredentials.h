// User name and password inside an rtsp:// URL ("rtsp://user:password@host/path"):
// found, checked and cut out, leaving the URL that requests and logs use.
#pragma once

#include <stddef.h>
#include <string>

struct RtspUrlCredentials {
  static constexpr size_t kMaxLength = 1024;

  enum Result {
    kNone,        // no credentials: strUrl is the URL unchanged
    kFound,       // user and password taken out of strUrl
    kNotRtsp,     // the URL does not begin with "rtsp://"
    kTooLong,     // user name or password above kMaxLength
    kNoPassword,  // a user name without ':' and password before the at sign
    kNoMemory,
  };

  RtspUrlCredentials() = default;
  RtspUrlCredentials(const RtspUrlCredentials&) = delete;
  RtspUrlCredentials& operator=(const RtspUrlCredentials&) = delete;
  // The password is overwritten before it is released.
  ~RtspUrlCredentials();

  // By kRtspCredentialRules: the last at sign before the first '/' ends the
  // credentials, so a password may hold ':' and at signs.
  Result Split(const char* pszUrl);

  std::string strUser;
  std::string strPassword;
  std::string strUrl;
  size_t uUserLen = 0;
  size_t uPasswordLen = 0;
};
