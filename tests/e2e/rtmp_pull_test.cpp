// RTMP play through the C interface against nginx's RTMP module: a live feed
// published by ffmpeg, on-demand files with pause, resume and seek, and the
// ways a play ends badly.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/ReportCodes.h"
#include "rtmp_e2e_support.h"

namespace {

using namespace rtmptest;
using std::chrono::milliseconds;
using std::chrono::seconds;

const uint32_t kSilenceMs = 3000;

TEST(RtmpPullTest, LiveFeedArrivesWhole) {
  NginxRtmp server({"--feed", "cam1"});
  ASSERT_EQ(server.Error(), "");
  RtmpHost host;
  ASSERT_EQ(host.Play(server.Url("live/cam1")), 0);
  ASSERT_TRUE(host.WaitVideoAt(0)) << host.Events();
  uint32_t uFirst = host.FirstVideo(0);
  ASSERT_TRUE(host.WaitVideoAt(uFirst + 5000)) << host.Events();
  host.Finish();

  std::vector<uint32_t> vKinds = host.ConnKinds();
  EXPECT_NE(std::find(vKinds.begin(), vKinds.end(), 3u), vKinds.end());
  EXPECT_EQ(host.MessageCount(VQC_MSG_CLOSED), 0);
  std::string strEvents = host.Events();
  EXPECT_EQ(strEvents.find_first_of("ID"), strEvents.find('I')) << strEvents;
  EXPECT_EQ(std::count(strEvents.begin(), strEvents.end(), 'I'), 1) << strEvents;

  std::string strInfo;
  for (const Delivery& st : host.Deliveries()) {
    if (st.uType == VQC_DATA_RTMP_INFO) strInfo = st.strData;
  }
  ASSERT_EQ(strInfo.size(), kInfoSize);
  EXPECT_EQ(InfoWord(strInfo, 0), 4096u);     // nginx's chunk size
  EXPECT_EQ(InfoWord(strInfo, 4), 0x2001u);   // audio: AAC
  EXPECT_EQ(InfoWord(strInfo, 8), 0x100u);    // video: H.264
  EXPECT_EQ(InfoNumber(strInfo, 16), 25.0);   // framerate
  EXPECT_EQ(InfoNumber(strInfo, 40), 640.0);  // width
  EXPECT_EQ(InfoNumber(strInfo, 48), 360.0);  // height

  TempDir dir;
  std::string strRecords = dir.Path() + "/pull.records", strFlv = dir.Path() + "/pull.flv";
  ASSERT_TRUE(host.WriteRecords(strRecords));
  int iStatus = -1;
  std::string strDechunk = Dechunk(strRecords, strFlv, &iStatus);
  ASSERT_EQ(iStatus, 0) << strDechunk;
  std::string strCodecs = ProbeCodecs(strFlv);
  EXPECT_NE(strCodecs.find("h264"), std::string::npos) << strCodecs;
  EXPECT_NE(strCodecs.find("aac"), std::string::npos) << strCodecs;
  auto vPackets = ProbePackets(strFlv);
  size_t nVideo = PacketCount(vPackets, "video");
  EXPECT_GE(nVideo, 125u) << strDechunk;
  EXPECT_GE(vPackets.size() - nVideo, 200u) << strDechunk;
  // 25 pictures a second; AAC frames of 1024 samples at 44.1 kHz.
  EXPECT_LE(LargestGap(vPackets, "video"), 0.045);
  EXPECT_LE(LargestGap(vPackets, "audio"), 0.030);

  // The same through tools/vqcplay --out.
  std::string strToolRecords = dir.Path() + "/tool.records", strToolFlv = dir.Path() + "/tool.flv";
  std::string strTool = RunCapture(VqcplayPath() + " --seconds 4 --out " + strToolRecords + " " + server.Url("live/cam1"),
                                   &iStatus);
  ASSERT_EQ(iStatus, 0) << strTool;
  EXPECT_NE(strTool.find("rtmp info: chunk size 4096 audio codec 0x2001 video codec 0x0100 640x360 25 fps"),
            std::string::npos)
      << strTool;
  strDechunk = Dechunk(strToolRecords, strToolFlv, &iStatus);
  ASSERT_EQ(iStatus, 0) << strDechunk;
  strCodecs = ProbeCodecs(strToolFlv);
  EXPECT_NE(strCodecs.find("h264"), std::string::npos) << strCodecs;
  EXPECT_NE(strCodecs.find("aac"), std::string::npos) << strCodecs;
}

// The largest forward step of the video timestamps into a message after the first nAfter media.
uint32_t LargestVideoStep(const std::vector<Delivery>& vDeliveries, size_t nAfter) {
  size_t nMedia = 0;
  uint32_t uLast = kNoTimestamp, uStep = 0;
  for (const Delivery& st : vDeliveries) {
    if (st.uType != VQC_DATA_VIDEO && st.uType != VQC_DATA_AUDIO) continue;
    bool bAfter = nMedia++ >= nAfter;
    if (st.uType != VQC_DATA_VIDEO) continue;
    if (bAfter && uLast != kNoTimestamp && st.uTimestamp > uLast) uStep = std::max(uStep, st.uTimestamp - uLast);
    uLast = st.uTimestamp;
  }
  return uStep;
}

struct VodCase {
  const char* pszFile;
};

class RtmpVodTest : public ::testing::TestWithParam<VodCase> {};

TEST_P(RtmpVodTest, PauseResumeSeekAndEnd) {
  NginxRtmp server({"--media"});
  ASSERT_EQ(server.Error(), "");
  RtmpHost host;
  ASSERT_EQ(host.Play(server.Url(std::string("vod/") + GetParam().pszFile), kSilenceMs), 0);
  ASSERT_TRUE(host.WaitMedia(50)) << host.Events();
  // Nothing is paused yet: a resume sends nothing; a negative range start is refused.
  EXPECT_EQ(host.Control(VQC_CTRL_RESUME), 0);
  EXPECT_EQ(host.Control(VQC_CTRL_RANGE, -1), VQC_ERR_PARAM);
  std::vector<uint32_t> vCodes = host.ErrorCodes();
  EXPECT_NE(std::find(vCodes.begin(), vCodes.end(), kReportRtmpBadRangeStart), vCodes.end());

  ASSERT_EQ(host.Control(VQC_CTRL_PAUSE), 0);
  // Paused for longer than the silence time-out: nothing arrives once what
  // was on its way is in, and the watchdog leaves the stream alone.
  std::this_thread::sleep_for(milliseconds(1000));
  size_t nPaused = host.MediaCount();
  std::this_thread::sleep_for(milliseconds(kSilenceMs + 1000));
  EXPECT_EQ(host.MediaCount(), nPaused);
  EXPECT_EQ(host.MessageCount(VQC_MSG_CLOSED), 0) << host.Events();
  ASSERT_EQ(host.Control(VQC_CTRL_RESUME), 0);
  ASSERT_TRUE(host.WaitMedia(nPaused + 20)) << host.Events();

  // The range start of an RTMP stream is in milliseconds. The seek shows as a
  // jump in the video timestamps, which playing on never makes.
  size_t nBeforeSeek = host.MediaCount();
  ASSERT_EQ(host.Control(VQC_CTRL_RANGE, 15000), 0);
  ASSERT_TRUE(host.WaitVideoAt(14000, nBeforeSeek, seconds(5))) << host.Events();
  EXPECT_GE(LargestVideoStep(host.Deliveries(), nBeforeSeek), 1000u);

  ASSERT_TRUE(host.WaitMessage(VQC_MSG_COMPLETE, seconds(15))) << host.Events();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(host.MessageCount(VQC_MSG_COMPLETE), 1);
  EXPECT_EQ(host.MessageTexts(VQC_MSG_COMPLETE)[0], "Stream Complete");
  std::string strEvents = host.Events();
  EXPECT_EQ(strEvents.find('D', strEvents.find("M2")), std::string::npos) << strEvents;
  EXPECT_EQ(strEvents.find("M1"), std::string::npos) << strEvents;
}

INSTANTIATE_TEST_SUITE_P(Files, RtmpVodTest, ::testing::Values(VodCase{"clip_idx.flv"}, VodCase{"clip.mp4"}),
                         [](const ::testing::TestParamInfo<VodCase>& info) {
                           return std::string(info.param.pszFile).find("mp4") != std::string::npos ? "Mp4" : "IndexedFlv";
                         });

struct RefusedCase {
  const char* pszName;
  const char* pszPath;
  const char* pszLogged;  // what the library logs for the refusal, or null
};

class RtmpRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RtmpRefusedTest, EndsWithMessage1AndNoMedia) {
  NginxRtmp server;
  ASSERT_EQ(server.Error(), "");
  RtmpHost host;
  ASSERT_EQ(host.Play(server.Url(GetParam().pszPath), kSilenceMs), 0);
  ASSERT_TRUE(host.WaitMessage(VQC_MSG_CLOSED, seconds(10))) << host.Events();
  // The host sees the core's close text; the refusal itself is in the log.
  if (GetParam().pszLogged) {
    EXPECT_TRUE(LogLines::Get().Contains(GetParam().pszLogged));
  }
  EXPECT_EQ(host.MessageCount(VQC_MSG_CLOSED), 1);
  EXPECT_EQ(host.MediaCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Nginx, RtmpRefusedTest,
    ::testing::Values(RefusedCase{"MissingVodFile", "vod/missing.flv", "Stream Not found"},
                      RefusedCase{"StrictAppNoPublisher", "strict/nobody", "Stream Not found"},
                      RefusedCase{"UnknownApplication", "nosuchapp/cam1", nullptr}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.pszName; });

struct StopCase {
  const char* pszName;
  const char* pszPidFile;
  int iSignal;
  uint32_t uCode;  // the error code the close reports, or 0
};

class RtmpStoppedTest : public ::testing::TestWithParam<StopCase> {};

// nginx stopping closes the connection; a publisher that vanishes leaves it
// open and silent, which the watchdog ends.
TEST_P(RtmpStoppedTest, PlayEndsWithMessage1) {
  NginxRtmp server({"--feed", "cam1"});
  ASSERT_EQ(server.Error(), "");
  RtmpHost host;
  ASSERT_EQ(host.Play(server.Url("live/cam1"), kSilenceMs), 0);
  ASSERT_TRUE(host.WaitMedia(20)) << host.Events();
  ASSERT_TRUE(server.Signal(GetParam().pszPidFile, GetParam().iSignal));
  EXPECT_TRUE(host.WaitMessage(VQC_MSG_CLOSED, seconds(15))) << host.Events();
  EXPECT_EQ(host.MessageCount(VQC_MSG_CLOSED), 1);
  std::vector<uint32_t> vCodes = host.ErrorCodes();
  if (GetParam().uCode) {
    EXPECT_NE(std::find(vCodes.begin(), vCodes.end(), GetParam().uCode), vCodes.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Nginx, RtmpStoppedTest,
                         ::testing::Values(StopCase{"ServerStops", "nginx.pid", SIGTERM, 0},
                                           StopCase{"PublisherVanishes", "feed.pid", SIGKILL,
                                                    kReportCoreWatchdogClose}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.pszName; });

TEST(RtmpNginxHandshakeTest, NginxFindsTheDigestOfC1) {
  NginxRtmp server({"--debug-log"});
  ASSERT_EQ(server.Error(), "");
  RtmpHost host;
  // An unpublished live name: nginx answers Play.Start and waits.
  ASSERT_EQ(host.Play(server.Url("live/nobody")), 0);
  for (int i = 0; i < 100 && server.ErrorLog().find("handshake: digest") == std::string::npos; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  std::string strLog = server.ErrorLog();
  EXPECT_NE(strLog.find("handshake: digest found"), std::string::npos);
  EXPECT_EQ(strLog.find("digest not found"), std::string::npos);
}

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.is_symlink() ? 1 : 0;
  return n;
}

TEST(RtmpManyPullsTest, FiftyPullsFromEightThreadsLeaveNoDescriptor) {
  NginxRtmp server({"--feed", "cam1"});
  ASSERT_EQ(server.Error(), "");
  {
    RtmpHost warmUp;
    ASSERT_EQ(warmUp.Play(server.Url("live/cam1")), 0);
    ASSERT_TRUE(warmUp.WaitMedia(1));
  }
  size_t nBefore = OpenDescriptors();
  std::atomic<int> iNext{0}, iPlayed{0};
  std::mutex mutex;
  std::string strFailures;
  std::vector<std::thread> vThreads;
  for (int t = 0; t < 8; ++t) {
    vThreads.emplace_back([&] {
      while (iNext++ < 50) {
        RtmpHost host;
        int32_t nRet = host.Play(server.Url("live/cam1"));
        if (nRet == 0 && host.WaitMedia(1, seconds(10))) {
          iPlayed++;
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        strFailures += " open " + std::to_string(nRet) + " events " + host.Events() + " codes";
        for (uint32_t uCode : host.ErrorCodes()) strFailures += " " + std::to_string(uCode);
        strFailures += "\n";
      }
    });
  }
  for (std::thread& th : vThreads) th.join();
  EXPECT_EQ(iPlayed.load(), 50) << strFailures;
  // Sockets are closed by the close itself; give the I/O threads a moment.
  for (int i = 0; i < 50 && OpenDescriptors() > nBefore; ++i) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(OpenDescriptors(), nBefore);
}

}  // namespace
