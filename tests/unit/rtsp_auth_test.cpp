#include <string>

#include <gtest/gtest.h>

#include "unit/reference_md5.h"

#include "rtsp/Authentic.h"

namespace {

std::string ExpectedDigest(const std::string& strUser, const std::string& strRealm, const std::string& strPass,
                           const std::string& strNonce, const std::string& strMethod, const std::string& strUri) {
  std::string strHA1 = ReferenceMd5Hex(strUser + ":" + strRealm + ":" + strPass);
  std::string strHA2 = ReferenceMd5Hex(strMethod + ":" + strUri);
  return ReferenceMd5Hex(strHA1 + ":" + strNonce + ":" + strHA2);
}

std::string Line(const Authentic& cAuth, const char* pszMethod, const char* pszUri, Authentic::LineResult* peResult) {
  char* pszLine = nullptr;
  uint32_t uSize = 0;
  *peResult = cAuth.BuildAuthorizationLine(pszMethod, pszUri, &pszLine, &uSize);
  std::string str = pszLine ? pszLine : "";
  delete[] pszLine;
  return str;
}

// ---- challenges -----------------------------------------------------------------

TEST(AuthenticTest, ChallengeTable) {
  const struct {
    const char* pszValue;
    bool bRead;
    const char* pszRealm;
    const char* pszNonce;
  } kCases[] = {
      {"Digest realm=\"r1\", nonce=\"n1\"", true, "r1", "n1"},
      {"Digest realm=\"r1\",nonce=\"n1\"", true, "r1", "n1"},
      {"Digest  realm=\"r1\",   nonce=\"n1\", stale=TRUE", true, "r1", "n1"},
      {"Digest realm=\"r1\", nonce=\"n1\", algorithm=MD5, opaque=\"o\"", true, "r1", "n1"},
      {"Digest nonce=\"n1\", realm=\"r1\"", false, nullptr, nullptr},  // nonce first is not read
      {"Digest realm=\"\", nonce=\"n1\"", false, nullptr, nullptr},    // an empty realm reads nothing
      {"Digest realm=\"r1\"", false, nullptr, nullptr},  // no nonce, and the Basic pattern does not fit
      {"Basic realm=\"b1\"", true, "b1", nullptr},
      {"basic realm=\"b1\"", false, nullptr, nullptr},  // the scheme word is matched as written
      {"Bearer realm=\"x\"", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    Authentic cAuth;
    EXPECT_EQ(cAuth.ApplyChallenge(c.pszValue), c.bRead) << c.pszValue;
    EXPECT_STREQ(cAuth.GetRealm() ? cAuth.GetRealm() : "(none)", c.pszRealm ? c.pszRealm : "(none)") << c.pszValue;
    EXPECT_STREQ(cAuth.GetNonce() ? cAuth.GetNonce() : "(none)", c.pszNonce ? c.pszNonce : "(none)") << c.pszValue;
  }
}

TEST(AuthenticTest, EveryReadableChallengeReplacesTheStoredOne) {
  Authentic cAuth;
  ASSERT_TRUE(cAuth.ApplyChallenge("Digest realm=\"r\", nonce=\"first\""));
  ASSERT_TRUE(cAuth.ApplyChallenge("Digest realm=\"r\", nonce=\"second\", stale=TRUE"));
  EXPECT_STREQ(cAuth.GetNonce(), "second");
  ASSERT_TRUE(cAuth.ApplyChallenge("Basic realm=\"b\""));
  EXPECT_STREQ(cAuth.GetRealm(), "b");
  EXPECT_EQ(cAuth.GetNonce(), nullptr) << "a Basic challenge leaves no nonce";
  EXPECT_FALSE(cAuth.ApplyChallenge("garbage"));
  EXPECT_STREQ(cAuth.GetRealm(), "b") << "an unreadable challenge changes nothing";
  cAuth.ClearChallenge();
  EXPECT_FALSE(cAuth.HasRealm());
}

// ---- Authorization lines -----------------------------------------------------------

TEST(AuthenticTest, DigestLineMatchesAnIndependentComputation) {
  const struct {
    const char* pszUser;
    const char* pszPass;
    const char* pszRealm;
    const char* pszNonce;
    const char* pszMethod;
    const char* pszUri;
  } kCases[] = {
      {"user", "pass", "GStreamer RTSP Server", "f5b7a3a2c3b0c6f6", "OPTIONS", "rtsp://127.0.0.1:8554/test"},
      {"Mufasa", "Circle Of Life", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "DESCRIBE",
       "rtsp://h/dir/index.html"},
      {"a", "p:w@d/x", "r", "n", "SETUP", "rtsp://h/s"},
  };
  for (const auto& c : kCases) {
    Authentic cAuth;
    cAuth.SetUserAndPassword(c.pszUser, c.pszPass, 0);
    cAuth.SetRealmAndNonce(c.pszRealm, c.pszNonce);
    std::string strResponse = ExpectedDigest(c.pszUser, c.pszRealm, c.pszPass, c.pszNonce, c.pszMethod, c.pszUri);
    char* pszComputed = cAuth.ComputeDigestResponse(c.pszMethod, c.pszUri);
    ASSERT_NE(pszComputed, nullptr);
    EXPECT_EQ(strResponse, pszComputed);
    Authentic::FreeDigestResponse(pszComputed);

    Authentic::LineResult eResult;
    std::string strLine = Line(cAuth, c.pszMethod, c.pszUri, &eResult);
    EXPECT_EQ(eResult, Authentic::kDigestLine);
    EXPECT_EQ(strLine, std::string("Authorization: Digest username=\"") + c.pszUser + "\", realm=\"" + c.pszRealm +
                           "\", nonce=\"" + c.pszNonce + "\", uri=\"" + c.pszUri + "\", response=\"" + strResponse +
                           "\"\r\n");
  }
}

TEST(AuthenticTest, PasswordGivenAsHA1) {
  const std::string strHA1 = ReferenceMd5Hex("user:realm:secret");
  Authentic cAuth;
  cAuth.SetRealmAndNonce("realm", "nonce");
  cAuth.SetUserAndPassword("user", (strHA1 + "tail").c_str(), 1);
  char* psz = cAuth.ComputeDigestResponse("PLAY", "rtsp://h/s");
  ASSERT_NE(psz, nullptr);
  EXPECT_EQ(std::string(psz), ExpectedDigest("user", "realm", "secret", "nonce", "PLAY", "rtsp://h/s"))
      << "only the first 32 characters are HA1";
  Authentic::FreeDigestResponse(psz);

  // A text shorter than an HA1 is never read past its end.
  cAuth.SetUserAndPassword("user", "0123456789abcdef", 1);
  Authentic::LineResult eResult;
  EXPECT_EQ(Line(cAuth, "PLAY", "rtsp://h/s", &eResult), "");
  EXPECT_EQ(eResult, Authentic::kNoDigestResponse);
}

TEST(AuthenticTest, BasicLineIsBase64OfUserColonPassword) {
  Authentic cAuth;
  cAuth.SetUserAndPassword("Aladdin", "open sesame", 0);
  cAuth.SetRealmAndNonce("r", nullptr);
  Authentic::LineResult eResult;
  EXPECT_EQ(Line(cAuth, "DESCRIBE", "rtsp://h/s", &eResult), "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
  EXPECT_EQ(eResult, Authentic::kBasicLine);
}

TEST(AuthenticTest, NoLineWithoutChallengeOrCredentials) {
  const struct {
    const char* pszUser;
    const char* pszPass;
    const char* pszRealm;
    Authentic::LineResult eExpected;
  } kCases[] = {
      {"u", "p", nullptr, Authentic::kNoRealm},
      {"u", nullptr, "r", Authentic::kNoCredentials},
      {nullptr, "p", "r", Authentic::kNoCredentials},
  };
  for (const auto& c : kCases) {
    Authentic cAuth;
    cAuth.SetUserAndPassword(c.pszUser, c.pszPass, 0);
    if (c.pszRealm) cAuth.SetRealmAndNonce(c.pszRealm, "n");
    Authentic::LineResult eResult;
    EXPECT_EQ(Line(cAuth, "OPTIONS", "rtsp://h/s", &eResult), "");
    EXPECT_EQ(eResult, c.eExpected);
  }
}

TEST(AuthenticTest, CopiesOwnTheirTexts) {
  Authentic cAuth;
  cAuth.SetUserAndPassword("u", "p", 1);
  cAuth.SetRealmAndNonce("r", "n");
  Authentic cCopy(cAuth);
  Authentic cAssigned;
  cAssigned = cAuth;
  Authentic& cSame = cAssigned;  // self-assignment, through a reference
  cAssigned = cSame;
  cAuth.SetUserAndPassword("x", "y", 0);
  cAuth.ClearChallenge();
  for (const Authentic* p : {&cCopy, &cAssigned}) {
    EXPECT_STREQ(p->GetUserName(), "u");
    EXPECT_STREQ(p->GetPassword(), "p");
    EXPECT_STREQ(p->GetRealm(), "r");
    EXPECT_STREQ(p->GetNonce(), "n");
    EXPECT_EQ(p->IsPasswordHA1(), 1u);
  }
}

}  // namespace
