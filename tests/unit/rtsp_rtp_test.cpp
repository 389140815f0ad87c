// RTP reception of media subsessions: packets from a sender on loopback (and
// from ffmpeg's RTP output) reach the data callback whole and typed by the
// medium; datagrams of other hosts and empty ones are not delivered; the end
// of on-demand play is told from the timestamps, also across a wrap; the BYE
// watcher; teardown while packets stream in.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/rtp/CRtcpByeWatcher.h"
#include "rtsp/rtp/PlayEndDetector.h"
#include "unit/rtsp_media_test_support.h"
#include "unit/zrt_test_platform.h"
#include "vqc.h"

namespace {

using mediatest::MediaHandle;
using mediatest::MediaSessionFixture;
using mediatest::ReceivingSession;
using mediatest::SubsessionRecorder;
using mediatest::WaitFor;

const char* const kPeer = mediatest::kPeer;
const char* const kStranger = "127.0.0.2";
const char kPlayOver[] = "Ondemand Play Time is Over!";

// Builds a packet with the fixed 12-byte RTP header and a patterned payload. The pattern mixes
// index and sequence number, so a swapped or shifted packet fails a byte comparison: for sequence
// number 1, byte 12 is 12 * 7 + 1 = 85.
std::vector<uint8_t> Rtp(uint8_t uPayloadType, uint16_t uSeq, uint32_t uTimestamp, bool bMarker,
                         size_t uPayload = 16) {
  std::vector<uint8_t> v(12 + uPayload);
  v[0] = 0x80;
  // The marker is the top bit, so payload type 96 becomes 0xE0 with it and stays 0x60 without. The
  // type must be below 128.
  v[1] = static_cast<uint8_t>((bMarker ? 0x80 : 0) | uPayloadType);
  v[2] = static_cast<uint8_t>(uSeq >> 8);
  v[3] = static_cast<uint8_t>(uSeq);
  // Network byte order: shifts of 24, 16, 8 and 0 put the highest byte first.
  for (int i = 0; i < 4; ++i) v[4 + i] = static_cast<uint8_t>(uTimestamp >> (24 - 8 * i));
  v[8] = 0x11, v[9] = 0x22, v[10] = 0x33, v[11] = 0x44;
  for (size_t i = 12; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + uSeq);
  return v;
}

// A plain UDP socket of the test, bound to a loopback address.
class UdpSender {
 public:
  // The port stays zero in the address, so the system picks a free one and several senders can
  // coexist.
  explicit UdpSender(const char* pszLocal = kPeer) {
    m_iFd = OpenRawSocket(AF_INET, SOCK_DGRAM | kSocketCloseOnExec);
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    inet_pton(AF_INET, pszLocal, &stAddr.sin_addr);
    // A constructor cannot use ASSERT, which returns from the function, so a failed bind is
    // recorded and the test goes on.
    EXPECT_EQ(bind(m_iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)), 0);
  }
  ~UdpSender() { CloseRawSocket(m_iFd); }
  void SendTo(uint16_t uPort, const std::vector<uint8_t>& vBytes) {
    sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(uPort);
    inet_pton(AF_INET, kPeer, &stTo.sin_addr);
    // A failed ASSERT leaves only this method; the calling test continues with the failure
    // recorded.
    ASSERT_EQ(sendto(m_iFd, reinterpret_cast<const char*>(vBytes.data()), static_cast<int>(vBytes.size()), 0,
                     reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo)),
              static_cast<int>(vBytes.size()));
  }
  // For senders that outlive the receiving sockets: errors are ignored.
  void TrySendTo(uint16_t uPort, const std::vector<uint8_t>& vBytes) {
    sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(uPort);
    inet_pton(AF_INET, kPeer, &stTo.sin_addr);
    sendto(m_iFd, reinterpret_cast<const char*>(vBytes.data()), static_cast<int>(vBytes.size()), 0,
           reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo));
  }
  uint16_t Port() const {
    sockaddr_in stAddr = {};
    socklen_t uLen = sizeof(stAddr);
    // Asks the socket itself, since the port was chosen by the system during bind.
    getsockname(m_iFd, reinterpret_cast<sockaddr*>(&stAddr), &uLen);
    return ntohs(stAddr.sin_port);
  }
  ZRT_SOCKET Fd() const { return m_iFd; }

 private:
  ZRT_SOCKET m_iFd = ZRT_INVALID_SOCKET;
};

