// SDP texts into media sessions: real descriptions from the GStreamer RTSP
// server and from ffmpeg, and hand-made ones for the forms and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/ReportCodes.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/CMediaSubsessionIterator.h"
#include "rtsp/sdp/SdpLine.h"
#include "unit/core_test_support.h"
#include "unit/rtsp_sdp_fixtures.h"
#include "vqc.h"

namespace {

// Builds media sessions from SDP texts through CMediaSession::CreateNew and checks the
// subsessions, the session values and the error codes reported to the host. The bulk is a table: a
// row of Cases() names either the expected subsessions in text order or the one report code that
// goes with a null session. SdpHandle provides the stream from which CreateNew gets the pull type
// and the reporter, and its recorder collects the codes. Tests with their own texts follow for
// play ranges, saved text, the section cap and null input, and the last one checks the SdpLine
// helpers directly.
struct Expected {
  const char* pszMedium;
  const char* pszCodec;
  uint32_t uFrequency;
  uint32_t uChannels;
  uint32_t uPayload;
  const char* pszControl;  // null: none
  const char* pszProtocol;
  const char* pszCryptoKey;  // null: none
};

struct SdpCase {
  const char* pszName;
  std::string strSdp;
  // 1 keeps video sections, 2 keeps audio sections, and kPullEveryMedium keeps the other media as
  // well, such as application and text.
  uint32_t uPullType;
  uint32_t uReport;  // 0: the text is accepted
  // Not read when uReport is set. Empty with uReport 0 means that a session is expected, but one
  // without subsessions.
  std::vector<Expected> vSubsessions;
};

// Ends each line with CRLF, the last one too. A row that tests other line breaks writes its text
// out instead of calling this.
std::string Sdp(const std::vector<std::string>& vLines) {
  std::string str;
  for (const std::string& strLine : vLines) str += strLine + "\r\n";
  return str;
}

// Session-level lines without a media line, so "a=" lines placed directly after them belong to the
// session and not to a section.
const std::vector<std::string> kHead = {"v=0", "o=- 0 0 IN IP4 127.0.0.1", "s=x", "t=0 0"};

std::string WithHead(const std::vector<std::string>& vLines) {
  std::vector<std::string> vAll = kHead;
  vAll.insert(vAll.end(), vLines.begin(), vLines.end());
  return Sdp(vAll);
}

// The whole table is built before the first row runs, and the fixtures are read while it is built.
// A missing fixture therefore fails outside any row's trace, and the path in ReadFixture's message
// is what identifies it.
std::vector<SdpCase> Cases() {
  // With this pull type no section is left out because of its medium, so a section absent from a
  // row's expected list was dropped for another reason, such as a bad media line.
  const uint32_t kAll = CMediaSession::kPullEveryMedium;
  // Two kinds of bad line are kept apart in these rows. A media line with a wrong value, such as
  // payload type 128, costs only its own section, and the next good section is still taken. A line
  // without a small letter and '=' at its start, such as "bad", refuses the whole text, even
  // inside a section that is skipped or filtered out. An rtpmap without a rate still gives one:
  // 90000 for H264 and MPA, 8000 for OPUS, 44100 for L16 and 1000 for T140.
  return {
      // ---- captured from real servers ----
      {"gst_h264_pcma", sdptest::ReadFixture("gst_h264_pcma.sdp"), kAll, 0,
       {{"video", "H264", 90000, 1, 96, "stream=0", "RTP", nullptr},
        {"audio", "PCMA", 8000, 1, 8, "stream=1", "RTP", nullptr}}},
      {"gst_h265_aac", sdptest::ReadFixture("gst_h265_aac.sdp"), kAll, 0,
       {{"video", "H265", 90000, 1, 96, "stream=0", "RTP", nullptr},
        {"audio", "MPEG4-GENERIC", 44100, 1, 97, "stream=1", "RTP", nullptr}}},
      {"gst_mjpeg_pcmu", sdptest::ReadFixture("gst_mjpeg_pcmu.sdp"), kAll, 0,
       {{"video", "JPEG", 90000, 1, 26, "stream=0", "RTP", nullptr},
        {"audio", "PCMU", 8000, 1, 0, "stream=1", "RTP", nullptr}}},
      {"gst_l16_stereo", sdptest::ReadFixture("gst_l16_stereo.sdp"), kAll, 0,
       {{"audio", "L16", 44100, 2, 96, "stream=0", "RTP", nullptr}}},
      {"gst_vod_h264_aac", sdptest::ReadFixture("gst_vod_h264_aac.sdp"), kAll, 0,
       {{"video", "H264", 90000, 1, 96, "stream=0", "RTP", nullptr},
        {"audio", "MPEG4-GENERIC", 44100, 1, 97, "stream=1", "RTP", nullptr}}},
      // ffmpeg gives no rtpmap line for the static audio type 8: the table does.
      {"ffmpeg_h264_pcma", sdptest::ReadFixture("ffmpeg_h264_pcma.sdp"), kAll, 0,
       {{"video", "H264", 90000, 1, 96, nullptr, "RTP", nullptr},
        {"audio", "PCMA", 8000, 1, 8, nullptr, "RTP", nullptr}}},
      {"ffmpeg_h265_aac", sdptest::ReadFixture("ffmpeg_h265_aac.sdp"), kAll, 0,
       {{"video", "H265", 90000, 1, 96, nullptr, "RTP", nullptr},
        {"audio", "MPEG4-GENERIC", 44100, 1, 97, nullptr, "RTP", nullptr}}},
      {"ffmpeg_pcmu", sdptest::ReadFixture("ffmpeg_pcmu.sdp"), kAll, 0,
       {{"audio", "PCMU", 8000, 1, 0, nullptr, "RTP", nullptr}}},
      // A crypto line in an RTP/AVP section is not read.
      {"ffmpeg_h264_crypto", sdptest::ReadFixture("ffmpeg_h264_crypto.sdp"), kAll, 0,
       {{"video", "H264", 90000, 1, 96, nullptr, "RTP", nullptr}}},

      // ---- hand-made forms ----
      {"no media line", WithHead({"a=control:*"}), kAll, 0, {}},
      {"rtpmap name upper-cased, other payload types ignored",
       WithHead({"m=video 0 RTP/AVP 96", "a=rtpmap:97 H265/90000", "a=rtpmap:96 h264/90000"}), kAll, 0,
       {{"video", "H264", 90000, 1, 96, nullptr, "RTP", nullptr}}},
      {"clock rate guessed",
       WithHead({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264", "m=audio 0 RTP/AVP 97", "a=rtpmap:97 OPUS",
                 "m=audio 0 RTP/AVP 98", "a=rtpmap:98 L16", "m=audio 0 RTP/AVP 99", "a=rtpmap:99 MPA",
                 "m=text 0 RTP/AVP 100", "a=rtpmap:100 T140"}),
       kAll, 0,
       {{"video", "H264", 90000, 1, 96, nullptr, "RTP", nullptr},
        {"audio", "OPUS", 8000, 1, 97, nullptr, "RTP", nullptr},
        {"audio", "L16", 44100, 1, 98, nullptr, "RTP", nullptr},
        {"audio", "MPA", 90000, 1, 99, nullptr, "RTP", nullptr},
        {"text", "T140", 1000, 1, 100, nullptr, "RTP", nullptr}}},
      {"transports and port counts",
       WithHead({"m=video 5000/2 RTP/AVP 26", "m=audio 0 UDP 0", "m=audio 0 udp 8", "m=audio 0 RAW/RAW/UDP 3",
                 "m=video 0/2 RTP/SAVP 34"}),
       kAll, 0,
       {{"video", "JPEG", 90000, 1, 26, nullptr, "RTP", nullptr},
        {"audio", "PCMU", 8000, 1, 0, nullptr, "UDP", nullptr},
        {"audio", "PCMA", 8000, 1, 8, nullptr, "UDP", nullptr},
        {"audio", "GSM", 8000, 1, 3, nullptr, "UDP", nullptr},
        {"video", "H263", 90000, 1, 34, nullptr, "SRTP", nullptr}}},
      // The key ends at ';' or a blank; a later crypto line replaces it.
      {"SRTP section reads its key",
       WithHead({"m=video 0 RTP/SAVP 96", "a=rtpmap:96 H264/90000",
                 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:OLDKEY", "a=crypto:2 AES_CM_128_HMAC_SHA1_80 "
                 "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32;KDR=0 x"}),
       kAll, 0,
       {{"video", "H264", 90000, 1, 96, nullptr, "SRTP", "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32"}}},
      // A crypto suite over 127 characters makes the line no crypto line.
      {"overlong crypto suite",
       WithHead({"m=video 0 RTP/SAVP 26", "a=crypto:1 " + std::string(128, 'S') + " inline:KEY"}), kAll, 0,
       {{"video", "JPEG", 90000, 1, 26, nullptr, "SRTP", nullptr}}},
      // Sections with a bad media line are skipped with their lines.
      {"bad media lines skipped",
       WithHead({"m=video 0 RTP/AVP 128", "a=rtpmap:128 H264/90000", "m=video 0 RTP/AVPF 96", "a=control:x",
                 "m=video 70000 RTP/AVP 96", "m=audio 0 RTP/AVP 0", "a=control:trackID=2"}),
       kAll, 0, {{"audio", "PCMU", 8000, 1, 0, "trackID=2", "RTP", nullptr}}},
      // A negative number would wrap through "%u": the line is refused.
      {"negative numbers in media lines",
       WithHead({"m=video -5 RTP/AVP 26", "m=video 5000/-2 RTP/AVP 26", "m=audio 0 RTP/AVP -8",
                 "m=x-audio 0 RTP/AVP 0"}),
       kAll, 0, {{"x-audio", "PCMU", 8000, 1, 0, nullptr, "RTP", nullptr}}},
      {"negative rtpmap numbers",
       WithHead({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=rtpmap:96 H264/-90000",
                 "a=rtpmap:96 H264/\v-90000", "m=audio 0 RTP/AVP 97", "a=rtpmap:97 MP4A-LATM/44100/2",
                 "a=rtpmap:97 L16/44100/-2", "a=rtpmap:97 L16/ -44100"}),
       kAll, 0,
       {{"video", "H264", 90000, 1, 96, nullptr, "RTP", nullptr},
        {"audio", "MP4A-LATM", 44100, 2, 97, nullptr, "RTP", nullptr}}},
      {"pull type 1 takes video only", WithHead({"m=video 0 RTP/AVP 26", "m=audio 0 RTP/AVP 0",
                                                 "m=application 0 RTP/AVP 26"}),
       1, 0, {{"video", "JPEG", 90000, 1, 26, nullptr, "RTP", nullptr}}},
      {"pull type 2 takes audio only", WithHead({"m=video 0 RTP/AVP 26", "m=audio 0 RTP/AVP 0"}), 2, 0,
       {{"audio", "PCMU", 8000, 1, 0, nullptr, "RTP", nullptr}}},
      {"pull type 255 keeps an application section", WithHead({"m=application 0 RTP/AVP 96",
                                                                 "a=rtpmap:96 vnd.onvif.metadata/90000"}),
       kAll, 0, {{"application", "VND.ONVIF.METADATA", 90000, 1, 96, nullptr, "RTP", nullptr}}},
      {"runs of line breaks count as one", "v=0\r\n\r\n\n\r\nm=audio 0 RTP/AVP 8\n\n\na=control:a\r\r", kAll, 0,
       {{"audio", "PCMA", 8000, 1, 8, "a", "RTP", nullptr}}},
      {"long lines are validated, not scanned",
       WithHead({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=fmtp:96 " + std::string(5000, 'f'),
                 "m=" + std::string(3000, 'v') + " 0 RTP/AVP 0"}),
       kAll, 0, {{"video", "H264", 90000, 1, 96, nullptr, "RTP", nullptr}}},

      // ---- refusals ----
      {"capital type letter", WithHead({"m=audio 0 RTP/AVP 0", "A=control:x"}), kAll, kReportRtspSdpInvalidLine, {}},
      {"no '=' after the type", WithHead({"s:x", "m=audio 0 RTP/AVP 0"}), kAll, kReportRtspSdpInvalidLine, {}},
      {"invalid line in a skipped section", WithHead({"m=video 0 RTP/AVP 200", "bad", "m=audio 0 RTP/AVP 0"}),
       kAll, kReportRtspSdpInvalidLine, {}},
      {"invalid line in a filtered section", WithHead({"m=audio 0 RTP/AVP 0", "x", "m=video 0 RTP/AVP 26"}), 1,
       kReportRtspSdpInvalidLine, {}},
      {"empty text", "", kAll, kReportRtspSdpInvalidLine, {}},
      {"static payload type 13 unknown", WithHead({"m=video 0 RTP/AVP 26", "m=audio 0 RTP/AVP 13"}), kAll,
       kReportRtspSdpUnknownPayload, {}},
      {"dynamic type without its rtpmap", WithHead({"m=video 0 RTP/AVP 96", "a=rtpmap:97 H264/90000"}), kAll,
       kReportRtspSdpUnknownPayload, {}},
      {"rtpmap with a negative clock rate", WithHead({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/-90000"}), kAll,
       kReportRtspSdpUnknownPayload, {}},
  };
}

// A handle whose stream record carries the pull type and the error reporter.
class SdpHandle {
 public:
  SdpHandle() {
    coretest::UseFakeModules();
    // The checks here are EXPECTs because gtest's ASSERT macros return from the function and do
    // not compile in a constructor.
    m_iId = VQC_Create("rtsp://127.0.0.1:8554/x", VQC_PROTOCOL_RTSP);
    EXPECT_GE(m_iId, 0);
    // The handle is given the address of m_host, so an SdpHandle must stay where it was built: a
    // copy or a move would leave the callback with the old recorder.
    EXPECT_EQ(VQC_SetErrorCodeCallBack(m_iId, 0, &coretest::HostRecorder::OnError, &m_host), 0);
    m_pStream = coretest::Stream(m_iId);
  }
  // The destructor's body runs before the members are destroyed, so m_host still exists if a
  // report arrives while the handle is being destroyed.
  ~SdpHandle() { VQC_Destroy(m_iId); }

  // Parses as a new host call would: the reporter lets one report through.
  CMediaSession* Parse(const std::string& strSdp, uint32_t uPullType) {
    // CreateNew has no parameter for the pull type and gets it through the stream, so it must be
    // set before the text is parsed.
    EXPECT_EQ(VQC_SetPullStreamType(m_iId, uPullType), 0);
    // Needed before each parse, because some tests parse several texts with one handle, and a
    // report from an earlier text would otherwise use up the allowance.
    ErrorCodeReporter::Reset(m_pStream->GetReporter(), 0);
    // The caller owns the session and gives it back through CMediaSession::Destroy. A refused text
    // gives null, which leaves nothing to destroy.
    return CMediaSession::CreateNew(strSdp.c_str(), m_pStream, nullptr);
  }

  int32_t m_iId = -1;
  // Looked up by the handle's id and not deleted here; it is for use only until VQC_Destroy.
  VQStream* m_pStream = nullptr;
  // Nothing in this class clears the recorded codes, so a test that parses more than once reads
  // the codes of all its parses together.
  coretest::HostRecorder m_host;
};

// gtest builds a new fixture object for each TEST_F, so every such test starts with its own handle
// and recorder.
class SdpSessionTest : public ::testing::Test {
 protected:
  CMediaSession* Parse(const std::string& strSdp, uint32_t uPullType) { return m_handle.Parse(strSdp, uPullType); }

  SdpHandle m_handle;
};

// A null expectation means the getter must return null; an empty string would fail. This keeps "no
// control line" apart from "a control line with no value".
void ExpectText(const char* pszActual, const char* pszExpected) {
  if (!pszExpected) {
    EXPECT_EQ(pszActual, nullptr);
  } else {
    // Guards the string comparison below. The ASSERT leaves only this helper, so the calling test
    // goes on with its next check.
    ASSERT_NE(pszActual, nullptr);
    EXPECT_STREQ(pszActual, pszExpected);
  }
}

TEST(SdpSessionTableTest, SectionsCodecsAndRefusals) {
  for (const SdpCase& stCase : Cases()) {
    SCOPED_TRACE(stCase.pszName);
    // A new handle for each row keeps the codes of one refusal out of the next row's list.
    SdpHandle handle;
    CMediaSession* pSession = handle.Parse(stCase.strSdp, stCase.uPullType);
    std::vector<uint32_t> vCodes = handle.m_host.Codes();
    if (stCase.uReport != 0) {
      EXPECT_EQ(pSession, nullptr);
      // A refusal gives exactly one code, and the size is checked before vCodes[0] is read.
      ASSERT_EQ(vCodes.size(), 1u);
      EXPECT_EQ(vCodes[0], stCase.uReport);
      continue;
    }
    ASSERT_NE(pSession, nullptr);
    EXPECT_TRUE(vCodes.empty());
    EXPECT_EQ(pSession->GetSubsessionCount(), stCase.vSubsessions.size());
    // False for no subsessions as well as for two or more; the "no media line" row covers the
    // first case.
    EXPECT_EQ(pSession->HasOneSubsession(), stCase.vSubsessions.size() == 1);
    // Walks the subsessions in the order of their media lines, which is the order the rows list
    // them in.
    CMediaSubsessionIterator iter(*pSession);
    for (const Expected& stWant : stCase.vSubsessions) {
      CMediaSubsession* pSub = iter.Next();
      ASSERT_NE(pSub, nullptr);
      SCOPED_TRACE(stWant.pszMedium);
      ExpectText(pSub->GetMediumName(), stWant.pszMedium);
      ExpectText(pSub->GetCodecName(), stWant.pszCodec);
      EXPECT_EQ(pSub->GetRtpTimestampFrequency(), stWant.uFrequency);
      EXPECT_EQ(pSub->GetNumChannels(), stWant.uChannels);
      EXPECT_EQ(pSub->GetPayloadFormat(), stWant.uPayload);
      ExpectText(pSub->GetControlPath(), stWant.pszControl);
      ExpectText(pSub->GetProtocolName(), stWant.pszProtocol);
      ExpectText(pSub->GetCryptoKey(), stWant.pszCryptoKey);
      // Compared as std::string because == on two char pointers would compare addresses.
      EXPECT_EQ(pSub->IsSrtp(), std::string(stWant.pszProtocol) == "SRTP");
    }
    // The iterator must be used up here. For a row without subsessions this is the first call to
    // Next.
    EXPECT_EQ(iter.Next(), nullptr);
    // Comes before the handle goes out of scope at the end of the round, so the session is gone
    // before the stream it was created with.
    CMediaSession::Destroy(pSession);
  }
}

TEST_F(SdpSessionTest, SessionAttributesRangesAndSavedText) {
  std::string strSdp = WithHead({"a=control:rtsp://127.0.0.1/x/", "a=type:broadcast", "a=range:npt=0-60",
                                 "m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=range:npt=0-30",
                                 "a=range:npt=5-20", "m=audio 7000 RTP/AVP 0", "a=range:npt=0-90"});
  CMediaSession* pSession = Parse(strSdp, CMediaSession::kPullEveryMedium);
  ASSERT_NE(pSession, nullptr);
  ExpectText(pSession->GetControlUrl(), "rtsp://127.0.0.1/x/");
  ExpectText(pSession->GetMediaType(), "broadcast");
  // The session's times span its own range and those of its sections. The starts seen are 0, 0, 5
  // and 0 and the largest stays; the ends are 60, 30, 20 and 90, so the audio section's 90
  // replaces the session's own 60.
  EXPECT_EQ(pSession->GetPlayStartTime(), 5.0);
  EXPECT_EQ(pSession->GetPlayEndTime(), 90.0);
  CMediaSubsession* pVideo = pSession->GetFirstSubsession();
  // Of the ends 30 and 20 the larger stays; the start is raised to 5.
  EXPECT_EQ(pVideo->GetPlayStartTime(), 5.0);
  EXPECT_EQ(pVideo->GetPlayEndTime(), 30.0);
  // Taken from the port of the media line: 0 for video here, 7000 for audio below.
  EXPECT_EQ(pVideo->GetClientPort(), 0);
  // The saved text runs from the section's own media line to just before the next one, with its
  // line breaks. Session lines are not part of it.
  ExpectText(pVideo->GetSdpLines(),
             "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=range:npt=0-30\r\na=range:npt=5-20\r\n");
  CMediaSubsession* pAudio = pVideo->GetNext();
  EXPECT_EQ(pAudio->GetClientPort(), 7000);
  ExpectText(pAudio->GetSdpLines(), "m=audio 7000 RTP/AVP 0\r\na=range:npt=0-90\r\n");
  // The index starts at 0, so 1 is the same object GetNext gave, and 2, one past the end, gives
  // null.
  EXPECT_EQ(pSession->GetSubsession(1), pAudio);
  EXPECT_EQ(pSession->GetSubsession(2), nullptr);
  CMediaSession::Destroy(pSession);
}

TEST_F(SdpSessionTest, RangesWithoutBothNumbersAreNotRead) {
  // GStreamer announces "npt=0-" and "npt=now-3".
  for (const char* pszFixture : {"gst_h264_pcma.sdp", "gst_vod_h264_aac.sdp"}) {
    CMediaSession* pSession = Parse(sdptest::ReadFixture(pszFixture), CMediaSession::kPullEveryMedium);
    ASSERT_NE(pSession, nullptr);
    // 0 and -1 are the values of a session for which no range was read, so an end of -1 means that
    // the end is not known. "npt=0-" lacks its end number and "npt=now-3" its start number, and
    // neither changes them.
    EXPECT_EQ(pSession->GetPlayStartTime(), 0.0);
    EXPECT_EQ(pSession->GetPlayEndTime(), -1.0);
    CMediaSession::Destroy(pSession);
  }
}

// Without its own control URL a section's SETUP would name the aggregate.
TEST_F(SdpSessionTest, SectionWithAControlLineTooLongToReadIsRefused) {
  // The length alone does not refuse a section: the table's 5000-character fmtp line leaves its
  // section in place. A control line of 3000 characters costs the section, because its value is
  // needed and cannot be read.
  std::string strSdp = WithHead({"m=video 0 RTP/AVP 26", "a=control:" + std::string(3000, 'c'),
                                 "m=audio 0 RTP/AVP 0", "a=control:trackID=2"});
  CMediaSession* pSession = Parse(strSdp, CMediaSession::kPullEveryMedium);
  ASSERT_NE(pSession, nullptr);
  ASSERT_EQ(pSession->GetSubsessionCount(), 1u);
  ExpectText(pSession->GetFirstSubsession()->GetMediumName(), "audio");
  ExpectText(pSession->GetFirstSubsession()->GetControlPath(), "trackID=2");
  // A code together with a session: here the report tells of one lost section, while in the table
  // a code means that the whole text was refused.
  EXPECT_EQ(m_handle.m_host.Codes(), std::vector<uint32_t>{kReportRtspSdpInvalidLine});
  CMediaSession::Destroy(pSession);
}

TEST_F(SdpSessionTest, SessionTakesAtMostTheCappedNumberOfSections) {
  // Exactly the cap, one more, and far more. All three must give kMaxSubsessions, so raising that
  // constant above 500 needs a larger last count.
  for (uint32_t uSections : {CMediaSession::kMaxSubsessions, CMediaSession::kMaxSubsessions + 1, 500u}) {
    SCOPED_TRACE(uSections);
    std::vector<std::string> vLines;
    for (uint32_t i = 0; i < uSections; ++i) {
      vLines.push_back("m=video 0 RTP/AVP 26");
      // Numbered controls show which sections are kept: the first subsession must still be
      // "track0", so the surplus is cut from the end of the text.
      vLines.push_back("a=control:track" + std::to_string(i));
    }
    CMediaSession* pSession = Parse(WithHead(vLines), CMediaSession::kPullEveryMedium);
    ASSERT_NE(pSession, nullptr);
    EXPECT_EQ(pSession->GetSubsessionCount(), CMediaSession::kMaxSubsessions);
    ExpectText(pSession->GetFirstSubsession()->GetControlPath(), "track0");
    // Sections over the cap are dropped without a report, unlike a section refused for its control
    // line.
    EXPECT_TRUE(m_handle.m_host.Codes().empty());
    CMediaSession::Destroy(pSession);
  }
}

TEST_F(SdpSessionTest, NullTextIsRefusedWithoutReport) {
  // Calls CreateNew directly, because Parse takes a std::string, which must not be built from
  // null. Empty text is a different case: the table expects kReportRtspSdpInvalidLine for it.
  EXPECT_EQ(CMediaSession::CreateNew(nullptr, m_handle.m_pStream, nullptr), nullptr);
  EXPECT_TRUE(m_handle.m_host.Codes().empty());
}

TEST(SdpLineTest, NextLineAndValidity) {
  const char* pszText = "v=0\r\n\r\na=x\n";
  const char* pszSecond = SdpLine::Next(pszText);
  ASSERT_NE(pszSecond, nullptr);
  // Three characters of "v=0" and four of line breaks make 7: the empty line between is skipped
  // and not returned as a line.
  EXPECT_EQ(pszSecond, pszText + 7);
  // The line break at the end of the text starts no further line, so a loop over Next ends on
  // null.
  EXPECT_EQ(SdpLine::Next(pszSecond), nullptr);
  // A line with nothing before its break is valid, while the empty string below is not, which is
  // why an empty text is refused.
  EXPECT_TRUE(SdpLine::IsValid("\r\n"));
  EXPECT_TRUE(SdpLine::IsValid("z="));
  EXPECT_FALSE(SdpLine::IsValid("v"));
  EXPECT_FALSE(SdpLine::IsValid(""));
  // Just large enough for "a=b" and its terminator. "a=bc" would need five bytes, and Copy then
  // returns false rather than pass off a shortened line as whole.
  char szBuf[4];
  EXPECT_TRUE(SdpLine::Copy("a=b\r\nc=d", szBuf, sizeof(szBuf)));
  EXPECT_STREQ(szBuf, "a=b");
  EXPECT_FALSE(SdpLine::Copy("a=bc\r\n", szBuf, sizeof(szBuf)));
}

}  // namespace
