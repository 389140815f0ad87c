// RTP reception from an independent sender: ffmpeg's RTP output, started as a
// process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <string>

#include "rtsp/CMediaSubsession.h"
#include "unit/rtsp_media_test_support.h"

namespace {

using mediatest::MediaHandle;
using mediatest::ReceivingSession;
using mediatest::SubsessionRecorder;
using mediatest::WaitFor;

// ffmpeg's RTP muxer as an independent sender, aimed at a port of the pool.
TEST(RtpReceptionTest, FfmpegRtpOutputIsReceived) {
  ASSERT_EQ(access("/usr/bin/ffmpeg", X_OK), 0) << "this test needs ffmpeg (Debian package ffmpeg)";
  MediaHandle handle;
  ReceivingSession session(&handle, "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
  session.Start();
  // The pkt_size option caps each datagram at 1400 bytes; the size check at the end of the test
  // relies on it.
  std::string strUrl = "rtp://127.0.0.1:" + std::to_string(session.Port(0)) + "?pkt_size=1400";
  // The -re flag paces the clip at its own rate, so 25 frames spread over about one second.
  // posix_spawn needs the closing null pointer to find the end of the arguments.
  const char* apszArgs[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                            "testsrc=duration=1:size=320x240:rate=25", "-c:v", "libx264", "-g", "25",
                            "-payload_type", "96", "-f", "rtp", strUrl.c_str(), nullptr};
  pid_t iPid = -1;
  ASSERT_EQ(posix_spawn(&iPid, "/usr/bin/ffmpeg", nullptr, nullptr, const_cast<char* const*>(apszArgs), environ), 0);
  // Each encoded frame takes at least one packet, so 25 frames yield no fewer than 25.
  bool bEnough = WaitFor([&] { return session.Recorder(0).PacketCount() >= 25; }, 20000);
  int iStatus = 0;
  // The child is reaped before the ASSERT on bEnough, which leaves the test at once when it fails
  // and would skip this step.
  if (!WaitFor([&] { return waitpid(iPid, &iStatus, WNOHANG) == iPid; }, 20000)) {
    kill(iPid, SIGKILL);
    waitpid(iPid, &iStatus, 0);
  }
  ASSERT_TRUE(bEnough) << "received " << session.Recorder(0).PacketCount() << " packets";
  for (const SubsessionRecorder::Packet& stPacket : session.Recorder(0).Packets()) {
    // Twelve bytes is the fixed RTP header; stopping here keeps the indexing below in bounds.
    ASSERT_GE(stPacket.vBytes.size(), 12u);
    EXPECT_EQ(stPacket.uType, CMediaSubsession::kDataTypeVideo);
    EXPECT_EQ(stPacket.vBytes[0] >> 6, 2);
    // The mask drops the marker bit, which shares this byte with the payload type.
    EXPECT_EQ(stPacket.vBytes[1] & 0x7F, 96);
    EXPECT_LE(stPacket.vBytes.size(), 1400u);
  }
}

}  // namespace
