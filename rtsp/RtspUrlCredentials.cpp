#include "rtsp/RtspUrlCredentials.h"

#include <string.h>

#include <new>

namespace {

const char kScheme[] = "rtsp://";
const size_t kSchemeLen = sizeof(kScheme) - 1;

void Wipe(std::string* pstr) {
  volatile char* p = pstr->empty() ? nullptr : &(*pstr)[0];
  for (size_t i = 0; p && i < pstr->size(); ++i) p[i] = '\0';
  pstr->clear();
}

}  // namespace

RtspUrlCredentials::~RtspUrlCredentials() {
  Wipe(&strPassword);
  Wipe(&strUrl);
}

RtspUrlCredentials::Result RtspUrlCredentials::Split(const char* pszUrl) {
  if (!pszUrl || strncmp(pszUrl, kScheme, kSchemeLen) != 0) return kNotRtsp;
  try {
    strUrl = pszUrl;
    size_t nSlash = strUrl.find('/', kSchemeLen);
    size_t nAuthorityEnd = nSlash == std::string::npos ? strUrl.size() : nSlash;
    size_t nAt = strUrl.rfind('@', nAuthorityEnd == 0 ? 0 : nAuthorityEnd - 1);
    if (nAt == std::string::npos || nAt < kSchemeLen) return kNone;
    size_t nColon = strUrl.find(':', kSchemeLen);
    bool bColonFirst = nColon != std::string::npos && nColon < nAt;
    uUserLen = (bColonFirst ? nColon : nAt) - kSchemeLen;
    uPasswordLen = bColonFirst ? nAt - nColon - 1 : 0;
    if (uUserLen > kMaxLength || uPasswordLen > kMaxLength) return kTooLong;
    if (!bColonFirst) return kNoPassword;
    strUser.assign(strUrl, kSchemeLen, uUserLen);
    strPassword.assign(strUrl, nColon + 1, uPasswordLen);
    // Overwrite the cut part in place so no copy of the password is left behind.
    std::string strRest(strUrl, nAt + 1);
    for (size_t i = kSchemeLen; i <= nAt; ++i) strUrl[i] = '\0';
    strUrl.replace(kSchemeLen, std::string::npos, strRest);
    Wipe(&strRest);
    return kFound;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}
