// HLS live play: a sliding playlist that ffmpeg writes while the test runs,
// and nginx-rtmp's HLS output of a stream that ffmpeg publishes. The reloads
// must request one contiguous run of segments, and the watchdog must close
// the stream once segments stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hls_e2e_support.h"

namespace {

using hlstest::Player;

// The numbers of the segments requested under strPrefix, in order; every one answered 200.
std::vector<long> RequestedSegments(const std::string& strLog, const std::string& strPrefix) {
  std::vector<long> v;
  for (const hlstest::Access& stAccess : hlstest::Accesses(strLog)) {
    if (stAccess.strPath.compare(0, strPrefix.size(), strPrefix) != 0) continue;
    if (hlstest::SegmentNumber(stAccess.strPath) < 0) continue;
    EXPECT_EQ(stAccess.iStatus, 200) << stAccess.strPath;
    v.push_back(hlstest::SegmentNumber(stAccess.strPath));
  }
  return v;
}

uint32_t MediaSequence(const std::string& strPlaylist) {
  size_t nPos = strPlaylist.find("#EXT-X-MEDIA-SEQUENCE:");
  return nPos == std::string::npos ? 0 : static_cast<uint32_t>(atol(strPlaylist.c_str() + nPos + 22));
}

TEST(HlsLiveTest, SlidingWindowIsFollowedToItsEnd) {
  hlstest::NginxTree tree;
  ASSERT_TRUE(tree.Start()) << "nginx could not be started (" << tree.Error() << "): install nginx";
  const std::string strDir = tree.Files() + "/live";
  mkdir(strDir.c_str(), 0755);
  const std::string strPlaylist = strDir + "/index.m3u8";
  hlstest::Background ffmpeg(std::string("ffmpeg -nostdin -y -loglevel error -re ") + hlstest::kFfmpegInput +
                             " -t 10 -f hls -hls_time 1 -hls_list_size 5 -hls_flags delete_segments+program_date_time"
                             " -hls_segment_filename " + strDir + "/seg%05d.ts " + strPlaylist);
  ASSERT_TRUE(hlstest::WaitForSegments(strPlaylist, 5, std::chrono::seconds(20))) << "ffmpeg wrote no live playlist";
  const uint32_t uSequenceBefore = MediaSequence(hlstest::ReadFile(strPlaylist));
  Player player;
  ASSERT_EQ(player.Open(tree.Url("/files/live/index.m3u8"), 2000), 0);
  const uint32_t uSequenceAfter = MediaSequence(hlstest::ReadFile(strPlaylist));
  ASSERT_TRUE(ffmpeg.Wait(std::chrono::seconds(30))) << "ffmpeg did not end";
  EXPECT_TRUE(player.WaitMessage(VQC_MSG_CLOSED, std::chrono::seconds(8))) << "the watchdog closes the stream";
  player.Finish();

  const std::string strFinal = hlstest::ReadFile(strPlaylist);
  ASSERT_NE(strFinal.find("#EXT-X-ENDLIST"), std::string::npos);
  const std::vector<std::string> vFinal = hlstest::SegmentUris(strFinal);
  const std::vector<long> vRequested = RequestedSegments(tree.AccessLog(), "/files/live/seg");
  ASSERT_FALSE(vRequested.empty());
  // Four segments from the end of the window the open read, then every later one once.
  EXPECT_GE(vRequested.front(), static_cast<long>(uSequenceBefore) + 1);
  EXPECT_LE(vRequested.front(), static_cast<long>(uSequenceAfter) + 1);
  for (size_t i = 1; i < vRequested.size(); ++i) EXPECT_EQ(vRequested[i], vRequested[0] + static_cast<long>(i));
  EXPECT_EQ(vRequested.back(), hlstest::SegmentNumber(vFinal.back())) << "the segments after the window's end too";
  EXPECT_GT(player.Bytes(), 0u);
}

TEST(HlsLiveTest, NginxRtmpStreamPlaysUntilThePublisherStops) {
  hlstest::NginxTree tree;
  ASSERT_TRUE(tree.Start(true)) << "nginx with its RTMP module could not be started (" << tree.Error()
                                << "): install nginx libnginx-mod-rtmp";
  const std::string strPlaylist = tree.Files() + "/hls/cam.m3u8";
  hlstest::Background publisher(std::string("ffmpeg -nostdin -loglevel error -re ") + hlstest::kFfmpegInput +
                                " -t 6 -f flv rtmp://127.0.0.1:" + std::to_string(tree.RtmpPort()) + "/live/cam");
  ASSERT_TRUE(hlstest::WaitForSegments(strPlaylist, 2, std::chrono::seconds(20))) << "nginx-rtmp wrote no playlist";
  Player player;
  ASSERT_EQ(player.Open(tree.Url("/files/hls/cam.m3u8"), 2000), 0);
  EXPECT_TRUE(player.WaitBytes(1, std::chrono::seconds(10)));
  ASSERT_TRUE(publisher.Wait(std::chrono::seconds(30)));
  // nginx-rtmp keeps serving the last playlist for a while; once it is gone the
  // reloads get 404, nothing refreshes the stream, and the watchdog closes it.
  EXPECT_TRUE(player.WaitMessage(VQC_MSG_CLOSED, std::chrono::seconds(40))) << "the watchdog closes the stream";
  const uint64_t ullBytes = player.Bytes();
  player.Finish();
  EXPECT_GT(ullBytes, 0u);
  bool bReload404 = false;
  for (const hlstest::Access& stAccess : hlstest::Accesses(tree.AccessLog())) {
    if (stAccess.strPath == "/files/hls/cam.m3u8" && stAccess.iStatus == 404) bReload404 = true;
  }
  EXPECT_TRUE(bReload404) << "a reload after the publisher stopped found no playlist";
  const std::vector<long> vRequested = RequestedSegments(tree.AccessLog(), "/files/hls/cam-");
  for (size_t i = 1; i < vRequested.size(); ++i) EXPECT_EQ(vRequested[i], vRequested[i - 1] + 1);
}

}  // namespace