// The order of the media sections gives the indexes used by the tests: 0 is video, 1 is audio.
// Payload type 8 needs no rtpmap because its 8000 Hz clock is fixed by the RTP audio/video
// profile.
const char* const kVideoAudioSdp =
    "v=0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n"
    "m=audio 0 RTP/AVP 8\r\na=control:stream=1\r\n";

TEST(RtpReceptionTest, PacketsArriveWholeWithTheirMediumsType) {
  MediaHandle handle;
  ReceivingSession session(&handle, kVideoAudioSdp);
  session.Start();
  UdpSender sender;
  // The two sizes mark the extremes: 12 + 1388 = 1400 bytes for the video packet, and a bare
  // 12-byte header for the audio one.
  std::vector<uint8_t> vVideo = Rtp(96, 1, 1000, false, 1388);
  std::vector<uint8_t> vAudio = Rtp(8, 7, 160, false, 0);
  sender.SendTo(session.Port(0), vVideo);
  sender.SendTo(session.Port(1), vAudio);
  // Two ports give no common order of arrival, so both counts are awaited before the first element
  // of either list is read.
  ASSERT_TRUE(WaitFor([&] { return session.Recorder(0).PacketCount() == 1 && session.Recorder(1).PacketCount() == 1; }));
  SubsessionRecorder::Packet stVideo = session.Recorder(0).Packets()[0];
  SubsessionRecorder::Packet stAudio = session.Recorder(1).Packets()[0];
  EXPECT_EQ(stVideo.uType, CMediaSubsession::kDataTypeVideo);
  EXPECT_EQ(stVideo.vBytes, vVideo);
  EXPECT_EQ(stAudio.uType, CMediaSubsession::kDataTypeAudio);
  EXPECT_EQ(stAudio.vBytes, vAudio);
}

TEST(RtpReceptionTest, OnlyTheMediaPeersHostIsHeardAndEmptyDatagramsAreSkipped) {
  MediaHandle handle;
  ReceivingSession session(&handle, kVideoAudioSdp);
  session.Start();
  UdpSender stranger(kStranger);
  // This sender shares the media peer's host but has a port of its own, so the test also shows
  // that the port is not compared.
  UdpSender peerOtherPort;
  // Where loopback does not keep the sender's address, this datagram could not be told from the
  // peer's, so it is left out.
  if (kLoopbackSendersKeepTheirAddress) stranger.SendTo(session.Port(0), Rtp(96, 1, 0, false));
  // Sending zero bytes still produces a datagram, and sendto returning 0 matches the size of the
  // empty vector.
  peerOtherPort.SendTo(session.Port(0), {});
  std::vector<uint8_t> vLast = Rtp(96, 2, 0, false);
  peerOtherPort.SendTo(session.Port(0), vLast);
  // One socket keeps the order: once the last datagram is in, the others were seen.
  ASSERT_TRUE(WaitFor([&] { return session.Recorder(0).PacketCount() >= 1; }));
  std::vector<SubsessionRecorder::Packet> vPackets = session.Recorder(0).Packets();
  // A count of exactly one shows that neither earlier datagram was delivered, not even as an empty
  // packet.
  ASSERT_EQ(vPackets.size(), 1u);
  EXPECT_EQ(vPackets[0].vBytes, vLast);
}

