// The RTMP URL split: host, port, application, stream name and tcUrl, and
// the URLs refused; and the URL text that log lines show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "rtmp/RtmpUrl.h"
#include "vqc.h"

namespace {

TEST(RtmpUrlTest, SplitsAndRefuses) {
  struct Case {
    const char* pszUrl;
    int32_t nResult;
    const char* pszHost;
    uint16_t usPort;
    const char* pszApp;
    const char* pszStream;
    const char* pszTcUrl;
  } const kCases[] = {
      {"rtmp://host:1936/live/cam1?token=x", 0, "host", 1936, "live", "cam1?token=x", "rtmp://host:1936/live"},
      {"rtmp://host/cam1", 0, "host", 1935, "", "cam1", "rtmp://host/cam1"},
      {"rtmp://host", 0, "host", 1935, "", "", ""},
      {"rtmp://host:/a/b", 0, "host", 1935, "a", "b", "rtmp://host:/a"},
      {"rtmp://10.0.0.1:65535/app/inst/name", 0, "10.0.0.1", 65535, "app/inst", "name", "rtmp://10.0.0.1:65535/app/inst"},
      {"x-rtmp://h/a/s", 0, "h", 1935, "a", "s", "x-rtmp://h/a"},
      {"rtmp://h/a/", 0, "h", 1935, "a", "", "rtmp://h/a"},
      {"http://h/a/s", VQC_ERR_PARAM, "", 0, "", "", ""},
      {"RTMP://h/a/s", VQC_ERR_PARAM, "", 0, "", "", ""},
      {"rtmp://", VQC_ERR_PARAM, "", 0, "", "", ""},
      {"rtmp://user:pass@h/a/s", VQC_ERR_PARAM, "", 0, "", "", ""},
      {"rtmp://user@h:1935/a/s", VQC_ERR_PARAM, "", 0, "", "", ""},
      {"rtmp://h:0/a/s", VQC_ERR_PARAM, "", 0, "", "", ""},
      {"rtmp://h:65536/a/s", VQC_ERR_PARAM, "", 0, "", "", ""},
      {"rtmp://h:000001935/a/s", VQC_ERR_PARAM, "", 0, "", "", ""},
      {"rtmp://h:19x5/a/s", VQC_ERR_PARAM, "", 0, "", "", ""},
  };
  for (const Case& c : kCases) {
    RtmpUrl url;
    EXPECT_EQ(c.nResult, url.Parse(c.pszUrl, nullptr, 1)) << c.pszUrl;
    if (c.nResult != 0) continue;
    EXPECT_EQ(c.pszHost, url.strHost) << c.pszUrl;
    EXPECT_EQ(c.usPort, url.usPort) << c.pszUrl;
    EXPECT_EQ(c.pszApp, url.strAppName) << c.pszUrl;
    EXPECT_EQ(c.pszStream, url.strStreamName) << c.pszUrl;
    EXPECT_EQ(c.pszTcUrl, url.strReqUrl) << c.pszUrl;
  }
}

// What ends host and port, empty hosts, where user information and port
// texts are refused, and the report each refusal carries (0: none).
TEST(RtmpUrlTest, AuthorityRules) {
  struct Case {
    const char* pszUrl;
    int32_t nResult;
    uint32_t uReport;
    const char* pszHost;
    uint16_t usPort;
    const char* pszStream;
  } const kCases[] = {
      {"rtmp:///a/s", 0, 0, "", 1935, "s"},
      {"rtmp://:1936/a/s", 0, 0, "", 1936, "s"},
      {"rtmp://h;x/a/s", 0, 0, "h", 1935, "s"},
      {"rtmp://h:1936?x=1", 0, 0, "h", 1936, ""},
      {"rtmp://h:1936#f", 0, 0, "h", 1936, ""},
      {"rtmp://h:01935/a/s", 0, 0, "h", 1935, "s"},
      {"rtmp://h:001935/a/s", VQC_ERR_PARAM, kReportRtmpHostPort, "", 0, ""},
      {"rtmp://h:1:2/a/s", VQC_ERR_PARAM, kReportRtmpHostPort, "", 0, ""},
      {"rtmp://h:19x5/a/s", VQC_ERR_PARAM, kReportRtmpHostPort, "", 0, ""},
      {"rtmp://h:0/a/s", VQC_ERR_PARAM, kReportRtmpHostPort, "", 0, ""},
      {"rtmp://[::1]:1935/a/s", VQC_ERR_PARAM, kReportRtmpHostPort, "", 0, ""},
      {"rtmp://[h/a/s", VQC_ERR_PARAM, kReportRtmpHostPort, "", 0, ""},  // no host opens with '['
      {"rtmp://", VQC_ERR_PARAM, kReportRtmpHostPort, "", 0, ""},
      {"http://h/a/s", VQC_ERR_PARAM, kReportRtmpNoScheme, "", 0, ""},
      {"rtmp://h:12@x/a/s", VQC_ERR_PARAM, 0, "", 0, ""},
      {"rtmp://user@h/a/s", VQC_ERR_PARAM, 0, "", 0, ""},
      {"rtmp://h/a@b/s", 0, 0, "h", 1935, "s"},
  };
  for (const Case& c : kCases) {
    std::vector<uint32_t> reports;
    ErrorCodeReporter reporter;
    reporter.SetCallback(1, [](void* pRecord, void* pUser) {
      static_cast<std::vector<uint32_t>*>(pUser)->push_back(static_cast<ErrorCodeRecord*>(pRecord)->uCode);
    }, &reports);
    ErrorCodeReporter::Reset(&reporter, 0);
    RtmpUrl url;
    EXPECT_EQ(c.nResult, url.Parse(c.pszUrl, &reporter, 1)) << c.pszUrl;
    EXPECT_EQ(c.uReport == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.uReport}, reports) << c.pszUrl;
    if (c.nResult != 0) continue;
    EXPECT_EQ(c.pszHost, url.strHost) << c.pszUrl;
    EXPECT_EQ(c.usPort, url.usPort) << c.pszUrl;
    EXPECT_EQ(c.pszStream, url.strStreamName) << c.pszUrl;
  }
}

