// RTMP publish through tools/vqcplay --push (chunks handed to VQC_InputData)
// to nginx and to ffmpeg's own RTMP server, read back and decoded by ffmpeg;
// and play from ffmpeg's server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "foundation/log/ReportCodes.h"
#include "rtmp_e2e_support.h"

namespace {

using namespace rtmptest;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The tool's output is thrown away, so its exit status is the one result the tests read, through
// Wait(). The file and URL go to the shell unquoted and must hold no blanks or shell characters.
std::string PushCommand(const std::string& strFile, const std::string& strUrl, int iSeconds) {
  return VqcplayPath() + " --seconds " + std::to_string(iSeconds) + " --push " + strFile + " " + strUrl +
         " >/dev/null 2>&1";
}

// Packets per codec of a file: "h264,N" and "aac,M" lines.
std::string CountPackets(const std::string& strFile) {
  // With -count_packets ffprobe reads the file to its end and counts what is really there. The csv
  // output has no section names, which leaves the bare "codec,count" lines that PacketsOf
  // searches.
  return RunCapture("ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 '" +
                    strFile + "'");
}

// In "h264,150\naac,280\n" a search for "aac," hits at 9; 9 + 3 + 1 = 13 is the first digit, and
// atoi stops at the line end with 280. A codec that is absent, or an empty string from a failed
// ffprobe, counts as 0 and so misses the minimum the test asks for.
int PacketsOf(const std::string& strCounts, const std::string& strCodec) {
  size_t uPos = strCounts.find(strCodec + ",");
  return uPos == std::string::npos ? 0 : atoi(strCounts.c_str() + uPos + strCodec.size() + 1);
}

// Port 0 in the zeroed address makes the kernel choose an unused port, which getsockname then
// reads back. The socket is closed before the return so that ffmpeg can bind the number itself.
// The result is 0 if either call fails.
uint16_t FreePort() {
  int iFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t nLen = sizeof(stAddr);
  uint16_t uPort = 0;
  if (bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0 &&
      getsockname(iFd, reinterpret_cast<sockaddr*>(&stAddr), &nLen) == 0) {
    uPort = ntohs(stAddr.sin_port);
  }
  close(iFd);
  return uPort;
}

// ffmpeg -listen serves one client only, so a probe connection would use it
// up: wait for the port to show as listening instead.
bool WaitListening(uint16_t uPort) {
  char szLocal[32];
  snprintf(szLocal, sizeof(szLocal), "0100007F:%04X", uPort);
  // 200 tries 50 ms apart give the server about 10 s to come up.
  for (int i = 0; i < 200; ++i) {
    std::string strTable = ReadFile("/proc/net/tcp");
    size_t uPos = strTable.find(szLocal);
    // After the local address come a blank and the 13 characters of the remote address, so offset
    // 14 is the blank before the state column; 0A is LISTEN.
    if (uPos != std::string::npos && strTable.compare(uPos + strlen(szLocal) + 14, 3, " 0A") == 0) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

TEST(RtmpPushTest, NginxPlaysBackWhatWasPushed) {
  NginxRtmp server({"--media"});
  ASSERT_EQ(server.Error(), "");
  Background push(PushCommand(server.Media("clip.flv"), server.Url("live/pushed"), 10));
  // The reader asks for the stream by name, so the push needs time to be publishing before ffmpeg
  // connects.
  std::this_thread::sleep_for(milliseconds(1500));
  std::string strOut = server.Prefix() + "/readback.flv";
  // -t 5 ends the copy after 5 s of media, well inside the 10 s push; timeout ends ffmpeg after 20
  // s if nothing arrives.
  RunCapture("timeout 20 ffmpeg -nostdin -v error -y -t 5 -i " + server.Url("live/pushed") + " -c copy " + strOut);
  std::string strCounts = CountPackets(strOut);
  // Over 5 s these minimums ask for 20 video and 36 audio packets a second.
  EXPECT_GE(PacketsOf(strCounts, "h264"), 100) << strCounts;
  EXPECT_GE(PacketsOf(strCounts, "aac"), 180) << strCounts;
  // Status 0 shows that the push ran to its own end while a player was reading the stream.
  EXPECT_EQ(push.Wait(seconds(15)), 0);
}

TEST(RtmpPushTest, SecondPublisherOnTheNameGetsMessage1) {
  NginxRtmp server({"--media"});
  ASSERT_EQ(server.Error(), "");
  Background push(PushCommand(server.Media("clip.flv"), server.Url("live/pushed"), 10));
  std::this_thread::sleep_for(milliseconds(1500));
  RtmpHost second;
  ASSERT_EQ(second.Create(server.Url("live/pushed"), 0, true, 4096), 0);
  ASSERT_EQ(second.Open(), 0);
  EXPECT_TRUE(second.WaitMessage(VQC_MSG_CLOSED, seconds(10))) << second.Events();
  // nginx's "NetStream.Publish.BadName" is not the publish start.
  std::vector<uint32_t> vCodes = second.ErrorCodes();
  EXPECT_NE(std::find(vCodes.begin(), vCodes.end(), kReportRtmpNotPublishStart), vCodes.end());
  second.Finish();
  EXPECT_EQ(push.Wait(seconds(15)), 0);
}

// The stream name of a push URL is the publishing key on most services: no
// log line shows it.
TEST(RtmpPushTest, DataBeforeThePublishStartIsRefusedAndTheKeyNeverLogged) {
  const char kKey[] = "key-5e1f08";
  NginxRtmp server;
  ASSERT_EQ(server.Error(), "");
  RtmpHost host;
  ASSERT_EQ(host.Create(server.Url(std::string("live/") + kKey), 0, true, 4096), 0);
  ASSERT_EQ(host.Open(), 0);
  // The handshake and the publish answer are still to come.
  uint8_t aChunk[] = {0x06, 0, 0, 0, 0, 0, 2, 9, 1, 0, 0, 0, 0x17, 0};
  EXPECT_EQ(VQC_InputData(host.Id(), VQC_DATA_VIDEO, aChunk, sizeof(aChunk)), VQC_ERR_NO_ANSWER);
  std::vector<uint32_t> vCodes = host.ErrorCodes();
  EXPECT_NE(std::find(vCodes.begin(), vCodes.end(), kReportRtmpPushNotStarted), vCodes.end());
  ASSERT_TRUE(host.WaitMessage(VQC_MSG_CONN_INFO));
  host.Finish();
  EXPECT_FALSE(LogLines::Get().Contains(kKey)) << LogLines::Get().Matching(kKey);
}

TEST(RtmpFfmpegServerTest, TakesAPublish) {
  // nginx takes no part in the publish here; the object supplies the clip and a directory for the
  // output.
  NginxRtmp media({"--media"});
  ASSERT_EQ(media.Error(), "");
  uint16_t uPort = FreePort();
  std::string strUrl = "rtmp://127.0.0.1:" + std::to_string(uPort) + "/live/s";
  std::string strOut = media.Prefix() + "/taken.flv";
  // ffmpeg stops by itself after 6 s of media while the push is set to 8 s, so it is the server's
  // exit status that is checked and not that of the push, which loses its connection early.
  Background server("ffmpeg -nostdin -v error -y -listen 1 -i " + strUrl + " -c copy -t 6 " + strOut);
  ASSERT_TRUE(WaitListening(uPort));
  Background push(PushCommand(media.Media("clip.flv"), strUrl, 8));
  EXPECT_EQ(server.Wait(seconds(20)), 0);
  std::string strCounts = CountPackets(strOut);
  EXPECT_GE(PacketsOf(strCounts, "h264"), 125) << strCounts;
  EXPECT_GE(PacketsOf(strCounts, "aac"), 220) << strCounts;
}

TEST(RtmpFfmpegServerTest, ServesAPlay) {
  NginxRtmp media({"--media"});
  ASSERT_EQ(media.Error(), "");
  uint16_t uPort = FreePort();
  std::string strUrl = "rtmp://127.0.0.1:" + std::to_string(uPort) + "/live/s";
  // -re sends the clip at its natural speed; without it the file would go out as fast as the
  // connection takes it.
  Background server("ffmpeg -nostdin -v error -re -i " + media.Media("clip.flv") + " -c copy -f flv -listen 1 " + strUrl);
  ASSERT_TRUE(WaitListening(uPort));
  RtmpHost host;
  ASSERT_EQ(host.Play(strUrl), 0);
  ASSERT_TRUE(host.WaitMedia(150)) << host.Events();
  std::string strInfo;
  // The loop keeps the last information block if more than one was delivered.
  for (const Delivery& st : host.Deliveries()) {
    if (st.uType == VQC_DATA_RTMP_INFO) strInfo = st.strData;
  }
  // Its metadata come behind "@setDataFrame" and fill the block all the same.
  ASSERT_EQ(strInfo.size(), kInfoSize);
  EXPECT_EQ(InfoWord(strInfo, 0), 128u);
  EXPECT_EQ(InfoWord(strInfo, 8), 0x100u);
  EXPECT_EQ(InfoNumber(strInfo, 40), 640.0);
  EXPECT_EQ(InfoNumber(strInfo, 48), 360.0);
  EXPECT_EQ(host.MessageCount(VQC_MSG_CLOSED), 0);
}

}  // namespace