// The packet hand-off itself, as the interleaved transport also calls it.
TEST(RtpHandOffTest, DataTypeByMediumAndPacketsTooShortOrUnverified) {
  // Each row gets its own session. The 12-byte video row and the 11-byte row sit on either side of
  // the shortest length accepted.
  struct {
    const char* pszName;
    const char* pszSdp;
    std::vector<uint8_t> vPacket;
    uint32_t uType;  // 0: not delivered
  } aCases[] = {
      {"video", "v=0\r\nm=video 0 RTP/AVP 26\r\n", Rtp(26, 1, 0, false, 0), CMediaSubsession::kDataTypeVideo},
      {"audio", "v=0\r\nm=audio 0 RTP/AVP 0\r\n", Rtp(0, 1, 0, false), CMediaSubsession::kDataTypeAudio},
      {"application", "v=0\r\nm=application 0 RTP/AVP 96\r\na=rtpmap:96 x/90000\r\n", Rtp(96, 1, 0, false),
       CMediaSubsession::kDataTypeVideo},
      {"text is not delivered", "v=0\r\nm=text 0 RTP/AVP 98\r\na=rtpmap:98 t140/1000\r\n", Rtp(98, 1, 0, false), 0},
      {"shorter than a header", "v=0\r\nm=video 0 RTP/AVP 26\r\n", std::vector<uint8_t>(11, 0x80), 0},
      // A crypto line whose key is refused: the protected section's packets are dropped...
      {"SRTP unverified", "v=0\r\nm=video 0 RTP/SAVP 26\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\r\n",
       Rtp(26, 1, 0, false), 0},
      // ...except those of payload type 112, which are never protected.
      {"SRTP payload type 112", "v=0\r\nm=video 0 RTP/SAVP 26\r\n", Rtp(112, 1, 0, false),
       CMediaSubsession::kDataTypeVideo},
  };
  for (auto& stCase : aCases) {
    SCOPED_TRACE(stCase.pszName);
    MediaHandle handle;
    MediaSessionFixture session(&handle, stCase.pszSdp);
    SubsessionRecorder recorder;
    recorder.Attach(session.Subsession(0));
    // OutRTPData gets a writable buffer, so it works on a copy and the row keeps the bytes for the
    // comparison.
    std::vector<uint8_t> vPacket = stCase.vPacket;
    // The call delivers before it returns, so the recorder can be read at once without WaitFor.
    session.Subsession(0)->OutRTPData(vPacket.data(), static_cast<uint32_t>(vPacket.size()));
    std::vector<SubsessionRecorder::Packet> vGot = recorder.Packets();
    if (stCase.uType == 0) {
      EXPECT_TRUE(vGot.empty());
      continue;
    }
    ASSERT_EQ(vGot.size(), 1u);
    EXPECT_EQ(vGot[0].uType, stCase.uType);
    EXPECT_EQ(vGot[0].vBytes, stCase.vPacket);
  }
}

// Marker packets one second apart (uRate timestamp units), numbered from uFirstSeq.
void FeedSeconds(CMediaSubsession* pSub, uint8_t uPayloadType, uint16_t uFirstSeq, uint32_t uFirstTimestamp,
                 int nPackets, uint32_t uRate = 90000) {
  // Sequence numbers and timestamps are unsigned and wrap by themselves. Since the first packet
  // sets time zero, nPackets packets span nPackets - 1 seconds: 9 packets reach 8 s.
  for (int i = 0; i < nPackets; ++i) {
    std::vector<uint8_t> v = Rtp(uPayloadType, static_cast<uint16_t>(uFirstSeq + i),
                                 uFirstTimestamp + static_cast<uint32_t>(i) * uRate, true);
    pSub->OutRTPData(v.data(), static_cast<uint32_t>(v.size()));
  }
}

TEST(RtpHandOffTest, EndOfPlayOnlyFromVideoOrAnOnlySubsession) {
  MediaHandle handle;
  MediaSessionFixture session(&handle, std::string(kVideoAudioSdp));
  CMediaSubsession* pVideo = session.Subsession(0);
  CMediaSubsession* pAudio = session.Subsession(1);
  // This SDP has no range line, so the end of play has to be set by hand on both subsessions.
  pVideo->SetPlayEndTime(10.0);
  pAudio->SetPlayEndTime(10.0);
  SubsessionRecorder video, audio;
  video.Attach(pVideo);
  audio.Attach(pAudio);
  // Thirty audio packets reach 29 s, well past the end at 10 s. Nothing is told because the
  // session also has a video subsession, which decides instead.
  FeedSeconds(pAudio, 8, 1, 0, 30, 8000);
  EXPECT_TRUE(audio.Messages().empty());
  // At 90 kHz the tenth packet brings the media time to 9 s: the end less one second.
  FeedSeconds(pVideo, 96, 1, 5000, 9);
  EXPECT_TRUE(video.Messages().empty());
  // The first of these three has sequence number 10 and brings the time to 9 s. The two after it
  // check that the message is not repeated.
  FeedSeconds(pVideo, 96, 10, 5000 + 9 * 90000, 3);
  ASSERT_EQ(video.Messages().size(), 1u);
  EXPECT_EQ(video.Messages()[0].uType, CMediaSubsession::kMsgPlayOver);
  EXPECT_EQ(video.Messages()[0].strText, kPlayOver);

  MediaSessionFixture audioOnly(&handle, "v=0\r\nm=audio 0 RTP/AVP 0\r\na=range:npt=0-3\r\n");
  SubsessionRecorder only;
  only.Attach(audioOnly.Subsession(0));
  // As the only subsession, audio does tell the end: the third packet is at 16000 / 8000 = 2 s,
  // which is the end of 3 s less one second.
  FeedSeconds(audioOnly.Subsession(0), 0, 1, 0, 3, 8000);
  EXPECT_EQ(only.Messages().size(), 1u);
}

