// URL handling of the HTTP client: the exchange's URL split, the URL record's
// own parse, and the credentials cut out of a stream's URL.
#include <gtest/gtest.h>

#include <string>

#include "core/VQStream.h"
#include "http/HTTPSession.h"
#include "http/HTTPStream.h"
#include "http/UrlParse.h"
#include "vqc.h"

namespace {


struct SplitCase {
  const char* pszUrl;
  int32_t nResult;
  const char* pszHost;
  uint16_t uPort;
  const char* pszRequestUri;
  const char* pszAbsPath;
  uint32_t uExplicitPort;
};

const SplitCase kSplitCases[] = {
    {"http://example.com/a/b?x=1#f", 0, "example.com", 80, "/a/b?x=1#f", "/a/b", 0},
    {"https://example.com", 0, "example.com", 443, "/", "", 0},
    {"http://h:8080/p?q=1", 0, "h", 8080, "/p?q=1", "/p", 8080},
    {"http://h:65535/", 0, "h", 65535, "/", "/", 65535},
    {"http://h:/x", 0, "h", 80, "/x", "/x", 0},
    {"http://h/a;p?q", 0, "h", 80, "/a;p?q", "/a", 0},
    {"http://h?x=/y", 0, "h", 80, "/?x=/y", "/", 0},
    {"http://h#frag/x", 0, "h", 80, "/", "", 0},
    {"https://h/?next=http://other:81/z", 0, "h", 443, "/?next=http://other:81/z", "/", 0},
    {"http://127.0.0.1:1/", 0, "127.0.0.1", 1, "/", "/", 1},
    // Refused: ports, hosts, schemes, characters.
    {"http://h:0/", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://h:65536/", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://h:80x/", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://h:-80/", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://h:000000000000000080/", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://[::1]:8080/", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://[::1]/", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http:///x", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://:8080/x", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"HTTP://h/", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"ftp://h/?u=http://h2/", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://h/a b", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://h/a\r\nX-Injected: 1", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://h/a\x01", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {"http://h/a\x7f", VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
    {nullptr, VQC_ERR_PARAM, nullptr, 0, nullptr, nullptr, 0},
};

TEST(HttpUrlSplit, Table) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.pszUrl ? c.pszUrl : "(null)");
    UrlParse url;
    uint32_t uExplicitPort = 0;
    ASSERT_EQ(HTTPSession::ParseUrlInto(&url, c.pszUrl, 0, &uExplicitPort), c.nResult);
    if (c.nResult != 0) continue;
    EXPECT_STREQ(url.Host(), c.pszHost);
    EXPECT_EQ(url.Port(), c.uPort);
    EXPECT_STREQ(url.RequestUri(), c.pszRequestUri);
    EXPECT_STREQ(url.AbsPath(), c.pszAbsPath);
    EXPECT_EQ(uExplicitPort, c.uExplicitPort);
  }
}

TEST(HttpUrlSplit, SchemeDecidesTls) {
  UrlParse url;
  ASSERT_EQ(HTTPSession::ParseUrlInto(&url, "https://h/?u=http://x/", 0, nullptr), 0);
  EXPECT_STREQ(url.Scheme(), "https://");
  ASSERT_EQ(HTTPSession::ParseUrlInto(&url, "http://h/?u=https://x/", 0, nullptr), 0);
  EXPECT_STREQ(url.Scheme(), "http://");
}

TEST(UrlRecord, ParseUsesPort80ForEverySchemeAndSetsTheFlag) {
  UrlParse url;
  EXPECT_EQ(url.GetHost(), nullptr);
  EXPECT_EQ(url.GetRequestUri(), nullptr);
  EXPECT_EQ(url.GetPort(), 0);
  ASSERT_EQ(url.Parse("https://h/seg.ts", nullptr), 0);
  EXPECT_STREQ(url.GetHost(), "h");
  EXPECT_EQ(url.GetPort(), 80);
  EXPECT_STREQ(url.GetRequestUri(), "/seg.ts");
}

