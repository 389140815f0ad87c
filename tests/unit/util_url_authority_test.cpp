// The authority split under the rules of each scheme: the same kind of URL
// gives a different split where the rules differ.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "foundation/util/UrlAuthority.h"

namespace {

// One URL, the rules to split it with and the expected parts. The fields after eResult are
// compared only when eResult is kOk; such a row needs a non-null pszHost, with "" for an empty
// host, because it is compared with a std::string.
struct AuthorityCase {
  const char* pszUrl;
  const UrlRules* pRules;
  UrlAuthority::Result eResult;
  const char* pszHost;
  uint16_t uPort;
  bool bExplicitPort;
  bool bBracketHost;
  const char* pszUserInfo;  // null: none
  const char* pszPassword;  // null: none
};

const UrlRules* const kRtspAddress = &kRtspAddressRules;
const UrlRules* const kRtspCredential = &kRtspCredentialRules;
const UrlRules* const kHttpAddress = &kHttpAddressRules;
const UrlRules* const kHttpCredential = &kHttpCredentialRules;

const AuthorityCase kCases[] = {
    // Schemes, their case and their default ports.
    {"rtsp://h/x", kRtspAddress, UrlAuthority::kOk, "h", 554, false, false, nullptr, nullptr},
    {"RTSP://h/x", kRtspAddress, UrlAuthority::kOk, "h", 554, false, false, nullptr, nullptr},
    {"RTSP://h/x", kRtspCredential, UrlAuthority::kNoScheme, nullptr, 0, false, false, nullptr, nullptr},
    {"https://h/", kHttpAddress, UrlAuthority::kOk, "h", 443, false, false, nullptr, nullptr},
    {"HTTP://h/", kHttpAddress, UrlAuthority::kNoScheme, nullptr, 0, false, false, nullptr, nullptr},
    {"HTTP://h/", kHttpCredential, UrlAuthority::kOk, "h", 80, false, false, nullptr, nullptr},
    {"http://h/", kRtspAddress, UrlAuthority::kNoScheme, nullptr, 0, false, false, nullptr, nullptr},
    {nullptr, kHttpAddress, UrlAuthority::kNoScheme, nullptr, 0, false, false, nullptr, nullptr},
    // Port text.
    {"rtsp://h:/x", kRtspAddress, UrlAuthority::kNoPortDigits, nullptr, 0, false, false, nullptr, nullptr},
    {"http://h:/x", kHttpAddress, UrlAuthority::kOk, "h", 80, false, false, nullptr, nullptr},
    {"rtsp://h:80x/", kRtspAddress, UrlAuthority::kOk, "h", 80, true, false, nullptr, nullptr},
    {"http://h:80x/", kHttpAddress, UrlAuthority::kBadPort, nullptr, 0, false, false, nullptr, nullptr},
    {"rtsp://h:000080/", kRtspAddress, UrlAuthority::kBadPort, nullptr, 0, false, false, nullptr, nullptr},
    {"http://h:000000000000080/", kHttpAddress, UrlAuthority::kOk, "h", 80, true, false, nullptr, nullptr},
    {"rtsp://h:65536/", kRtspAddress, UrlAuthority::kBadPort, nullptr, 0, false, false, nullptr, nullptr},
    {"http://h:0/", kHttpAddress, UrlAuthority::kBadPort, nullptr, 0, false, false, nullptr, nullptr},
    // Hosts.
    {"rtsp://[::1]:8554/", kRtspAddress, UrlAuthority::kOk, "::1", 8554, true, true, nullptr, nullptr},
    {"rtsp://[::1/x", kRtspAddress, UrlAuthority::kUnclosedBracket, nullptr, 0, false, false, nullptr, nullptr},
    {"http://[::1]/", kHttpAddress, UrlAuthority::kBadHost, nullptr, 0, false, false, nullptr, nullptr},
    {"rtsp:///x", kRtspAddress, UrlAuthority::kOk, "", 554, false, false, nullptr, nullptr},
    {"http:///x", kHttpAddress, UrlAuthority::kBadHost, nullptr, 0, false, false, nullptr, nullptr},
    {"http://h;p:81/x", kHttpAddress, UrlAuthority::kOk, "h", 80, false, false, nullptr, nullptr},
    // Where the user information ends.
    {"rtsp://a@b@h/x", kRtspAddress, UrlAuthority::kOk, "b@h", 554, false, false, "a", nullptr},
    {"rtsp://u:p@ss@h:9/x", kRtspCredential, UrlAuthority::kOk, "h", 9, true, false, "u:p@ss", "p@ss"},
    {"http://u@h/x", kHttpAddress, UrlAuthority::kOk, "u@h", 80, false, false, nullptr, nullptr},
    {"http://u@h/x", kHttpCredential, UrlAuthority::kOk, "h", 80, false, false, "u", nullptr},
    {"http://:pw@h/", kHttpCredential, UrlAuthority::kOk, "h", 80, false, false, ":pw", "pw"},
    {"http://h?m=a@b", kHttpCredential, UrlAuthority::kOk, "h", 80, false, false, nullptr, nullptr},
    {"rtsp://h?m=a@b", kRtspCredential, UrlAuthority::kOk, "b", 554, false, false, "h?m=a", nullptr},
    {"rtsp://h/m=a@b", kRtspCredential, UrlAuthority::kOk, "h", 554, false, false, nullptr, nullptr},
};

// A missing part becomes "(none)", so it differs from one that is present but empty. This overload
// takes the pointer and length that the splitter returns, the next one the zero-terminated text of
// the table.
std::string Text(const char* p, size_t n) { return p ? std::string(p, n) : std::string("(none)"); }
std::string Text(const char* psz) { return psz ? std::string(psz) : std::string("(none)"); }

TEST(UrlAuthority, RulesOfEachScheme) {
  for (const AuthorityCase& c : kCases) {
    // Names the URL in each failure message of this pass. The null check is needed because one row
    // passes a null URL.
    SCOPED_TRACE(c.pszUrl ? c.pszUrl : "(null)");
    UrlAuthority stAuthority;
    ASSERT_EQ(stAuthority.Split(c.pszUrl, *c.pRules), c.eResult);
    // For a failed split only the result code is checked, not what the getters return afterwards.
    if (c.eResult != UrlAuthority::kOk) continue;
    EXPECT_EQ(Text(stAuthority.Host(), stAuthority.HostLen()), c.pszHost);
    EXPECT_EQ(stAuthority.Port(), c.uPort);
    EXPECT_EQ(stAuthority.HasExplicitPort(), c.bExplicitPort);
    EXPECT_EQ(stAuthority.IsBracketHost(), c.bBracketHost);
    EXPECT_EQ(Text(stAuthority.UserInfo(), stAuthority.UserInfoLen()), Text(c.pszUserInfo));
    EXPECT_EQ(Text(stAuthority.Password(), stAuthority.PasswordLen()), Text(c.pszPassword));
  }
}

TEST(UrlAuthority, HostCopyIsBoundedByItsDestination) {
  UrlAuthority stAuthority;
  ASSERT_EQ(stAuthority.Split("rtsp://host:1/x", kRtspAddressRules), UrlAuthority::kOk);
  // "host" needs five bytes with its terminating zero. A capacity of 4 is therefore refused with
  // the old text left whole, rather than cut to "hos", and 5 is an exact fit.
  char szHost[5] = "zzzz";
  EXPECT_FALSE(stAuthority.CopyHost(szHost, 4));
  EXPECT_STREQ(szHost, "zzzz");
  EXPECT_TRUE(stAuthority.CopyHost(szHost, sizeof(szHost)));
  EXPECT_STREQ(szHost, "host");
}

// User and password text of a URL, decoded as RFC 3986 section 3.2.1 asks.
TEST(UrlAuthority, UserInfoIsPercentDecoded) {
  struct DecodeCase {
    const char* pszIn;
    const char* pszOut;
  };
  // An escape that cannot be decoded stays as it is instead of failing the whole text. In "%2525"
  // the first three characters become '%', and the "25" behind it is not read again together with
  // that new '%'.
  const DecodeCase kDecodeCases[] = {
      {"s3cret%21", "s3cret!"},
      {"p%3Aw%40d%2fx", "p:w@d/x"},  // either letter case
      {"%25", "%"},
      {"%2525", "%25"},              // decoded once only
      {"100%", "100%"},              // '%' at the end
      {"a%4", "a%4"},                // one digit only
      {"%zz%4g", "%zz%4g"},          // not hex
      {"nul%00x", "nul%00x"},        // a zero byte cannot be carried
      {"", ""},
  };
  for (const DecodeCase& c : kDecodeCases) {
    std::string strText(c.pszIn);
    // An escape shrinks from three characters to one and other text keeps its length, so the
    // result fits in the same buffer. The std::string keeps its old size, which is why the checks
    // below go through c_str() and the returned length.
    const size_t uLen = UrlAuthority::DecodeUserInfoInPlace(&strText[0], strText.size());
    EXPECT_EQ(std::string(strText.c_str(), uLen), c.pszOut) << c.pszIn;
    // The decoder has to end the shortened text with a zero: "s3cret%21" goes from 9 characters to
    // 7, and without it the old tail would be counted. This also shows that no zero byte lies
    // inside the result, the reason "%00" stays encoded.
    EXPECT_EQ(strlen(strText.c_str()), uLen) << c.pszIn;
  }
}

}  // namespace
