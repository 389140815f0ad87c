/*
 * Checks how RTSP request URIs and request texts are put together and how such texts are masked
 * before logging. Each helper fills a caller's string and returns a bool, which the tests assert
 * before they look at the string. Results are compared as whole strings, so the order of the
 * lines, the spaces and each CRLF are part of what callers may rely on.
 */
#include <string>

#include <gtest/gtest.h>

#include "rtsp/RtspRequestText.h"

namespace {

TEST(RtspRequestTextTest, RequestUriJoining) {
  const struct {
    const char* pszBase;
    const char* pszControl;
    // When false, a control with text replaces the base entirely. When true it is appended, with
    // one slash between the two. The join is plain text work: a base ending in "?x=1" gets the
    // control after its query. A null or empty control yields the base.
    bool bRelative;
    const char* pszExpected;
  } kCases[] = {
      {"rtsp://h/s", "trackID=1", true, "rtsp://h/s/trackID=1"},
      {"rtsp://h/s/", "trackID=1", true, "rtsp://h/s/trackID=1"},  // no second slash
      {"rtsp://h/s", "rtsp://other/x/trackID=2", false, "rtsp://other/x/trackID=2"},
      {"rtsp://h/s", "", true, "rtsp://h/s"},
      {"rtsp://h/s", nullptr, false, "rtsp://h/s"},
      {"", "trackID=1", true, "trackID=1"},  // an empty base takes no slash
      {nullptr, "stream=0", true, "stream=0"},
      {"rtsp://h:8554/a/b?x=1", "stream=0", true, "rtsp://h:8554/a/b?x=1/stream=0"},
  };
  for (const auto& c : kCases) {
    std::string str;
    ASSERT_TRUE(JoinRtspRequestUri(c.pszBase, c.pszControl, c.bRelative, &str));
    EXPECT_EQ(str, c.pszExpected) << (c.pszBase ? c.pszBase : "(null)") << " + "
                                  << (c.pszControl ? c.pszControl : "(null)");
  }
}

TEST(RtspRequestTextTest, LinesInOrder) {
  RtspRequestFields stFields;
  stFields.pszMethod = "PLAY";
  stFields.pszRequestUri = "rtsp://h/s";
  stFields.uCSeq = 7;
  // This line brings its own CRLF, as does the ending, while the session is passed as a bare
  // value.
  stFields.pszAuthorizationLine = "Authorization: Basic dTpw\r\n";
  stFields.pszSession = "4711";
  stFields.pszEnding = "Range: npt=0.000-\r\n\r\n";
  std::string str;
  ASSERT_TRUE(BuildRtspRequestText(stFields, &str));
  EXPECT_EQ(str,
            "PLAY rtsp://h/s RTSP/1.0\r\nCSeq: 7\r\nAuthorization: Basic dTpw\r\n"
            "User-Agent: KelPlayer-LumPlayer1.0\r\nSession: 4711\r\nRange: npt=0.000-\r\n\r\n");

  // The second pass reuses the fields and the string, so the old text must be replaced, not
  // appended to.
  stFields.pszAuthorizationLine = nullptr;
  stFields.pszSession = "";
  stFields.pszEnding = nullptr;
  stFields.pszUserAgent = "Agent/2 (test)";
  ASSERT_TRUE(BuildRtspRequestText(stFields, &str));
  EXPECT_EQ(str, "PLAY rtsp://h/s RTSP/1.0\r\nCSeq: 7\r\nAgent/2 (test)\r\n\r\n")
      << "the host's text is the whole line; no session, the default ending";
}

// User info keeps its length, one star per character, while an Authorization value becomes three
// stars however long it is.
TEST(RtspRequestTextTest, LoggedTextHidesSecrets) {
  const struct {
    const char* pszText;
    const char* pszExpected;
  } kCases[] = {
      {"DESCRIBE rtsp://u:pw@h/s RTSP/1.0\r\nCSeq: 2\r\n"
       "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"abc\", uri=\"rtsp://h/s\", response=\"0f0f\"\r\n\r\n",
       "DESCRIBE rtsp://*:**@h/s RTSP/1.0\r\nCSeq: 2\r\nAuthorization: ***\r\n\r\n"},
      {"OPTIONS rtsp://h/s RTSP/1.0\r\nauthorization:   Basic dTpw\r\n\r\n",
       "OPTIONS rtsp://h/s RTSP/1.0\r\nauthorization: ***\r\n\r\n"},
      {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n"
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"5ec7\", opaque=\"zz\", stale=FALSE\r\n\r\n",
       "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n"
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"***\", opaque=\"***\", stale=FALSE\r\n\r\n"},
      {"RTSP/1.0 302 Found\r\nLocation: rtsp://admin:secret@h2/s?token=t0k\r\n\r\n",
       "RTSP/1.0 302 Found\r\nLocation: rtsp://*****:******@h2/s?token=***\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    std::string str;
    ASSERT_TRUE(MaskRtspTextForLog(c.pszText, &str));
    EXPECT_EQ(str, c.pszExpected);
  }
}

}  // namespace
