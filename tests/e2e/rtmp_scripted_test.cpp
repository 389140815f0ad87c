// RTMP play against a scripted server (tests/fixtures/rtmp_scripted_server.py)
// for what nginx and ffmpeg never send: handshake failures, AMF3, aggregates,
// extended timestamps on every chunk, interleaved chunk streams, odd chunk
// sizes and hostile headers. Each case either plays whole or ends with
// message 1, and never crashes or hangs. Fast: these also run under ASan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/ReportCodes.h"
#include "rtmp_e2e_support.h"

namespace {

using namespace rtmptest;
using std::chrono::seconds;

// A case that plays whole therefore brings 40 messages, 20 of each kind, and the checks below are
// built on that sum.
const size_t kVideoCount = 20;  // VIDEO_COUNT of the fixture: as many audio messages

// One row of the table at the end of the file. uCode is looked at only when bPlays is false, and 0
// there means that the close is checked without a particular code.
struct ScriptedCase {
  const char* pszCase;
  bool bPlays;
  uint32_t uCode;  // the error code the close reports, or 0
};

class RtmpScriptedTest : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(RtmpScriptedTest, PlaysWholeOrEndsWithMessage1) {
  FixtureProcess server(Fixture("rtmp_scripted_server.py"), {"--case", GetParam().pszCase}, "python3");
  ASSERT_EQ(server.Error(), "");
  RtmpHost host;
  // A failure must end the session itself: the silence watchdog's time-out
  // is longer than the wait for message 1.
  const uint32_t uTimeoutMs = GetParam().bPlays ? 3000 : 30000;
  ASSERT_EQ(host.Play("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/live/cam1", uTimeoutMs), 0);
  if (!GetParam().bPlays) {
    EXPECT_TRUE(host.WaitMessage(VQC_MSG_CLOSED, seconds(10))) << host.Events();
    EXPECT_LT(host.MediaCount(), 2 * kVideoCount);
    std::vector<uint32_t> vCodes = host.ErrorCodes();
    EXPECT_EQ(std::find(vCodes.begin(), vCodes.end(), kReportCoreWatchdogClose), vCodes.end())
        << "closed by the watchdog";
    if (GetParam().uCode) {
      EXPECT_NE(std::find(vCodes.begin(), vCodes.end(), GetParam().uCode), vCodes.end());
    }
    return;
  }
  std::string strCase = GetParam().pszCase;
  size_t nMessages = strCase == "aggregate" ? kVideoCount : 2 * kVideoCount;
  ASSERT_TRUE(host.WaitMedia(nMessages, seconds(20))) << host.Events();
  EXPECT_EQ(host.MessageCount(VQC_MSG_CLOSED), 0) << host.Events();
  if (strCase == "extended-timestamp") {
    EXPECT_EQ(host.FirstVideo(0), 0x1000000u);
    EXPECT_EQ(host.FirstVideo(nMessages - 2), 0x1000000u + 40 * (kVideoCount - 1));
  }
  host.Finish();
  // Every delivery is one whole message, its chunk headers included.
  TempDir dir;
  std::string strRecords = dir.Path() + "/play.records";
  ASSERT_TRUE(host.WriteRecords(strRecords));
  int iStatus = -1;
  std::string strOut = Dechunk(strRecords, dir.Path() + "/play.flv", &iStatus);
  EXPECT_EQ(iStatus, 0) << strOut;
  EXPECT_NE(strOut.find("video 20 audio 20"), std::string::npos) << strOut;
}

// A host that closes and destroys its handle from inside the first media callback.
struct ClosingHost {
  // The fields are atomic because the library's callback writes them while the test thread polls
  // them.
  std::atomic<int32_t> iId{-1};
  std::atomic<int> iCallsAfterClose{0};
  std::atomic<bool> bClosed{false};
  // Starts at 1 so that a 0 can only have come from VQC_Close.
  std::atomic<int32_t> iCloseResult{1};
  static void OnData(int32_t, uint32_t uType, uint8_t*, uint32_t, void* pUser) {
    ClosingHost* p = static_cast<ClosingHost*>(pUser);
    // This test comes before the type filter, so a late call counts whatever kind of data it
    // brings.
    if (p->bClosed.load()) {
      p->iCallsAfterClose++;
      return;
    }
    // Other kinds of data are passed over, so that the close happens once media is flowing.
    if (uType != VQC_DATA_VIDEO && uType != VQC_DATA_AUDIO) return;
    p->iCloseResult = VQC_Close(p->iId);
    VQC_Destroy(p->iId);
    // Set last: once the test thread sees it, the close result is stored and the handle destroyed.
    // Only the handle is gone by now; the ClosingHost belongs to the test and is still valid.
    p->bClosed = true;
  }
};

TEST(RtmpCloseInCallbackTest, CloseAndDestroyFromTheDataCallback) {
  FixtureProcess server(Fixture("rtmp_scripted_server.py"), {"--case", "normal"}, "python3");
  ASSERT_EQ(server.Error(), "");
  ClosingHost host;
  // The id must be stored before VQC_Open, because the callback closes the stream through it.
  host.iId = VQC_Create(("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/live/cam1").c_str(), VQC_PROTOCOL_RTMP);
  ASSERT_GE(host.iId.load(), 0);
  ASSERT_EQ(VQC_Open(host.iId, &ClosingHost::OnData, &host), 0);
  // Polls for up to 2 s, 200 times 10 ms.
  for (int i = 0; i < 200 && !host.bClosed.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(host.bClosed.load());
  EXPECT_EQ(host.iCloseResult.load(), 0);
  // Leaves 1.5 s in which a late callback would be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(host.iCallsAfterClose.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtmpScriptedTest,
    ::testing::Values(ScriptedCase{"normal", true, 0}, ScriptedCase{"close-after-c0c1-once", true, 0},
                      ScriptedCase{"close-after-c0c1-twice", false, 0}, ScriptedCase{"s0s1s2-split", true, 0},
                      ScriptedCase{"s0s1s2-long", false, 0}, ScriptedCase{"amf3", true, 0},
                      ScriptedCase{"aggregate", true, 0}, ScriptedCase{"extended-timestamp", true, 0},
                      ScriptedCase{"interleaved", true, 0}, ScriptedCase{"chunk-size-0", false, 0},
                      ScriptedCase{"chunk-size-top-bit", false, 0}, ScriptedCase{"chunk-size-1", true, 0},
                      ScriptedCase{"chunk-size-max", true, 0},
                      ScriptedCase{"length-0x200001", false, kReportRtmpPayloadLarge},
                      ScriptedCase{"unknown-csid", false, kReportRtmpUnknownCsId},
                      ScriptedCase{"deep-nesting", false, 0},
                      ScriptedCase{"error-answer", false, 0}, ScriptedCase{"short-ping", true, 0}),
    [](const ::testing::TestParamInfo<ScriptedCase>& info) {
      std::string strName;
      bool bUpper = true;
      for (const char* p = info.param.pszCase; *p; ++p) {
        if (*p == '-') {
          bUpper = true;
          continue;
        }
        strName += bUpper ? static_cast<char>(toupper(*p)) : *p;
        bUpper = false;
      }
      return strName;
    });

}  // namespace
