#include "rtsp/RtspUrlCredentials.h"

#include <new>

#include "foundation/util/UrlAuthority.h"

namespace {

void Wipe(std::string* pstr) {
  volatile char* p = pstr->empty() ? nullptr : &(*pstr)[0];
  for (size_t i = 0; p && i < pstr->size(); ++i) p[i] = '\0';
  pstr->clear();
}

// The decoded text is never longer; the bytes it leaves behind are wiped.
void DecodeInPlace(std::string* pstr) {
  if (pstr->empty()) return;
  const size_t uLen = UrlAuthority::DecodeUserInfoInPlace(&(*pstr)[0], pstr->size());
  for (size_t i = uLen; i < pstr->size(); ++i) (*pstr)[i] = '\0';
  pstr->resize(uLen);
}

}  // namespace

RtspUrlCredentials::~RtspUrlCredentials() {
  Wipe(&strPassword);
  Wipe(&strUrl);
}

RtspUrlCredentials::Result RtspUrlCredentials::Split(const char* pszUrl) {
  UrlAuthority stAuthority;
  if (stAuthority.SplitUserInfo(pszUrl, kRtspCredentialRules) != UrlAuthority::kOk) return kNotRtsp;
  try {
    strUrl = pszUrl;
    if (!stAuthority.UserInfo()) return kNone;
    uUserLen = stAuthority.UserLen();
    uPasswordLen = stAuthority.PasswordLen();
    if (uUserLen > kMaxLength || uPasswordLen > kMaxLength) return kTooLong;
    if (!stAuthority.Password()) return kNoPassword;
    strUser.assign(stAuthority.UserInfo(), uUserLen);
    strPassword.assign(stAuthority.Password(), uPasswordLen);
    DecodeInPlace(&strUser);
    DecodeInPlace(&strPassword);
    const size_t nBegin = static_cast<size_t>(stAuthority.UserInfo() - pszUrl);
    const size_t nAt = nBegin + stAuthority.UserInfoLen();
    // Overwrite the cut part in place so no copy of the password is left behind.
    std::string strRest(strUrl, nAt + 1);
    for (size_t i = nBegin; i <= nAt; ++i) strUrl[i] = '\0';
    strUrl.replace(nBegin, std::string::npos, strRest);
    Wipe(&strRest);
    return kFound;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}