TEST(RtpReceptionTest, EndOfPlayAcrossATimestampWrapOverUdp) {
  MediaHandle handle;
  ReceivingSession session(&handle, "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=range:npt=0-10\r\n");
  session.Start();
  UdpSender sender;
  // The timestamp wraps after the third packet.
  uint32_t uFirst = 0xFFFFFFFFu - 3 * 90000 + 1;
  // uFirst is 2^32 - 270000, so the packet with i = 3 carries timestamp 0. With i = 9 the
  // timestamp is 540000, and the unsigned difference from uFirst is 810000, or 9 s: the end of 10
  // s less one second.
  for (int i = 0; i < 12; ++i) {
    sender.SendTo(session.Port(0), Rtp(96, static_cast<uint16_t>(i + 1), uFirst + static_cast<uint32_t>(i) * 90000,
                                       true));
  }
  // Waiting for all twelve packets, rather than for the message, gives a wrongly repeated message
  // the chance to appear.
  ASSERT_TRUE(WaitFor([&] { return session.Recorder(0).PacketCount() == 12; }));
  std::vector<SubsessionRecorder::Message> vMessages = session.Recorder(0).Messages();
  // Message 4 told the ports at the set-up; message 2 comes once.
  ASSERT_EQ(vMessages.size(), 2u);
  EXPECT_EQ(vMessages[0].uType, CMediaSubsession::kMsgLocalPorts);
  EXPECT_EQ(vMessages[1].uType, CMediaSubsession::kMsgPlayOver);
  EXPECT_EQ(vMessages[1].strText, kPlayOver);
}

TEST(RtpReceptionTest, ARepeatedPlayCountsAfresh) {
  MediaHandle handle;
  MediaSessionFixture session(&handle, "v=0\r\nm=video 0 RTP/AVP 26\r\na=range:npt=0-5\r\n");
  CMediaSubsession* pSub = session.Subsession(0);
  SubsessionRecorder recorder;
  recorder.Attach(pSub);
  // The fifth packet is at 4 s, one second before the end of the range, so the first message comes
  // with it.
  FeedSeconds(pSub, 26, 1, 0, 5);
  EXPECT_EQ(recorder.Messages().size(), 1u);
  // A seek's RTP-Info starts the count again, and the end is told once more.
  pSub->SetRtpInfo("rtsp://127.0.0.1/x/stream=0", 300, 7777);
  // The new timestamps start at 7777, below the 360000 already reached, so they can count only
  // from a fresh base. Three packets reach 2 s, which is too early for a second message.
  FeedSeconds(pSub, 26, 300, 7777, 3);
  EXPECT_EQ(recorder.Messages().size(), 1u);
  // Continues the same count: sequence number 303 is at 3 s and 304 at 4 s, where the end is told
  // again.
  FeedSeconds(pSub, 26, 303, 7777 + 3 * 90000, 2);
  EXPECT_EQ(recorder.Messages().size(), 2u);
  EXPECT_STREQ(pSub->GetRtpInfoUrl(), "rtsp://127.0.0.1/x/stream=0");
}

