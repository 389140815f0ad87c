// A push stream's input and its failures: the packets VQC_InputData takes
// and refuses (counted by a small RECORD sink, tests/fixtures/rtsp_record_sink.py),
// SETUP and RECORD answers that must stop the open before anything is sent,
// a server that is killed and one that stops reading.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/rtsp_push_support.h"
#include "foundation/log/ReportCodes.h"
#include "vqc.h"

using namespace rtspe2e;

namespace {

// Key into RecordSink::Report(), the interleaved channel on which InputTableOverTcp expects every
// accepted packet.
const uint32_t kVideoChannel = 0;

// A media information header naming H.264 video and no audio.
std::string VideoOnlyHeader(uint32_t uSize = 40) {
  std::string str(40, '\0');
  memcpy(&str[0], "XQTR", 4);
  str[4] = 0x01;
  str[5] = 0x01;
  str[8] = 4;
  str[11] = 0x01;  // video codec 0x100
  // The buffer is filled at its full 40 bytes and cut afterwards, so VideoOnlyHeader(39) keeps all
  // the fields set above and is just one byte short.
  str.resize(uSize);
  return str;
}

// Builds an RTP packet of uLen bytes in all, header included. Timestamp and SSRC keep the 0x5A
// filler, so packets from here share one SSRC. Below 12 bytes there is no room for a header and
// the filler is returned alone.
std::vector<uint8_t> RtpPacket(uint32_t uLen, uint8_t uPayloadType, uint16_t uSeq) {
  std::vector<uint8_t> v(uLen, 0x5A);
  if (uLen < 12) return v;
  // Version 2 with no padding, extension or CSRCs, so the header is exactly 12 bytes.
  v[0] = 0x80;
  v[1] = uPayloadType;
  // The sequence number goes in network order: 0x0102 becomes 01 02.
  v[2] = static_cast<uint8_t>(uSeq >> 8);
  v[3] = static_cast<uint8_t>(uSeq);
  return v;
}

class RecordSink : public ServerProcess {
 public:
  // The base class is constructed before m_strReport, so the arguments are built from the
  // parameter by a static function and not from the member.
  RecordSink(const std::string& strReport, const std::vector<std::string>& vArgs)
      : ServerProcess(Fixture("rtsp_record_sink.py"), Args(strReport, vArgs)), m_strReport(strReport) {}
  // Frames and bytes per interleaved channel of the last session.
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> Report() const {
    // A file that is absent or empty gives an empty map, which AnswersThatStopTheOpen relies on.
    // Should a channel be listed twice, the later line wins.
    std::map<uint32_t, std::pair<uint64_t, uint64_t>> mCounts;
    std::ifstream in(m_strReport);
    uint32_t uChannel;
    uint64_t ullFrames, ullBytes;
    while (in >> uChannel >> ullFrames >> ullBytes) mCounts[uChannel] = {ullFrames, ullBytes};
    return mCounts;
  }
  bool WaitReport() const {
    return WaitFor([&] { return access(m_strReport.c_str(), R_OK) == 0; }, std::chrono::seconds(10));
  }

 private:
  // Takes the list by value, so the two added arguments do not reach the caller's copy.
  static std::vector<std::string> Args(const std::string& strReport, std::vector<std::string> vArgs) {
    vArgs.push_back("--report");
    vArgs.push_back(strReport);
    return vArgs;
  }
  std::string m_strReport;
};

// Resident memory of this test process from Linux's procfs, or 0 if the line is not found. For
// "VmRSS:   12345 kB" the 6 skips the label, atol skips the blanks and stops at the unit, giving
// 12345.
size_t ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string strLine;
  while (std::getline(in, strLine)) {
    if (strLine.rfind("VmRSS:", 0) == 0) return static_cast<size_t>(atol(strLine.c_str() + 6));
  }
  return 0;
}

class RtspPushInputTest : public ::testing::Test {
 protected:
  // The log collector is shared by the whole process; without this, lines from an earlier test
  // would enter counts such as the ANNOUNCE check in RefusedDescriptions.
  void SetUp() override { LogLines::Get().Clear(); }
  TempDir m_dir;
  std::string Report() const { return m_dir.Path() + "/report.txt"; }
};

