// HLS against answers no real server gives (tests/fixtures/hls_answer_server.py):
// refused playlists, a 404 segment with a body, a stalled segment, a body
// shorter than its Content-Length, a self-naming master and a live window
// that jumps ahead. Each ends with its code and a log line, and nothing
// already delivered is lost.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <mutex>
#include <string>
#include <thread>

#include "hls_e2e_support.h"
#include "http_e2e_support.h"
#include "vqc.h"

namespace {

using hlstest::Player;


// The fixture's segment bytes (segment_bytes in the script).
std::string SegmentBytes(const std::string& strName) {
  // Must match the script byte for byte. For "a.ts" the characters add up to 374, so the seed is
  // 374 - 256 = 118, the length 1618 and the first two bytes 118 and 149.
  uint32_t uSeed = 0;
  for (unsigned char c : strName) uSeed += c;
  uSeed &= 0xFF;
  std::string str(1500 + uSeed, '\0');
  for (size_t i = 0; i < str.size(); ++i) str[i] = static_cast<char>((i * 31 + uSeed) & 0xFF);
  return str;
}

using Logs = httptest::LogCapture;

class HlsAnswersTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // The capture is registered once for the suite and takes lines from every player, so the tests
    // rely on marks to tell their own lines from earlier ones.
    VQC_SetLogCallBack(&Logs::Callback, nullptr);
    s_pServer = new e2e::FixtureProcess(e2e::Fixture("hls_answer_server.py"), {}, "python3");
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error();
    Logs::Get().Mark();
  }
  static std::string Url(const std::string& strPath) {
    return "http://127.0.0.1:" + std::to_string(s_pServer->Port()) + strPath;
  }

  static e2e::FixtureProcess* s_pServer;
};

e2e::FixtureProcess* HlsAnswersTest::s_pServer = nullptr;

struct OpenCase {
  const char* pszPath;
  int32_t nResult;
  const char* pszLog;
};

TEST_F(HlsAnswersTest, RefusedPlaylistsTable) {
  // The refused rows share one result code, so the log text is what shows that a playlist was
  // refused for the intended reason. Rows with result 0 open normally and must still log their
  // line.
  const OpenCase kCases[] = {
      {"/bom.m3u8", VQC_ERR_STATE, "Find \"#EXTM3U\" failed"},
      {"/emptyfirst.m3u8", VQC_ERR_STATE, "Parse m3u8 file failed,err[80000008]"},
      {"/badextinf.m3u8", VQC_ERR_STATE, "#EXTINF value refused"},
      {"/badsequence.m3u8", VQC_ERR_STATE, "Expected #EXT-X-MEDIA-SEQUENCE"},
      {"/lastinf.m3u8", VQC_ERR_STATE, "#EXT-X-STREAM-INF without a URI line"},
      {"/overcap.m3u8", VQC_ERR_STATE, "over 8388608 bytes"},
      {"/self/master.m3u8", VQC_ERR_STATE, "Variant playlist is a master playlist"},
      {"/short/index.m3u8", VQC_ERR_STATE, "ended after"},
      {"/nothere.m3u8", VQC_ERR_STATE, "Http status 404, body dropped"},
      {"/master10000.m3u8", 0, "Variants beyond 64 ignored"},
      {"/longline.m3u8", 0, "Create http session failed"},
  };
  for (const OpenCase& c : kCases) {
    SCOPED_TRACE(c.pszPath);
    // Marks again for each row, so that a line logged by the previous playlist cannot satisfy this
    // one.
    Logs::Get().Mark();
    Player player;
    EXPECT_EQ(player.Open(Url(c.pszPath), 2000), c.nResult);
    // Waits instead of checking once, because the line may be logged after Open has returned.
    EXPECT_TRUE(Logs::Get().WaitSinceMark(c.pszLog, std::chrono::seconds(3))) << c.pszLog;
    if (c.nResult != 0) {
      EXPECT_EQ(player.Bytes(), 0u);
    }
  }
}