TEST(RtpSendTest, PushedPacketsReachTheServerAddress) {
  MediaHandle handle;
  MediaSessionFixture session(&handle, "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
  CMediaSubsession* pSub = session.Subsession(0);
  UdpSender server;
  ASSERT_EQ(pSub->InitSocket(0, 0, false), 0);
  ASSERT_EQ(pSub->InitServAddr(kPeer, server.Port()), 0);
  // The refused call must send nothing: the first datagram read from the server socket below has
  // to be the real packet.
  EXPECT_EQ(pSub->SendRtp(nullptr, 10), VQC_ERR_PARAM);
  std::vector<uint8_t> vPacket = Rtp(96, 5, 1234, true, 1000);
  ASSERT_EQ(pSub->SendRtp(vPacket.data(), static_cast<uint32_t>(vPacket.size())), 0);
  // The caller's buffer may change at once: the send has its own copy.
  vPacket.assign(vPacket.size(), 0);
  ASSERT_TRUE(WaitReadableFor(server.Fd(), 10000));
  // The buffer is larger than the 1012 bytes expected, so surplus bytes would show in the
  // comparison instead of being cut off.
  std::vector<uint8_t> vGot(2000);
  int iLen = recv(server.Fd(), reinterpret_cast<char*>(vGot.data()), static_cast<int>(vGot.size()), 0);
  vGot.resize(iLen > 0 ? static_cast<size_t>(iLen) : 0);
  // The expected bytes are built anew from the same arguments, because vPacket has been zeroed by
  // now.
  EXPECT_EQ(vGot, Rtp(96, 5, 1234, true, 1000));
}

TEST(RtpReceptionTest, TeardownWhilePacketsStreamIn) {
  // The moment at which teardown meets a packet differs from run to run; several rounds give more
  // chances of an unlucky overlap.
  for (int iRound = 0; iRound < 5; ++iRound) {
    MediaHandle handle;
    handle.SetReceiverReports(true, 0);
    ReceivingSession session(&handle, kVideoAudioSdp);
    session.Start();
    std::atomic<bool> bStop{false};
    // The third port is the one after the video port, where RTCP goes by convention, so RTP-shaped
    // packets arrive there too.
    uint16_t aPorts[] = {session.Port(0), session.Port(1), static_cast<uint16_t>(session.Port(0) + 1)};
    // The thread uses bStop and aPorts by reference, so it has to be joined before the round ends
    // and they go out of scope.
    std::thread sender([&] {
      UdpSender s;
      for (uint16_t uSeq = 0; !bStop; ++uSeq) {
        for (uint16_t uPort : aPorts) s.TrySendTo(uPort, Rtp(96, uSeq, uSeq * 3000u, true, 200));
      }
    });
    // More than 20 packets prove that the stream is really flowing before teardown begins.
    ASSERT_TRUE(WaitFor([&] { return session.Recorder(0).PacketCount() > 20; }));
    // Teardown comes before bStop is set, so that the sender is still running meanwhile. The other
    // order would test an idle session.
    session.TearDown();
    bStop = true;
    sender.join();
  }
}

// ---- pure parts ----

TEST(PlayEndDetectorTest, MediaTimeAgainstTheRange) {
  // One call of Check and the result expected from it.
  struct Step {
    uint16_t uSeq;
    uint32_t uTimestamp;
    bool bEnded;
  };
  // The steps of a row share one detector, so their order matters. In the first row the base is
  // 1000 and 181000 is 180000 / 90000 = 2 s later, which is 3 - 1. The second row adds its start:
  // 5 + 2 = 7, which is 8 - 1.
  struct {
    const char* pszName;
    double dStart, dEnd;
    std::vector<Step> vSteps;
  } aCases[] = {
      {"reaches the end less one second", 0, 3, {{1, 1000, false}, {2, 91000, false}, {3, 181000, true}}},
      {"a range that starts later", 5, 8, {{1, 0, false}, {2, 90000, false}, {3, 180000, true}}},
      {"across the timestamp wrap",
       0,
       3,
       {{1, 0xFFFF0000u, false}, {2, 0xFFFF0000u + 90000, false}, {3, 0xFFFF0000u + 180000, true}}},
      {"an older timestamp is ignored",
       0,
       3,
       {{1, 500000, false}, {2, 590000, false}, {3, 100, false}, {4, 680000, true}}},
      {"sequence numbers below the first wait for the wrap",
       0,
       3,
       {{60000, 0, false}, {59999, 900000, false}, {0, 90000, false}, {1, 180000, true}}},
      {"no end announced", 0, 0, {{1, 0, false}, {2, 9000000, false}}},
  };
  for (auto& stCase : aCases) {
    SCOPED_TRACE(stCase.pszName);
    PlayEndDetector detector;
    for (const Step& stStep : stCase.vSteps) {
      // In the wrap row, 0xFFFF0000 + 90000 becomes 24464, yet the difference from the base is
      // still 90000, or 1 s. In the row starting at 60000, number 59999 would mean 10 s but is
      // passed over, while 0 and 1 count as following the wrap.
      EXPECT_EQ(detector.Check(stStep.uSeq, stStep.uTimestamp, 90000, stCase.dStart, stCase.dEnd), stStep.bEnded)
          << "seq " << stStep.uSeq;
    }
  }
}

TEST(PlayEndDetectorTest, RtpInfoValuesAndAZeroClock) {
  PlayEndDetector detector;
  // The announced values set the base here, where otherwise the first packet would.
  detector.SetRtpInfo(500, 1000);
  // Packets before the announced first sequence number are not counted.
  EXPECT_FALSE(detector.Check(499, 1000, 90000, 0, 2));
  EXPECT_FALSE(detector.Check(500, 1000, 90000, 0, 2));
  // (91000 - 1000) / 90000 = 1 s, which is the end of 2 s less one second.
  EXPECT_TRUE(detector.Check(501, 91000, 90000, 0, 2));
  PlayEndDetector noClock;
  // With a clock rate of zero no media time can be worked out, so the end is not told, although
  // the limit here would be 1 - 1 = 0 s.
  EXPECT_FALSE(noClock.Check(1, 0, 0, 0, 1));
  EXPECT_FALSE(noClock.Check(2, 90000, 0, 0, 1));
}

// Builds an RTCP packet whose body is all zeros. The length field counts the 32-bit words after
// the header, so 7 words make 4 + 28 = 32 bytes.
std::vector<uint8_t> RtcpHeader(uint8_t uType, uint16_t uWords, uint8_t uVersion = 2) {
  std::vector<uint8_t> v(4 + 4 * uWords, 0);
  // The version takes the top two bits and the low five hold a count of 1: the byte is 0x81 for
  // version 2 and 0x41 for version 1.
  v[0] = static_cast<uint8_t>(uVersion << 6 | 1);
  v[1] = uType;
  v[2] = static_cast<uint8_t>(uWords >> 8);
  v[3] = static_cast<uint8_t>(uWords);
  return v;
}

// The parts are joined without a gap, because a reader of a compound packet finds the next header
// only through the length of the one before.
std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& vParts) {
  std::vector<uint8_t> v;
  for (const auto& vPart : vParts) v.insert(v.end(), vPart.begin(), vPart.end());
  return v;
}

