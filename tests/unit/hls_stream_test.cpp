// The HLS module's own checks: credentials cut from the URL, and the opens it
// refuses before any download.
#include <gtest/gtest.h>

#include "core/VQStream.h"
#include "hls/HTTPLiveStream.h"
#include "vqc.h"

namespace {


// Checks what the HLS module does with a stream's URL before any network traffic. ParseUrl reads
// the URL from the stream, moves a user name and password into the stream's own fields and writes
// the shortened URL back, so the checks look at the stream and not at the module. Open is then
// shown to refuse bad arguments while the stream stays closed.
struct CredentialCase {
  const char* pszUrl;
  int32_t nResult;
  const char* pszUrlAfter;
  const char* pszUser;  // null: none stored
  const char* pszPassword;
};

TEST(HlsStream, CredentialsAreCutFromTheUrl) {
  const CredentialCase kCases[] = {
      {"http://user@h/live/a.m3u8", 1, "http://h/live/a.m3u8", "user", ""},
      {"http://user:pw@h:81/a.m3u8", 1, "http://h:81/a.m3u8", "user", "pw"},
      {"HTTPS://u:p@h/a.m3u8", 1, "HTTPS://h/a.m3u8", "u", "p"},
      {"http://h/a.m3u8?mail=a@b", 1, "http://h/a.m3u8?mail=a@b", nullptr, nullptr},
      {"http://h/x/a@b.m3u8", 1, "http://h/x/a@b.m3u8", nullptr, nullptr},
      {"rtsp://u:p@h/a.m3u8", 0, "rtsp://u:p@h/a.m3u8", nullptr, nullptr},
  };
  // An @ counts only in the host part: in a path or a query it leaves the URL whole and stores no
  // user. EXPECT_STREQ also accepts two nulls, which is how those rows pass.
  for (const CredentialCase& c : kCases) {
    SCOPED_TRACE(c.pszUrl);
    VQStream stream;
    ASSERT_TRUE(stream.SetUrl(c.pszUrl));
    HTTPLiveStream* pModule = HTTPLiveStream::CreateNew(&stream);
    ASSERT_NE(pModule, nullptr);
    EXPECT_EQ(pModule->ParseUrl(), c.nResult);
    EXPECT_STREQ(stream.GetUrl(), c.pszUrlAfter);
    EXPECT_STREQ(stream.GetUserName(), c.pszUser);
    EXPECT_STREQ(stream.GetPassword(), c.pszPassword);
    delete pModule;
  }
}

void OnData(int32_t, uint32_t, uint8_t*, uint32_t, void*) {}

// The callback has to be stored between the first two calls, or the offset of 100 would be refused
// for the missing callback instead.
TEST(HlsStream, OpenRefusesAnOffsetOrAMissingCallback) {
  VQStream stream;
  ASSERT_TRUE(stream.SetUrl("ftp://h/a.m3u8"));
  HTTPLiveStream* pModule = HTTPLiveStream::CreateNew(&stream);
  ASSERT_NE(pModule, nullptr);
  EXPECT_EQ(pModule->Open(0), VQC_ERR_PARAM) << "no data callback";
  int iUser = 0;
  stream.Open(&OnData, &iUser, 0);  // stores the callback; the record has no module
  EXPECT_EQ(pModule->Open(100), VQC_ERR_PARAM) << "an offset";
  EXPECT_EQ(pModule->Open(0), VQC_ERR_PARAM) << "not an http(s) URL";
  EXPECT_EQ(stream.GetWorkStatus(), VQStream::kWorkClosed);
  delete pModule;
}

}  // namespace