TEST_F(RtspPushInputTest, InputTableOverTcp) {
  RecordSink sink(Report(), {});
  ASSERT_NE(sink.Port(), 0) << sink.Error();
  RtspPusher pusher(sink.Url("/live"), 1, VideoOnlyHeader(), VQC_TRANSMIT_TCP);
  ASSERT_EQ(pusher.Open(), 0) << LogLines::Get().Count("");
  const struct {
    const char* pszName;
    uint32_t uDataType;
    uint32_t uLen;  // 0: a null packet
    uint8_t uPayloadType;
    int32_t iResult;
    uint32_t uReport;  // 0: none expected
  } kCases[] = {
      {"null packet", 1, 0, 96, VQC_ERR_PARAM, 0},
      {"data type 4", 4, 1400, 96, VQC_ERR_PARAM, kReportRtspPushDataType},
      {"unknown payload type", 1, 1400, 50, VQC_ERR_PARAM, kReportRtspPushPayloadType},
      {"11 bytes", 1, 11, 96, VQC_ERR_PARAM, kReportRtspPushPacketLength},
      {"65536 bytes", 1, 65536, 96, VQC_ERR_PARAM, kReportRtspPushPacketLength},
      {"65535 bytes", 1, 65535, 96, 0, 0},
      {"payload type 112 on the video channel", 1, 1400, 112, 0, 0},
      {"audio data type, video payload", 2, 1400, 96, 0, 0},
      {"RTP header only", 3, 12, 96, 0, 0},
  };
  uint32_t uAccepted = 0;
  uint64_t ullAcceptedBytes = 0;
  for (const auto& c : kCases) {
    // Otherwise a report left by an earlier row could satisfy this row's check.
    pusher.ClearErrors();
    // The sequence number follows the accepted count, so a refused packet leaves no gap in what
    // the sink receives.
    std::vector<uint8_t> vPacket = RtpPacket(c.uLen, c.uPayloadType, static_cast<uint16_t>(uAccepted));
    // The null row passes a plausible length of 1400, so the pointer alone is what gets it
    // refused. The empty packet after the loop is the reverse: a good pointer with length 0.
    int32_t iRet = pusher.Input(c.uDataType, c.uLen ? vPacket.data() : nullptr, c.uLen ? c.uLen : 1400);
    EXPECT_EQ(iRet, c.iResult) << c.pszName;
    if (c.uReport) {
      EXPECT_TRUE(pusher.HasError(c.uReport)) << c.pszName;
    }
    if (iRet == 0) {
      ++uAccepted;
      ullAcceptedBytes += c.uLen;
    }
  }
  EXPECT_EQ(pusher.Input(1, RtpPacket(1400, 96, 0).data(), 0), VQC_ERR_PARAM) << "empty packet";
  // The session is ended before the report is awaited, since the counts are those of a whole
  // session.
  pusher.Destroy();
  ASSERT_TRUE(sink.WaitReport());
  auto mCounts = sink.Report();
  ASSERT_EQ(mCounts.size(), 1u) << "every accepted packet on the video channel";
  // With the table's expected results this is 4 frames and 65535 + 1400 + 1400 + 12 = 68347 bytes.
  EXPECT_EQ(mCounts[kVideoChannel].first, uAccepted);
  EXPECT_EQ(mCounts[kVideoChannel].second, ullAcceptedBytes);
}

TEST_F(RtspPushInputTest, AnswersThatStopTheOpen) {
  const struct {
    const char* pszName;
    std::vector<std::string> vArgs;
    uint32_t uMode;
    int32_t iResult;
    uint32_t uReport;
  } kCases[] = {
      {"SETUP without Transport", {"--setup", "none"}, VQC_TRANSMIT_TCP, VQC_ERR_PROTOCOL, kReportRtspPushSetupAnswer},
      // The request engine refuses the answer before the push client reads it.
      {"SETUP with channel 300", {"--setup", "channel300"}, VQC_TRANSMIT_TCP, VQC_ERR_PROTOCOL, kReportRtspBadChannel},
      {"SETUP without Transport over UDP", {"--setup", "none"}, VQC_TRANSMIT_UDP, VQC_ERR_PROTOCOL,
       kReportRtspPushSetupAnswer},
      {"RECORD answered 454", {"--record-status", "454"}, VQC_TRANSMIT_TCP, VQC_ERR_PROTOCOL, kReportRtspAnswerRefused},
      {"RECORD answered 461", {"--record-status", "461"}, VQC_TRANSMIT_TCP, VQC_ERR_PROTOCOL, kReportRtspAnswerRefused},
  };
  for (const auto& c : kCases) {
    // A directory for each row, so the emptiness check cannot read the report of another row's
    // sink.
    TempDir dir;
    RecordSink sink(dir.Path() + "/report.txt", c.vArgs);
    ASSERT_NE(sink.Port(), 0) << sink.Error();
    RtspPusher pusher(sink.Url("/live"), 1, VideoOnlyHeader(), c.uMode);
    EXPECT_EQ(pusher.Open(), c.iResult) << c.pszName;
    EXPECT_TRUE(pusher.HasError(c.uReport)) << c.pszName << ": reports " << pusher.ErrorCodes();
    EXPECT_NE(pusher.Input(1, RtpPacket(1400, 96, 0).data(), 1400), 0) << c.pszName;
    pusher.Destroy();
    // No WaitReport here, as a missing file is a valid outcome. Stopping the sink first means it
    // cannot add counts after they are read.
    sink.Stop();
    EXPECT_TRUE(sink.Report().empty()) << c.pszName << ": nothing is sent on a half-set-up session";
  }
}