TEST_F(HlsAnswersTest, BodyOf404SegmentIsNeverDelivered) {
  const std::string strExpected = SegmentBytes("a.ts") + SegmentBytes("b.ts");
  Player player;
  ASSERT_EQ(player.Open(Url("/seg404/index.m3u8"), 2000), 0);
  ASSERT_TRUE(player.WaitBytes(strExpected.size(), std::chrono::seconds(10)));
  // Leaves time for unwanted bytes, such as the 404's body, to arrive before the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(player.Body() == strExpected) << player.Body().size() << " of " << strExpected.size() << " bytes";
  EXPECT_TRUE(Logs::Get().SinceMark("Http status 404, body dropped"));
}

TEST_F(HlsAnswersTest, StalledSegmentEndsOnItsTimeoutKeepingWhatArrived) {
  const std::string strFirst = SegmentBytes("a.ts");
  // One copy of "stall.ts" is 1553 bytes (seed 53), so the loop stops at four copies, 6212 bytes,
  // and the resize keeps the first 5000, the part that arrives before the stall.
  std::string strStallStart;
  while (strStallStart.size() < 5000) strStallStart += SegmentBytes("stall.ts");
  strStallStart.resize(5000);
  Player player;
  ASSERT_EQ(player.Open(Url("/stall/index.m3u8"), 1000), 0);
  ASSERT_TRUE(player.WaitBytes(strFirst.size() + 5000, std::chrono::seconds(10)));
  // The segment's own wait or the silence watchdog of its nested handle,
  // whichever comes first, ends it.
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Logs::Get().SinceMark("Wait for pstSement data failed") &&
         !Logs::Get().SinceMark("pstSement data ended after 5000 of") && std::chrono::steady_clock::now() < tEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Checked again because the loop above also ends when its 5 s run out with neither line logged.
  EXPECT_TRUE(Logs::Get().SinceMark("Wait for pstSement data failed") ||
              Logs::Get().SinceMark("pstSement data ended after 5000 of"));
  // An exact match proves two things: the 5000 bytes received before the failure were kept, and
  // nothing was delivered after them.
  EXPECT_TRUE(player.Body() == strFirst + strStallStart)
      << player.Body().size() << " bytes; an on-demand stream stops at the failed segment";
}

TEST_F(HlsAnswersTest, CloseReturnsPromptlyDuringASegmentWait) {
  Player player;
  // The 5000 ms timeout is long on purpose: the segment wait must still be running when Finish is
  // called.
  ASSERT_EQ(player.Open(Url("/stall/index.m3u8"), 5000), 0);
  ASSERT_TRUE(player.WaitBytes(SegmentBytes("a.ts").size() + 5000, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Finish returns the time spent in VQC_Close alone. Staying under 500 ms means the close
  // interrupts the wait, which would otherwise have well over 4 s left.
  EXPECT_LT(player.Finish().count(), 500);
}

TEST_F(HlsAnswersTest, LiveGapContinuesWithTheNewSegments) {
  std::string strExpected;
  // The window jumps from segment 4 to 10, so 5 to 9 are not expected, and playback must go on
  // with 10 without repeating anything. The log line checked at the end names the same two
  // numbers, 10 found and 5 expected.
  for (int i : {1, 2, 3, 4, 10, 11, 12, 13, 14}) strExpected += SegmentBytes("s" + std::to_string(i) + ".ts");
  Player player;
  ASSERT_EQ(player.Open(Url("/gap/index.m3u8"), 3000), 0);
  ASSERT_TRUE(player.WaitBytes(strExpected.size(), std::chrono::seconds(10))) << player.Bytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(player.Body() == strExpected) << player.Body().size() << " of " << strExpected.size() << " bytes";
  EXPECT_TRUE(Logs::Get().SinceMark("Gap in nSequence numbers found: new[10] expected[5]"));
}

}  // namespace
