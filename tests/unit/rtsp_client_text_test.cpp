// The texts of the RTSP client: URL parsing, credentials inside the URL,
// the Range, Transport and Scale lines.
#include <gtest/gtest.h>

#include <string>

#include "rtsp/CRTSPClient.h"
#include "rtsp/CRTSPPullClient.h"
#include "rtsp/RtspUrlCredentials.h"

namespace {

struct UrlCase {
  const char* pszUrl;
  int32_t iResult;
  const char* pszHost;
  uint16_t uPort;
  uint32_t bIpv6;
};

class RtspUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(RtspUrlTest, HostPortAndFamily) {
  const UrlCase& c = GetParam();
  char szHost[CRTSPClient::kHostSize] = "unchanged";
  uint16_t uPort = 0;
  uint32_t bIpv6 = 7;
  ASSERT_EQ(CRTSPClient::ParseRTSPURL(c.pszUrl, szHost, &uPort, &bIpv6, 0), c.iResult) << c.pszUrl;
  if (c.iResult != 1) return;
  EXPECT_STREQ(szHost, c.pszHost);
  EXPECT_EQ(uPort, c.uPort);
  EXPECT_EQ(bIpv6, c.bIpv6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtspUrlTest,
    ::testing::Values(UrlCase{"rtsp://host/x", 1, "host", 554, 0}, UrlCase{"RTSP://Host:8554/x", 1, "Host", 8554, 0},
                      UrlCase{"rtsp://10.0.0.1:1", 1, "10.0.0.1", 1, 0},
                      UrlCase{"rtsp://[::1]:8554/x", 1, "::1", 8554, 1}, UrlCase{"rtsp://[fe80::2]/x", 1, "fe80::2", 554, 1},
                      UrlCase{"rtsp://user@cam:9000/x", 1, "cam", 9000, 0}, UrlCase{"rtsp://[::1/x", 0, "", 0, 0},
                      UrlCase{"rtsp://host:/x", 0, "", 0, 0}, UrlCase{"rtsp://host:70000/x", 0, "", 0, 0},
                      UrlCase{"rtsp://host:0/x", 0, "", 0, 0}, UrlCase{"rtsp://host:123456/x", 0, "", 0, 0},
                      UrlCase{"http://host/x", 0, "", 0, 0}, UrlCase{"rtsp:/", 0, "", 0, 0}));

TEST(RtspUrl, HostOfHundredCharactersIsRefused) {
  char szHost[CRTSPClient::kHostSize];
  uint16_t uPort = 0;
  EXPECT_EQ(CRTSPClient::ParseRTSPURL(("rtsp://" + std::string(99, 'h') + "/x").c_str(), szHost, &uPort, nullptr, 0), 1);
  EXPECT_EQ(strlen(szHost), 99u);
  EXPECT_EQ(CRTSPClient::ParseRTSPURL(("rtsp://" + std::string(100, 'h') + "/x").c_str(), szHost, &uPort, nullptr, 0), 0);
  EXPECT_EQ(CRTSPClient::ParseRTSPURL(("rtsp://" + std::string(5000, 'h')).c_str(), szHost, &uPort, nullptr, 0), 0);
}

// ---- credentials in the URL ------------------------------------------------------------------

struct CredentialCase {
  const char* pszUrl;
  RtspUrlCredentials::Result eResult;
  const char* pszUser;
  const char* pszPassword;
  const char* pszRest;
};

class RtspUrlCredentialsTest : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(RtspUrlCredentialsTest, SplitsAtTheLastAtSignOfTheAuthority) {
  const CredentialCase& c = GetParam();
  RtspUrlCredentials stCredentials;
  ASSERT_EQ(stCredentials.Split(c.pszUrl), c.eResult) << c.pszUrl;
  if (c.eResult == RtspUrlCredentials::kFound) {
    EXPECT_EQ(stCredentials.strUser, c.pszUser);
    EXPECT_EQ(stCredentials.strPassword, c.pszPassword);
  }
  if (c.pszRest) {
    EXPECT_EQ(stCredentials.strUrl, c.pszRest);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtspUrlCredentialsTest,
    ::testing::Values(
        CredentialCase{"rtsp://cam:554/live", RtspUrlCredentials::kNone, "", "", "rtsp://cam:554/live"},
        CredentialCase{"rtsp://cam", RtspUrlCredentials::kNone, "", "", "rtsp://cam"},
        CredentialCase{"rtsp://admin:secret@cam:554/live", RtspUrlCredentials::kFound, "admin", "secret",
                       "rtsp://cam:554/live"},
        CredentialCase{"rtsp://admin:p@ss:w@rd@cam/live", RtspUrlCredentials::kFound, "admin", "p@ss:w@rd",
                       "rtsp://cam/live"},
        CredentialCase{"rtsp://admin:secret@cam", RtspUrlCredentials::kFound, "admin", "secret", "rtsp://cam"},
        // Escaped user and password are decoded; the URL keeps none of them.
        CredentialCase{"rtsp://ad%6Din:p%3Aw%40d%2F%21@cam/live", RtspUrlCredentials::kFound, "admin", "p:w@d/!",
                       "rtsp://cam/live"},
        CredentialCase{"rtsp://cam/path@x", RtspUrlCredentials::kNone, "", "", "rtsp://cam/path@x"},
        CredentialCase{"rtsp://admin@cam:554/live", RtspUrlCredentials::kNoPassword, "", "", nullptr},
        CredentialCase{"RTSP://admin:secret@cam/live", RtspUrlCredentials::kNotRtsp, "", "", nullptr},
        CredentialCase{"http://admin:secret@cam/live", RtspUrlCredentials::kNotRtsp, "", "", nullptr}));

TEST(RtspUrlCredentials, LengthsAboveTheLimitAreRefused) {
  std::string strLong(RtspUrlCredentials::kMaxLength + 1, 'u');
  std::string strMax(RtspUrlCredentials::kMaxLength, 'p');
  RtspUrlCredentials stUser;
  EXPECT_EQ(stUser.Split(("rtsp://" + strLong + ":p@cam/x").c_str()), RtspUrlCredentials::kTooLong);
  EXPECT_EQ(stUser.uUserLen, RtspUrlCredentials::kMaxLength + 1);
  RtspUrlCredentials stPassword;
  EXPECT_EQ(stPassword.Split(("rtsp://u:" + strLong + "@cam/x").c_str()), RtspUrlCredentials::kTooLong);
  RtspUrlCredentials stMax;
  EXPECT_EQ(stMax.Split(("rtsp://u:" + strMax + "@cam/x").c_str()), RtspUrlCredentials::kFound);
  EXPECT_EQ(stMax.strUrl, "rtsp://cam/x");
}

// ---- Range, Transport and Scale -----------------------------------------------------------------

struct RangeCase {
  uint32_t uType;
  double dStart;
  double dEnd;
  const char* pszText;
};

class RtspRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RtspRangeTest, RangeLine) {
  const RangeCase& c = GetParam();
  char szRange[CRTSPClient::kRangeTextSize];
  CRTSPClient::CreateRangeString(c.uType, c.dStart, c.dEnd, szRange);
  EXPECT_STREQ(szRange, c.pszText);
}

// 2021-03-04T05:06:07Z in microseconds since 1970.
const double kClockStart = 1614834367.0 * 1e6;

INSTANTIATE_TEST_SUITE_P(
    Cases, RtspRangeTest,
    ::testing::Values(RangeCase{1, 10.0, -1.0, "Range: npt=10.000-\r\n"},
                      RangeCase{1, 10.0, 20.0, "Range: npt=10.000-20.000\r\n"},
                      RangeCase{1, 0.0, 0.0, "Range: npt=0.000-\r\n"}, RangeCase{1, -1.0, 20.0, ""},
                      RangeCase{0, kClockStart, 0.0, "Range: clock=20210304T050607Z-\r\n"},
                      RangeCase{0, kClockStart, kClockStart + 30e6,
                                "Range: clock=20210304T050607Z-20210304T050637Z\r\n"},
                      RangeCase{1, 1e300, -1.0, ""}, RangeCase{0, 1e300, 0.0, ""}));

TEST(RtspTransport, UdpAndInterleavedForms) {
  char szText[CRTSPClient::kTransportTextSize];
  ASSERT_TRUE(CRTSPClient::CreateTransportString(1, 58000, 0, false, szText));
  EXPECT_STREQ(szText, "Transport: RTP/AVP;unicast;client_port=58000-58001\r\n\r\n");
  ASSERT_TRUE(CRTSPClient::CreateTransportString(0, 0, 2, false, szText));
  EXPECT_STREQ(szText, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n");
  EXPECT_FALSE(CRTSPClient::CreateTransportString(2, 0, 0, false, szText));
  ASSERT_TRUE(CRTSPClient::CreateTransportString(1, 58000, 0, true, szText));
  EXPECT_STREQ(szText, "Transport: RTP/AVP;unicast;client_port=58000-58001;mode=record\r\n\r\n");
  ASSERT_TRUE(CRTSPClient::CreateTransportString(0, 0, 0, true, szText));
  EXPECT_STREQ(szText, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=record\r\n\r\n");
}

TEST(RtspScale, NinePowersOfTwoAreAskedFor) {
  for (float f : {0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f}) {
    EXPECT_TRUE(CRTSPPullClient::IsSupportedScale(f)) << f;
  }
  for (float f : {0.0f, -1.0f, 3.0f, 32.0f, 1.5f}) EXPECT_FALSE(CRTSPPullClient::IsSupportedScale(f)) << f;
  char szScale[CRTSPPullClient::kScaleTextSize];
  CRTSPPullClient::CreateScaleString(2.0f, szScale);
  EXPECT_STREQ(szScale, "Scale: 2.000000\r\n");
}

}  // namespace
