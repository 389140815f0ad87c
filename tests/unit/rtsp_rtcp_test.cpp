// Reception statistics and the receiver report built from them: sequence
// cycles, loss, jitter, the server's sender reports and the report's bytes.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rtsp/CMediaSubsession.h"
#include "rtsp/rtp/CRtpPacket.h"
#include "rtsp/rtp/CRtspRtcp.h"
#include "rtsp/rtp/ReceiverStatistics.h"
#include "unit/rtsp_media_test_support.h"
#include "vqc.h"

using TQXINVQC::CRtpPacket;
using TQXINVQC::CRtspRtcp;
using TQXINVQC::ReceiverStatistics;

namespace {

const uint32_t kMediaSsrc = 0x11223344;
const int64_t kStartUs = 1000000;

struct Arrival {
  uint16_t uSeq;
  uint32_t uTimestamp;
  int64_t llArrivalUs;
};

// Packets 20 ms apart at 8000 Hz, each arriving on time.
std::vector<Arrival> OnTime(const std::vector<uint16_t>& vSeqs) {
  std::vector<Arrival> v;
  for (size_t i = 0; i < vSeqs.size(); ++i) {
    v.push_back({vSeqs[i], static_cast<uint32_t>(i * 160), kStartUs + static_cast<int64_t>(i) * 20000});
  }
  return v;
}

std::vector<uint16_t> Range(uint16_t uFirst, uint32_t uCount) {
  std::vector<uint16_t> v;
  for (uint32_t i = 0; i < uCount; ++i) v.push_back(static_cast<uint16_t>(uFirst + i));
  return v;
}

std::vector<uint16_t> Join(std::vector<uint16_t> vA, const std::vector<uint16_t>& vB) {
  vA.insert(vA.end(), vB.begin(), vB.end());
  return vA;
}

std::string RtpPacket(uint16_t uSeq, uint32_t uTimestamp, uint32_t uSsrc = kMediaSsrc) {
  uint8_t a[12] = {0x80, 96, static_cast<uint8_t>(uSeq >> 8), static_cast<uint8_t>(uSeq)};
  for (int i = 0; i < 4; ++i) {
    a[4 + i] = static_cast<uint8_t>(uTimestamp >> (24 - 8 * i));
    a[8 + i] = static_cast<uint8_t>(uSsrc >> (24 - 8 * i));
  }
  return std::string(reinterpret_cast<char*>(a), sizeof(a));
}

void PutWord(std::string* pstr, uint32_t uWord) {
  for (int i = 0; i < 4; ++i) *pstr += static_cast<char>(uWord >> (24 - 8 * i));
}

// A sender report of the media source with NTP time 0x0000AAAA:BBBB0000.
std::string SenderReport(uint32_t uSsrc = kMediaSsrc) {
  std::string str;
  PutWord(&str, 0x80C80006);
  PutWord(&str, uSsrc);
  PutWord(&str, 0x0000AAAA);
  PutWord(&str, 0xBBBB0000);
  for (int i = 0; i < 3; ++i) PutWord(&str, 0);
  return str;
}

std::string EmptyReceiverReport() {
  std::string str;
  PutWord(&str, 0x80C90001);
  PutWord(&str, 0x55555555);
  return str;
}

uint32_t WordAt(const uint8_t* p, uint32_t uPos) {
  return static_cast<uint32_t>(p[uPos]) << 24 | static_cast<uint32_t>(p[uPos + 1]) << 16 |
         static_cast<uint32_t>(p[uPos + 2]) << 8 | p[uPos + 3];
}

// The words of the built report.
std::vector<uint32_t> ReportWords(CRtspRtcp* pRtcp, int64_t llNowUs) {
  pRtcp->Reset();
  pRtcp->BuildRRAt(llNowUs);
  const uint8_t* pData = nullptr;
  uint32_t uLen = 0;
  EXPECT_EQ(0, pRtcp->GetData(&pData, &uLen));
  std::vector<uint32_t> v;
  for (uint32_t uPos = 0; uPos + 4 <= uLen; uPos += 4) v.push_back(WordAt(pData, uPos));
  return v;
}

struct StatisticsCase {
  const char* pszName;
  std::vector<Arrival> vArrivals;
  uint32_t uExtendedHighest;
  int32_t nCumulativeLost;
  uint8_t uFractionLost;
  uint32_t uJitter;
};

TEST(RtcpStatistics, ReportBlockFromArrivals) {
  const StatisticsCase aCases[] = {
      {"cycle counted once at the wrap", OnTime({65534, 65535, 0, 1}), 0x10001, 0, 0, 0},
      {"cycle count starts at 0", OnTime({7}), 7, 0, 0, 0},
      {"late packet counts as received", OnTime({1, 2, 4, 3, 5}), 5, 0, 0, 0},
      {"late packet from before the wrap", OnTime({65534, 0, 65535, 1}), 0x10001, 0, 0, 0},
      {"duplicate counts as received", OnTime({1, 2, 2, 3}), 3, -1, 0, 0},
      // The tracker holds 5..10 back until the hole at 4 is filled or its
      // window is full: lost in total, but no fraction yet.
      {"hole waits in the window", OnTime(Join(Range(1, 3), Range(5, 6))), 10, 1, 0, 0},
      // 128 packets behind the hole: 1 lost of 3 + 1 + 128 expected.
      {"full window counts the hole", OnTime(Join(Range(1, 3), Range(5, 128))), 132, 1, 256 / 132, 0},
      // 9 lost after 1, then 190 packets: 9 of 200 expected.
      {"fraction of the interval", OnTime(Join({1}, Range(11, 190))), 200, 9, 9 * 256 / 200, 0},
      // On time, one packet 10 ms late (80 units), then on time again:
      // D = 80 twice: 80/16 = 5, then 5 + 75/16.
      {"jitter of one late arrival",
       {{1, 0, kStartUs}, {2, 160, kStartUs + 20000}, {3, 320, kStartUs + 50000}, {4, 480, kStartUs + 60000}},
       4, 0, 0, 9},
      // Arrivals 30 ms apart for 20 ms of media: D = 80 four times, and
      // J = J + (80 - J) / 16 gives 5, 9.69, 14.08, 18.2.
      {"jitter of a steady drift",
       {{1, 0, kStartUs}, {2, 160, kStartUs + 30000}, {3, 320, kStartUs + 60000}, {4, 480, kStartUs + 90000},
        {5, 640, kStartUs + 120000}},
       5, 0, 0, 18},
  };
  for (const StatisticsCase& stCase : aCases) {
    SCOPED_TRACE(stCase.pszName);
    ReceiverStatistics stats;
    stats.SetClockRate(8000);
    for (const Arrival& stArrival : stCase.vArrivals) {
      CRtpPacket stPacket;
      std::string strPacket = RtpPacket(stArrival.uSeq, stArrival.uTimestamp);
      ASSERT_EQ(0, stPacket.Parse(reinterpret_cast<const uint8_t*>(strPacket.data()), 12));
      stats.NotePacketStat(stPacket, stArrival.llArrivalUs);
    }
    ReceiverStatistics::ReportBlock stBlock = stats.TakeReportBlock();
    EXPECT_EQ(kMediaSsrc, stBlock.uSsrc);
    EXPECT_EQ(stCase.uExtendedHighest, stBlock.uExtendedHighest);
    EXPECT_EQ(stCase.nCumulativeLost, stBlock.nCumulativeLost);
    EXPECT_EQ(stCase.uFractionLost, stBlock.uFractionLost);
    EXPECT_EQ(stCase.uJitter, stBlock.uJitter);
  }
}

struct IntervalCase {
  const char* pszName;
  std::vector<std::vector<uint16_t>> vIntervals;  // the packets of each report interval
  std::vector<uint8_t> vFractions;                // the fraction of each report
  int32_t nCumulativeLost;                        // of the last report
  uint32_t uExtendedHighest;                      // of the last report
};

TEST(RtcpStatistics, FractionCoversOnlyTheInterval) {
  const IntervalCase aCases[] = {
      // 9 lost of 200, then 100 without loss.
      {"loss counted in its own interval", {Join({1}, Range(11, 190)), Range(201, 100)}, {9 * 256 / 200, 0}, 9, 300},
      // 50 is lost; 51..100 wait behind the hole, so the first report finds
      // nothing counted yet. In the second, 128 waiting packets release the
      // hole (1 lost, 1 + 128 expected) and 179..300 follow in order (122):
      // 1 × 256 / 251, although nothing was lost in that interval.
      {"loss counted late is reported in the next interval",
       {Join(Range(1, 49), Range(51, 50)), Range(101, 200), Range(301, 100)},
       {0, 256 / (1 + 128 + 122), 0},
       1,
       400},
  };
  for (const IntervalCase& stCase : aCases) {
    SCOPED_TRACE(stCase.pszName);
    ReceiverStatistics stats;
    ReceiverStatistics::ReportBlock stBlock = {};
    for (size_t i = 0; i < stCase.vIntervals.size(); ++i) {
      for (uint16_t uSeq : stCase.vIntervals[i]) {
        CRtpPacket stPacket;
        std::string strPacket = RtpPacket(uSeq, 0);
        ASSERT_EQ(0, stPacket.Parse(reinterpret_cast<const uint8_t*>(strPacket.data()), 12));
        stats.NotePacketStat(stPacket, kStartUs);
      }
      stBlock = stats.TakeReportBlock();
      EXPECT_EQ(stCase.vFractions[i], stBlock.uFractionLost) << "report " << i + 1;
    }
    EXPECT_EQ(stCase.nCumulativeLost, stBlock.nCumulativeLost);
    EXPECT_EQ(stCase.uExtendedHighest, stBlock.uExtendedHighest);
  }
}

TEST(RtcpPacket, HeaderParse) {
  struct Case {
    const char* pszName;
    std::string strPacket;
    int32_t nResult;
  };
  std::string strCsrc = RtpPacket(5, 9);
  strCsrc[0] = static_cast<char>(0x82);  // two CSRCs, 8 bytes missing
  const Case aCases[] = {
      {"fixed header", RtpPacket(0x1234, 0xA0B0C0D0), 0},
      {"short", RtpPacket(1, 1).substr(0, 11), VQC_ERR_PROTOCOL},
      {"version 1", std::string("\x40") + RtpPacket(1, 1).substr(1), VQC_ERR_PROTOCOL},
      {"CSRCs cut", strCsrc, VQC_ERR_PROTOCOL},
      {"CSRCs whole", strCsrc + std::string(8, '\0'), 0},
  };
  for (const Case& stCase : aCases) {
    SCOPED_TRACE(stCase.pszName);
    CRtpPacket stPacket;
    EXPECT_EQ(stCase.nResult, stPacket.Parse(reinterpret_cast<const uint8_t*>(stCase.strPacket.data()),
                                             static_cast<uint32_t>(stCase.strPacket.size())));
  }
  CRtpPacket stPacket;
  std::string strPacket = RtpPacket(0x1234, 0xA0B0C0D0);
  strPacket[1] = static_cast<char>(0x80 | 97);
  ASSERT_EQ(0, stPacket.Parse(reinterpret_cast<const uint8_t*>(strPacket.data()), 12));
  EXPECT_EQ(1u, stPacket.m_uMarker);
  EXPECT_EQ(97, stPacket.m_uPayloadType);
  EXPECT_EQ(0x1234, stPacket.m_uSequenceNumber);
  EXPECT_EQ(0xA0B0C0D0u, stPacket.m_uTimestamp);
  EXPECT_EQ(kMediaSsrc, stPacket.m_uSsrc);
}

// The RTCP datagram, the parse result, and the LSR of the next report.
TEST(RtcpInput, SenderReportFromDatagram) {
  std::string strSr = SenderReport();
  std::string strLong = strSr;
  strLong[3] = 7;  // one word more than the datagram holds
  std::string strCut = strSr.substr(0, 8);
  strCut[3] = 1;  // a whole packet, too short for a sender report
  std::string strPadded = strSr;
  strPadded[0] = static_cast<char>(0xA0);
  std::string strBye = "\x81\xCB\x00\x01" + strSr.substr(4, 4);
  const struct {
    const char* pszName;
    std::string strDatagram;
    int32_t nResult;
    uint32_t uLsr;
  } aCases[] = {
      {"sender report", strSr, 0, 0xAAAABBBB},
      {"sender report after a receiver report", EmptyReceiverReport() + strSr, 0, 0xAAAABBBB},
      {"sender report of another source", SenderReport(0x99), 0, 0},
      {"receiver report only", EmptyReceiverReport(), 0, 0},
      {"garbage after the first packet", EmptyReceiverReport() + "\xff\x01", 0, 0},
      {"sender report cut after a receiver report", EmptyReceiverReport() + strSr.substr(0, 20), 0, 0},
      {"three bytes", strSr.substr(0, 3), VQC_ERR_PROTOCOL, 0},
      {"starts with a BYE", strBye + strSr, VQC_ERR_PROTOCOL, 0},
      {"length beyond the datagram", strLong, VQC_ERR_PROTOCOL, 0},
      {"padding bit", strPadded, VQC_ERR_PROTOCOL, 0},
      {"too short for a sender report", strCut, VQC_ERR_PARAM, 0},
  };
  for (const auto& stCase : aCases) {
    SCOPED_TRACE(stCase.pszName);
    CRtspRtcp rtcp;
    std::string strRtp = RtpPacket(1, 0);
    rtcp.NotePacket(reinterpret_cast<const uint8_t*>(strRtp.data()), 12, kStartUs);
    // An exact copy, so that a read past the end is caught.
    std::vector<uint8_t> vDatagram(stCase.strDatagram.begin(), stCase.strDatagram.end());
    EXPECT_EQ(stCase.nResult, rtcp.RtcpParserAt(vDatagram.data(), static_cast<uint32_t>(vDatagram.size()), kStartUs));
    std::vector<uint32_t> vWords = ReportWords(&rtcp, kStartUs + 1500000);
    ASSERT_GE(vWords.size(), 8u);
    EXPECT_EQ(stCase.uLsr, vWords[6]);
    EXPECT_EQ(stCase.uLsr ? 0x00018000u : 0u, vWords[7]);  // 1.5 s in 1/65536 s
  }
}

TEST(RtcpReport, CompoundOfReceiverReportAndCname) {
  CRtspRtcp rtcp;
  std::vector<uint32_t> vEmpty = ReportWords(&rtcp, kStartUs);
  // Before any RTP: no report block.
  ASSERT_GE(vEmpty.size(), 2u);
  EXPECT_EQ(0x80C90001u, vEmpty[0]);
  EXPECT_EQ(rtcp.GetSsrc(), vEmpty[1]);

  for (uint16_t uSeq : {10, 11, 13}) {
    std::string strRtp = RtpPacket(uSeq, 0);
    rtcp.NotePacket(reinterpret_cast<const uint8_t*>(strRtp.data()), 12, kStartUs);
  }
  rtcp.Reset();
  rtcp.BuildRRAt(kStartUs);
  const uint8_t* pData = nullptr;
  uint32_t uLen = 0;
  ASSERT_EQ(0, rtcp.GetData(&pData, &uLen));
  ASSERT_GE(uLen, 32u + 12u);
  EXPECT_EQ(0x81C90007u, WordAt(pData, 0));
  EXPECT_EQ(rtcp.GetSsrc(), WordAt(pData, 4));
  EXPECT_EQ(kMediaSsrc, WordAt(pData, 8));
  EXPECT_EQ(1u, WordAt(pData, 12) & 0xFFFFFF);
  EXPECT_EQ(13u, WordAt(pData, 16));
  // SDES: one chunk of our SSRC with the CNAME, ended by zeros to a word.
  uint32_t uSdes = WordAt(pData, 32);
  EXPECT_EQ(0x81CA0000u, uSdes & 0xFFFF0000u);
  EXPECT_EQ(uLen, 32 + 4 + 4 * (uSdes & 0xFFFF));
  EXPECT_EQ(0u, uLen % 4);
  EXPECT_EQ(rtcp.GetSsrc(), WordAt(pData, 36));
  EXPECT_EQ(1, pData[40]);
  size_t nCname = strlen(CRtspRtcp::GetCname());
  ASSERT_GT(nCname, 0u);
  EXPECT_EQ(nCname, pData[41]);
  EXPECT_EQ(0, memcmp(pData + 42, CRtspRtcp::GetCname(), nCname));
  for (uint32_t uPos = 42 + static_cast<uint32_t>(nCname); uPos < uLen; ++uPos) EXPECT_EQ(0, pData[uPos]);
  EXPECT_LT(42 + nCname, uLen);

  // Each subsession has its own SSRC.
  CRtspRtcp other;
  EXPECT_NE(rtcp.GetSsrc(), other.GetSsrc());
}

// A subsession's report: its jitter counts in the rtpmap's clock rate, and an
// SRTP section gives no plain-text report.
TEST(RtcpSubsession, ClockRateFromTheSdpAndNoReportForSrtp) {
  mediatest::MediaHandle handle;
  handle.SetReceiverReports(true);
  mediatest::MediaSessionFixture session(
      &handle,
      "v=0\r\nm=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
      "m=video 0 RTP/SAVP 96\r\na=rtpmap:96 H264/90000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\r\n");
  CMediaSubsession* pAudio = session.Subsession(0);
  CMediaSubsession* pSrtp = session.Subsession(1);
  ASSERT_NE(pAudio, nullptr);
  ASSERT_NE(pSrtp, nullptr);
  // 100 ms of media 100 ms apart (D about 0), then 1 s of media at once
  // (D = 8000 units at 8000 Hz, 90000 at 90000 Hz): the jitter becomes
  // about 8000 / 16.
  auto feed = [](CMediaSubsession* pSub, uint16_t uSeq, uint32_t uTimestamp) {
    std::string strPacket = RtpPacket(uSeq, uTimestamp);
    pSub->OutRTPData(reinterpret_cast<uint8_t*>(&strPacket[0]), static_cast<uint32_t>(strPacket.size()));
  };
  feed(pAudio, 1, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  feed(pAudio, 2, 800);
  feed(pAudio, 3, 800 + 8000);
  const uint8_t* pData = nullptr;
  uint32_t uLen = 0;
  ASSERT_EQ(0, pAudio->BuildRtcpRR(&pData, &uLen));
  ASSERT_GE(uLen, 32u);
  EXPECT_NEAR(500.0, static_cast<double>(WordAt(pData, 20)), 40.0);
  EXPECT_EQ(3u, WordAt(pData, 16));

  feed(pSrtp, 1, 0);
  EXPECT_NE(0, pSrtp->BuildRtcpRR(&pData, &uLen));
}

// Sender reports arrive on the RTCP thread while RTP packets are noted and
// reports built on another.
TEST(RtcpConcurrency, SenderReportsWhileReportsAreBuilt) {
  CRtspRtcp rtcp;
  std::string strSr = SenderReport();
  std::thread rtcpThread([&] {
    for (int i = 0; i < 2000; ++i) {
      rtcp.RtcpParser(reinterpret_cast<const uint8_t*>(strSr.data()), static_cast<uint32_t>(strSr.size()));
    }
  });
  uint32_t uLastLsr = 0;
  for (uint16_t uSeq = 0; uSeq < 2000; ++uSeq) {
    std::string strRtp = RtpPacket(uSeq, uSeq * 160u);
    rtcp.NotePacket(reinterpret_cast<const uint8_t*>(strRtp.data()), 12, kStartUs + uSeq * 20000);
    uLastLsr = ReportWords(&rtcp, kStartUs + uSeq * 20000)[6];
  }
  rtcpThread.join();
  EXPECT_EQ(0xAAAABBBBu, ReportWords(&rtcp, kStartUs)[6]);
  EXPECT_TRUE(uLastLsr == 0 || uLastLsr == 0xAAAABBBBu);
}

}  // namespace
