// The URL parsers over any text: UrlAuthority with each rule set, UrlParse as
// the HTTP side calls it and the RTSP credential split. Parts point into the
// text, limits hold, and a split URL is the text without its credentials.
#include <string.h>

#include "foundation/util/UrlAuthority.h"
#include "fuzz/FuzzInput.h"
#include "http/UrlParse.h"
#include "rtmp/RtmpUrl.h"
#include "rtsp/RtspUrlCredentials.h"

namespace {

// The end bound is inclusive, so an empty part that sits on the terminating zero still counts as
// inside.
bool Inside(const char* p, size_t uLen, const std::string& strText) {
  return p >= strText.c_str() && p + uLen <= strText.c_str() + strText.size();
}

// Runs both entry points on one object: first the user information alone, then the full split,
// whose results are checked only when it returns kOk.
void SplitWith(const std::string& strUrl, const UrlRules& stRules) {
  UrlAuthority stAuthority;
  if (stAuthority.SplitUserInfo(strUrl.c_str(), stRules) == UrlAuthority::kOk && stAuthority.UserInfo()) {
    // The extra 1 takes in the '@' after the user information, which also keeps the read on the
    // next line within the text.
    FUZZ_CHECK(Inside(stAuthority.UserInfo(), stAuthority.UserInfoLen() + 1, strUrl));
    FUZZ_CHECK(stAuthority.UserInfo()[stAuthority.UserInfoLen()] == '@');
  }
  if (stAuthority.Split(strUrl.c_str(), stRules) != UrlAuthority::kOk) return;
  FUZZ_CHECK(stAuthority.Scheme() != nullptr);
  FUZZ_CHECK(Inside(stAuthority.Host(), stAuthority.HostLen(), strUrl));
  if (stAuthority.Password()) {
    FUZZ_CHECK(Inside(stAuthority.Password(), stAuthority.PasswordLen(), strUrl));
    // The 1 is the ':' between the two: "user:pass" gives 4 + 1 + 4 = 9.
    FUZZ_CHECK(stAuthority.UserLen() + 1 + stAuthority.PasswordLen() == stAuthority.UserInfoLen());
  }
  // A limit of zero sets no bound on the host here.
  if (stRules.uHostMaxLen != 0) FUZZ_CHECK(stAuthority.HostLen() <= stRules.uHostMaxLen);
  if (stRules.bHostRequired) FUZZ_CHECK(stAuthority.HostLen() > 0);
  FUZZ_CHECK(stAuthority.Port() != 0);
  char szHost[16];
  // The copy must succeed exactly when the host and its terminator fit: 15 characters pass, 16 are
  // refused.
  FUZZ_CHECK(stAuthority.CopyHost(szHost, sizeof(szHost)) == (stAuthority.HostLen() < sizeof(szHost)));
}

// A refused URL must leave no host behind; the other getters are read only after success.
void ParseHttp(const std::string& strUrl) {
  UrlParse stUrl;
  if (stUrl.Parse(strUrl.c_str(), nullptr) != 0) {
    FUZZ_CHECK(stUrl.GetHost() == nullptr);
    return;
  }
  FUZZ_CHECK(UrlParse::IsSafeUrlText(strUrl.c_str()));
  FUZZ_CHECK(*stUrl.GetHost() != '\0' && stUrl.GetPort() != 0);
  FUZZ_CHECK(strlen(stUrl.GetRequestUri()) <= strUrl.size() + 1);
}

void SplitRtspCredentials(const std::string& strUrl) {
  RtspUrlCredentials stCredentials;
  switch (stCredentials.Split(strUrl.c_str())) {
    case RtspUrlCredentials::kNone:
      FUZZ_CHECK(stCredentials.strUrl == strUrl);
      break;
    case RtspUrlCredentials::kFound:
      FUZZ_CHECK(stCredentials.strUrl.compare(0, 7, "rtsp://") == 0);
      FUZZ_CHECK(stCredentials.strUrl.size() + stCredentials.uUserLen + stCredentials.uPasswordLen + 2 ==
                 strUrl.size());
      FUZZ_CHECK(stCredentials.uUserLen <= RtspUrlCredentials::kMaxLength);
      FUZZ_CHECK(stCredentials.uPasswordLen <= RtspUrlCredentials::kMaxLength);
      break;
    default:
      break;
  }
}

// An accepted RTMP URL names a host within its bound that holds no separator
// and no user information.
void ParseRtmp(const std::string& strUrl) {
  RtmpUrl stUrl;
  if (stUrl.Parse(strUrl.c_str(), nullptr, 0) != 0) return;
  FUZZ_CHECK(stUrl.strHost.size() <= RtmpUrl::kHostMax);
  // A ':' is not in this set, so a host that holds one passes.
  FUZZ_CHECK(stUrl.strHost.find_first_of(";/?#@") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  // Cutting at the first zero byte makes size() equal the length the parsers see through c_str(),
  // which the length checks above depend on.
  std::string strUrl(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
  for (const UrlRules* pRules :
       {&kRtspAddressRules, &kRtspCredentialRules, &kHttpAddressRules, &kHttpCredentialRules,
        &kRtmpAddressRules}) {
    SplitWith(strUrl, *pRules);
  }
  ParseHttp(strUrl);
  SplitRtspCredentials(strUrl);
  ParseRtmp(strUrl);
  return 0;
}