TEST(RtcpByeWatcherTest, FindsAWholeByeInACompoundPacket) {
  // Seven words are the size of a receiver report with one block: one word for the sender and six
  // for the block.
  std::vector<uint8_t> vRr = RtcpHeader(201, 7);
  std::vector<uint8_t> vBye = RtcpHeader(203, 1);
  std::vector<uint8_t> vCutBye = RtcpHeader(203, 2);
  // The header announces 2 words, so 12 bytes, but only 8 remain: the BYE claims more than the
  // packet holds.
  vCutBye.resize(8);
  // The row with another version has a whole BYE behind the odd header; expecting no call there
  // shows that the walk stops at such a header instead of stepping over it.
  struct {
    const char* pszName;
    std::vector<uint8_t> vPacket;
    bool bBye;
  } aCases[] = {
      {"RR then BYE", Concat({vRr, vBye}), true},
      {"BYE alone, no sources", RtcpHeader(203, 0), true},
      {"RR only", vRr, false},
      {"BYE cut short", Concat({vRr, vCutBye}), false},
      {"BYE after a header of another version", Concat({RtcpHeader(201, 7, 1), vBye}), false},
      {"fewer than four bytes", {0x81, 203, 0}, false},
      {"three bytes left after an RR", Concat({vRr, {0x81, 203, 0}}), false},
      {"empty", {}, false},
  };
  for (auto& stCase : aCases) {
    SCOPED_TRACE(stCase.pszName);
    // A new object for each row starts the call count at zero. It is reached through the context
    // pointer, since a lambda passed as a plain function pointer cannot capture.
    struct Seen {
      int nCalls = 0;
      std::string strText;
    } stSeen;
    CRtcpByeWatcher watcher;
    watcher.SetCallBack(
        [](void* pContext, const char* pszText) {
          Seen* p = static_cast<Seen*>(pContext);
          ++p->nCalls;
          p->strText = pszText;
        },
        &stSeen);
    // The walk reads only the bytes it is given.
    std::vector<uint8_t> vExact(stCase.vPacket);
    watcher.CheckPacket(vExact.empty() ? nullptr : vExact.data(), static_cast<uint32_t>(vExact.size()));
    // The count also catches a BYE that is reported more than once.
    EXPECT_EQ(stSeen.nCalls, stCase.bBye ? 1 : 0);
    if (stCase.bBye) {
      EXPECT_EQ(stSeen.strText, "RECV BYE RTCP PKG!");
    }
  }
}

}  // namespace