TEST(RtmpUrlTest, LengthLimits) {
  RtmpUrl url;
  EXPECT_EQ(VQC_ERR_PARAM, url.Parse(nullptr, nullptr, 1));
  EXPECT_EQ(VQC_ERR_NO_ANSWER, url.Parse(("rtmp://" + std::string(1024, 'h') + "/a/s").c_str(), nullptr, 1));
  EXPECT_EQ(0, url.Parse(("rtmp://" + std::string(1023, 'h') + "/a/s").c_str(), nullptr, 1));
  // A name too long to keep is left empty, the URL still opens.
  ASSERT_EQ(0, url.Parse(("rtmp://h/a/" + std::string(2048, 's')).c_str(), nullptr, 1));
  EXPECT_EQ("", url.strStreamName);
  ASSERT_EQ(0, url.Parse(("rtmp://h/" + std::string(1024, 'a') + "/s").c_str(), nullptr, 1));
  EXPECT_EQ("", url.strAppName);
  EXPECT_EQ("s", url.strStreamName);
}

TEST(RtmpUrlTest, LoggedUrlHidesSecrets) {
  struct Case {
    const char* pszUrl;
    const char* pszLogged;
  } const kCases[] = {
      {"rtmp://h/live/cam1?token=abc", "rtmp://h/live/*"},
      {"rtmp://h/live/secretkey", "rtmp://h/live/*"},
      {"rtmp://h/secretkey", "rtmp://h/*"},
      {"rtmp://h/live/", "rtmp://h/live/"},
      {"rtmp://h", "rtmp://h"},
      {"http://h/live/name?key=abc", "http://h/live/name?key=***"},
  };
  for (const Case& c : kCases) EXPECT_STREQ(c.pszLogged, MaskedUrl(c.pszUrl).Get()) << c.pszUrl;
}

}  // namespace