TEST(UrlRecord, GivenSchemeMustOpenTheUrl) {
  UrlParse url;
  EXPECT_EQ(url.Parse("http://h/mmsh://x", "mmsh://"), VQC_ERR_PARAM);
  EXPECT_EQ(url.GetHost(), nullptr);
  ASSERT_EQ(url.Parse("mmsh://h:1755/live", "mmsh://"), 0);
  EXPECT_STREQ(url.GetHost(), "h");
  EXPECT_EQ(url.GetPort(), 1755);
  EXPECT_STREQ(url.GetRequestUri(), "/live");
}

TEST(UrlRecord, SplitByMarks) {
  char szHost[32] = {0};
  char szPort[16] = {0};
  const char* pszText = "host:12345678901234567890/x";
  ASSERT_EQ(UrlParse::__ParseByMark(pszText, 27, ";/?#", szHost, szPort), 0);
  EXPECT_STREQ(szHost, "host");
  EXPECT_EQ(std::string(szPort).size(), UrlParse::kPortTextLen);
  EXPECT_EQ(UrlParse::__ParseByMark(nullptr, 1, ";", szHost, szPort), VQC_ERR_PARAM);
  EXPECT_EQ(UrlParse::__ParseByMark("x", 1, nullptr, szHost, szPort), VQC_ERR_PARAM);
}

struct CredentialCase {
  const char* pszUrl;
  int32_t nResult;
  const char* pszUrlAfter;
  const char* pszUser;  // null: none stored
  const char* pszPassword;
};

const CredentialCase kCredentialCases[] = {
    {"http://user:pw@h/x", 1, "http://h/x", "user", "pw"},
    {"http://user@h:81/x", 1, "http://h:81/x", "user", ""},
    {"http://u:p@ss@h/", 1, "http://h/", "u", "p@ss"},
    {"http://:pw@h/", 1, "http://h/", "", "pw"},
    {"http://us%65r:p%3Aw%40x%2F%@h/", 1, "http://h/", "user", "p:w@x/%"},
    {"HTTPS://u:p@h/", 1, "HTTPS://h/", "u", "p"},
    {"http://h/x?mail=a@b", 1, "http://h/x?mail=a@b", nullptr, nullptr},
    {"http://h?mail=a@b", 1, "http://h?mail=a@b", nullptr, nullptr},
    {"http://h#a@b", 1, "http://h#a@b", nullptr, nullptr},
    {"rtsp://u:p@h/", 0, "rtsp://u:p@h/", nullptr, nullptr},
    {"http://u:p@h/a b", 0, "http://u:p@h/a b", nullptr, nullptr},
};

TEST(HttpStreamUrl, CredentialsAreCutFromTheUrl) {
  for (const CredentialCase& c : kCredentialCases) {
    SCOPED_TRACE(c.pszUrl);
    VQStream stream;
    ASSERT_TRUE(stream.SetUrl(c.pszUrl));
    HTTPStream* pModule = HTTPStream::CreateNew(&stream);
    ASSERT_NE(pModule, nullptr);
    EXPECT_EQ(pModule->ParseUrl(true), c.nResult);
    EXPECT_STREQ(stream.GetUrl(), c.pszUrlAfter);
    if (c.pszUser) {
      EXPECT_STREQ(stream.GetUserName(), c.pszUser);
      EXPECT_STREQ(stream.GetPassword(), c.pszPassword);
    } else {
      EXPECT_EQ(stream.GetUserName(), nullptr);
      EXPECT_EQ(stream.GetPassword(), nullptr);
    }
    delete pModule;
  }
}

TEST(HttpStreamUrl, CredentialsOfARedirectLocationAreDropped) {
  VQStream stream;
  ASSERT_TRUE(stream.SetCredentials("host-user", "host-pw"));
  ASSERT_TRUE(stream.SetUrl("http://evil:secret@h/x"));
  HTTPStream* pModule = HTTPStream::CreateNew(&stream);
  ASSERT_NE(pModule, nullptr);
  EXPECT_EQ(pModule->ParseUrl(false), 1);
  EXPECT_STREQ(stream.GetUrl(), "http://h/x");
  EXPECT_STREQ(stream.GetUserName(), "host-user");
  EXPECT_STREQ(stream.GetPassword(), "host-pw");
  delete pModule;
}

}  // namespace