TEST_F(RtspPushInputTest, RefusedDescriptions) {
  RecordSink sink(Report(), {});
  ASSERT_NE(sink.Port(), 0) << sink.Error();
  RtspPusher shortHeader(sink.Url("/live"), 1, VideoOnlyHeader(39), VQC_TRANSMIT_TCP);
  // The short header is accepted when it is set and refused at Open, before any ANNOUNCE is
  // logged; the long SDP below is already refused when set.
  ASSERT_EQ(shortHeader.SetInfoResult(), 0);
  EXPECT_EQ(shortHeader.Open(), VQC_ERR_CREATE);
  EXPECT_TRUE(shortHeader.HasError(kReportRtspPushMediaHeader));
  EXPECT_EQ(LogLines::Get().Count("[ ANNOUNCE "), 0u);
  // 5 + 5116 = 5121 bytes, one more than 5 KiB.
  RtspPusher longSdp(sink.Url("/live"), 0, "v=0\r\n" + std::string(5116, 'x'), VQC_TRANSMIT_TCP);
  EXPECT_EQ(longSdp.SetInfoResult(), VQC_ERR_PARAM);
}

// The server goes away while the host pushes: InputData fails, message 1 arrives.
TEST_F(RtspPushInputTest, ServerKilledDuringPush) {
  for (uint32_t uMode : {VQC_TRANSMIT_TCP, VQC_TRANSMIT_UDP}) {
    TempDir dir;
    // Held by pointer so that the server can be ended in the middle of the session.
    std::unique_ptr<RecordSink> pSink(new RecordSink(dir.Path() + "/report.txt", {}));
    ASSERT_NE(pSink->Port(), 0) << pSink->Error();
    RtspPusher pusher(pSink->Url("/live"), 1, VideoOnlyHeader(), uMode);
    ASSERT_EQ(pusher.Open(), 0);
    std::vector<uint8_t> vPacket = RtpPacket(1400, 96, 1);
    // One packet must pass while the server lives, so that the later refusal can be put down to
    // its loss.
    ASSERT_EQ(pusher.Input(1, vPacket.data(), 1400), 0);
    pSink.reset();
    int32_t iLast = 0;
    // Input may still be accepted for a while after the server is gone, so it is repeated until a
    // call fails, and iLast keeps that call's code.
    bool bRefused = WaitFor(
        [&] {
          iLast = pusher.Input(1, vPacket.data(), 1400);
          return iLast != 0;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(bRefused) << uMode;
    EXPECT_TRUE(iLast == VQC_ERR_NO_ANSWER || iLast == VQC_ERR_CREATE) << std::hex << iLast;
    EXPECT_TRUE(WaitFor([&] { return pusher.HasMessage(VQC_MSG_CLOSED); }, std::chrono::seconds(10))) << uMode;
  }
}

// A server that stops reading: the bytes in flight stay under the cap and
// VQC_InputData refuses instead of growing memory.
TEST_F(RtspPushInputTest, StalledServerHitsTheCap) {
  RecordSink sink(Report(), {"--stall"});
  ASSERT_NE(sink.Port(), 0) << sink.Error();
  RtspPusher pusher(sink.Url("/live"), 1, VideoOnlyHeader(), VQC_TRANSMIT_TCP);
  ASSERT_EQ(pusher.Open(), 0);
  std::vector<uint8_t> vPacket = RtpPacket(1400, 96, 1);
  size_t uRssBefore = ResidentKiB();
  const uint32_t kMaxTries = 100000;  // 140 MB if nothing held
  // Counts accepted packets, as the refused call leaves the loop before the increment. The 40 MiB
  // bound below allows at most 29959 of them at 1400 bytes each.
  uint32_t uTries = 0;
  // Stays 0 if the loop runs out of tries, which makes the check after it fail.
  int32_t iRet = 0;
  while (uTries < kMaxTries && (iRet = pusher.Input(1, vPacket.data(), 1400)) == 0) ++uTries;
  EXPECT_EQ(iRet, VQC_ERR_NO_ANSWER) << "after " << uTries << " packets";
  RecordProperty("packets_before_cap", static_cast<int>(uTries));
  // 4 MiB held by the library plus what the kernel buffers on loopback;
  // without the cap the loop would hold 140 MB.
  EXPECT_LT(static_cast<uint64_t>(uTries) * 1400, 40ull << 20);
  RecordProperty("resident_growth_kib", static_cast<int>(ResidentKiB() - uRssBefore));
  // Allows 32 MiB of growth. The margin is added to the earlier value because an unsigned
  // difference would wrap if resident memory had shrunk.
  EXPECT_LT(ResidentKiB(), uRssBefore + (32u << 10)) << "KiB resident";
  // The refusal must last as long as the server reads nothing, and not just hit one packet.
  EXPECT_EQ(pusher.Input(1, vPacket.data(), 1400), VQC_ERR_NO_ANSWER) << "the cap still holds";
}

}  // namespace
