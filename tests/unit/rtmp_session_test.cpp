// The RTMP session's receive path driven with byte buffers, without a
// socket: handshake, the command state machine of pull and push, control
// messages, delivery to the host, pause/resume/seek and the end of play.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/ReportCodes.h"
#include "rtmp/DataBuffer.h"
#include "rtmp/RTMPSession.h"
#include "rtmp/RTMPStream.h"
#include "rtmp/RtmpChunkReader.h"
#include "rtmp/RtmpChunkWriter.h"
#include "rtmp/RtmpReceiveResult.h"
#include "rtmp/amf/AmfEncoder.h"
#include "vqc.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Host {
  std::vector<std::pair<uint32_t, Bytes>> data;
  std::vector<std::pair<uint32_t, std::string>> messages;
  std::vector<uint32_t> codes;

  static void OnData(int32_t, uint32_t uType, uint8_t* p, uint32_t uLen, void* pUser) {
    static_cast<Host*>(pUser)->data.push_back({uType, Bytes(p, p + uLen)});
  }
  static void OnMessage(int32_t, uint32_t uType, void* p, uint32_t uLen, void* pUser) {
    static_cast<Host*>(pUser)->messages.push_back({uType, std::string(static_cast<char*>(p), uLen)});
  }
  static void OnError(VQC_ERROR_INFO* pInfo, void* pUser) { static_cast<Host*>(pUser)->codes.push_back(pInfo->uCode); }
};

AmfValue Str(const char* psz) {
  AmfValue v{};
  v.uType = kAmfString;
  v.pString = psz;
  v.uLength = static_cast<uint32_t>(strlen(psz));
  return v;
}
AmfValue Num(double d) {
  AmfValue v{};
  v.uType = kAmfNumber;
  v.dNumber = d;
  return v;
}
AmfValue Nil() {
  AmfValue v{};
  v.uType = kAmfNull;
  return v;
}

// An AMF0 message of a name, a number, null and an object of string or number properties.
Bytes Command(const char* pszName, std::vector<std::pair<const char*, AmfValue>> props) {
  std::vector<AmfProperty> list;
  for (auto& p : props) list.push_back({p.first, static_cast<uint32_t>(strlen(p.first)), p.second});
  // Takes the list's address only once the list is complete, since a later push_back could move
  // it. The value points to object and object to the list, so both must live until Encode has run.
  AmfObject object{static_cast<int32_t>(list.size()), list.data()};
  AmfValue obj{};
  obj.uType = kAmfObject;
  obj.pObject = &object;
  const AmfValue values[] = {Str(pszName), Num(0), Nil(), obj};
  Bytes out(4096);
  // Without properties the object is left out altogether instead of being sent empty, which gives
  // a bare answer of name, number and null.
  const int32_t n = AmfEncoder::Encode(out.data(), 4096, values, props.empty() ? 3 : 4);
  // A failed encode becomes an empty payload; a negative count passed to resize would turn into a
  // huge size.
  out.resize(n > 0 ? n : 0);
  return out;
}

Bytes Status(const char* pszCode, const char* pszLevel = "status") {
  return Command("onStatus", {{"level", Str(pszLevel)}, {"code", Str(pszCode)}});
}

// Wraps a payload as one message on message stream 1 and cuts it with the project's own chunk
// writer. uChunkSize has to agree with the size the receiver currently assumes, or a longer
// message is split in the wrong places.
Bytes Chunks(uint32_t nCsId, uint8_t uType, const Bytes& payload, uint32_t uTime = 0, uint32_t uChunkSize = 128) {
  DataBuffer out;
  out.Init(1 << 20);
  RtmpChunkHeader h;
  h.nCsId = nCsId;
  h.nMsgTypeId = uType;
  h.nMsId = 1;
  h.nPayloadLen = static_cast<int32_t>(payload.size());
  h.nTimeStamp = uTime;
  // data() of an empty vector may be null, so an empty payload passes the address of a dummy byte
  // with length 0.
  const uint8_t uDummy = 0;
  EXPECT_EQ(0, RtmpChunkWriter::MsgToChunk(payload.empty() ? &uDummy : payload.data(), h, uChunkSize, &out));
  return Bytes(out.GetData(), out.GetData() + out.GetLen());
}

// AMF0 values written byte by byte, for the commands the client must send.
std::string BE(uint64_t ullValue, int iBytes) {
  std::string str;
  for (int i = iBytes - 1; i >= 0; --i) str += static_cast<char>((ullValue >> (8 * i)) & 0xFF);
  return str;
}
std::string A0Str(const std::string& str) { return '\x02' + BE(str.size(), 2) + str; }
std::string A0Num(double d) {
  uint64_t ull;
  memcpy(&ull, &d, sizeof(ull));
  return '\x00' + BE(ull, 8);
}
std::string A0Bool(bool b) { return std::string("\x01", 1) + (b ? '\x01' : '\x00'); }
const std::string kA0Null("\x05");
std::string A0Obj(const std::vector<std::pair<std::string, std::string>>& props) {
  std::string str("\x03");
  for (const auto& p : props) str += BE(p.first.size(), 2) + p.first + p.second;
  return str + std::string("\x00\x00\x09", 3);
}

// The messages of what the session sent, read back with a chunk reader.
class Sent : public RtmpMessageSink {
 public:
  int32_t OnRtmpMessage(const RtmpChunkHeader& h, uint8_t* p, int32_t n) override {
    messages.push_back({h, Bytes(p, p + n)});
    return 0;
  }
  std::vector<std::pair<RtmpChunkHeader, Bytes>> messages;
};

class RtmpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VelqonMgr::Init_Inter(), 0); }
  // Runs before the members are destroyed, so the stream, the host and the capture buffer still
  // exist while the session goes away.
  void TearDown() override { RTMPSession::Destroy(m_pSession); }

  void Make(uint32_t uMode, int32_t nState, uint32_t uChunkSize = 0) {
    m_stream.SetUrl("rtmp://127.0.0.1/live/cam1");
    m_stream.GetProtocolSettings().stRtmp.uMode = uMode;
    m_stream.GetProtocolSettings().stRtmp.uChunkSize = uChunkSize;
    m_stream.SetDataCallback(&Host::OnData, &m_host);
    m_stream.SetMsgHandler(&Host::OnMessage, &m_host);
    if (!m_stream.GetReporter()) {
      ASSERT_EQ(0, m_stream.SetErrorCodeCallBack(0, &Host::OnError, &m_host));
    }
    m_pSession = RTMPStream::CreateSession(&m_stream, nullptr);
    ASSERT_NE(nullptr, m_pSession);
    m_sends.Init(1 << 20);
    m_pSession->CaptureSendsForTest(&m_sends);
    m_pSession->EnterStateForTest(nState);
    ASSERT_EQ(0, m_pSession->ParseRtmpURL("rtmp://127.0.0.1/live/cam1"));
  }
  // Each receive may report a code (the reporter lets one through per call).
  int32_t Receive(const Bytes& bytes) {
    ErrorCodeReporter::Reset(m_stream.GetReporter(), 0);
    return m_pSession->ProcessRevMsg(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // The server's chunk size is 4096, as nginx announces.
  int32_t Server(uint32_t nCsId, uint8_t uType, const Bytes& payload, uint32_t uTime = 0) {
    return Receive(Chunks(nCsId, uType, payload, uTime, 4096));
  }
  std::vector<std::pair<RtmpChunkHeader, Bytes>> TakeSent() {
    RtmpChunkReader reader(nullptr, 1);
    reader.SetInChunkSize(m_uSentChunkSize);
    Sent sent;
    if (m_sends.GetLen() > 0) reader.Feed(m_sends.GetData(), m_sends.GetLen(), &sent);
    m_sends.Reset();
    return sent.messages;
  }
  void StartPull() {
    Make(0, RTMPSession::kConnectSent);
    ASSERT_EQ(kRtmpNeedMoreCode, Server(2, 1, {0, 0, 0x10, 0}));
    ASSERT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("_result", {{"code", Str("NetConnection.Connect.Success")}})));
    ASSERT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("_result", {})));
    ASSERT_EQ(kRtmpNeedMoreCode, Server(5, 20, Status("NetStream.Play.Start")));
    ASSERT_EQ(RTMPSession::kStarted, m_pSession->GetState());
    TakeSent();
  }

  VQStream m_stream;
  Host m_host;
  RTMPSession* m_pSession = nullptr;
  DataBuffer m_sends;
  uint32_t m_uSentChunkSize = 128;
};

TEST_F(RtmpSessionTest, HandshakeAnswerInThreeReceives) {
  Make(0, RTMPSession::kHandshake);
  Bytes answer(3073, 0x5a);
  answer[0] = 3;
  EXPECT_EQ(kRtmpNeedMoreCode, m_pSession->ProcessRevMsg(answer.data(), 1000));
  EXPECT_EQ(kRtmpNeedMoreCode, m_pSession->ProcessRevMsg(answer.data() + 1000, 1000));
  EXPECT_EQ(0, m_sends.GetLen()) << "nothing before the answer is whole";
  EXPECT_EQ(kRtmpNeedMoreCode, m_pSession->ProcessRevMsg(answer.data() + 2000, 1073));
  EXPECT_EQ(RTMPSession::kConnectSent, m_pSession->GetState());
  // C2 echoes S1's time, then the connect command follows in the same send.
  ASSERT_GT(m_sends.GetLen(), 1536);
  EXPECT_EQ(0, memcmp(m_sends.GetData(), answer.data() + 1, 4));
  RtmpChunkReader reader(nullptr, 1);
  Sent sent;
  ASSERT_EQ(0, reader.Feed(m_sends.GetData() + 1536, m_sends.GetLen() - 1536, &sent));
  ASSERT_EQ(1u, sent.messages.size());
  EXPECT_EQ(20, sent.messages[0].first.nMsgTypeId);
  EXPECT_EQ(3u, sent.messages[0].first.nCsId);
  const std::string strConnect(sent.messages[0].second.begin(), sent.messages[0].second.end());
  EXPECT_NE(std::string::npos, strConnect.find("connect"));
  EXPECT_NE(std::string::npos, strConnect.find("rtmp://127.0.0.1/live"));
}

// Every command is an AMF0 command (type 20) on chunk stream 3, message
// stream 1, time 0, with exactly the values of the client's command table.
TEST_F(RtmpSessionTest, CommandsCarryTheValuesOfTheTable) {
  std::vector<std::pair<RtmpChunkHeader, Bytes>> commands;
  auto take = [&]() {
    for (const auto& m : TakeSent()) {
      if (m.first.nMsgTypeId == 20) commands.push_back(m);
    }
  };
  Make(0, RTMPSession::kHandshake);
  Bytes answer(3073, 0x5a);
  ASSERT_EQ(kRtmpNeedMoreCode, Receive(answer));
  ASSERT_EQ(0, m_sends.Skip(1536)) << "C2 before the connect";
  take();
  ASSERT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("_result", {{"code", Str("NetConnection.Connect.Success")}})));
  take();
  ASSERT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("_result", {})));
  take();
  ASSERT_EQ(kRtmpNeedMoreCode, Server(5, 20, Status("NetStream.Play.Start")));
  ASSERT_EQ(kRtmpNeedMoreCode, Server(7, 9, Bytes(10, 'v'), 1234));
  VQC_CTRL_INFO stCtrl = {};
  ASSERT_EQ(0, m_pSession->SendStreamCtrl(&stCtrl, VQC_CTRL_PAUSE));
  take();
  ASSERT_EQ(kRtmpNeedMoreCode, Server(5, 20, Status("NetStream.Pause.Notify")));
  ASSERT_EQ(0, m_pSession->SendStreamCtrl(&stCtrl, VQC_CTRL_RESUME));
  take();
  stCtrl.dNptStart = 15000;
  ASSERT_EQ(0, m_pSession->SendStreamCtrl(&stCtrl, VQC_CTRL_RANGE));
  take();
  RTMPSession::Destroy(m_pSession);
  m_pSession = nullptr;
  Make(1, RTMPSession::kCreateStreamSent, 4096);
  ASSERT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("_result", {})));
  take();

  const std::string kNames[] = {"connect", "createStream", "play", "pause", "resume", "seek", "publish"};
  const std::string kPayloads[] = {
      A0Str("connect") + A0Num(1) +
          A0Obj({{"app", A0Str("live")},
                 {"flashVer", A0Str("WIN 10,0,12,36")},
                 {"tcUrl", A0Str("rtmp://127.0.0.1/live")},
                 {"fpad", A0Bool(true)},
                 {"capabilities", A0Num(15)},
                 {"audioCodecs", A0Num(4071)},
                 {"videoCodecs", A0Num(252)},
                 {"videoFunction", A0Num(1)}}),
      A0Str("createStream") + A0Num(2) + kA0Null,
      A0Str("play") + A0Num(0) + kA0Null + A0Str("cam1"),
      // The position is the time of the last video message.
      A0Str("pause") + A0Num(0) + kA0Null + A0Bool(true) + A0Num(1234),
      A0Str("pause") + A0Num(0) + kA0Null + A0Bool(false) + A0Num(1234),
      A0Str("seek") + A0Num(0) + kA0Null + A0Num(15000),
      A0Str("publish") + A0Num(0) + kA0Null + A0Str("cam1") + A0Str("live"),
  };
  ASSERT_EQ(7u, commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    const RtmpChunkHeader& h = commands[i].first;
    EXPECT_EQ(3u, h.nCsId);
    EXPECT_EQ(1u, h.nMsId);
    EXPECT_EQ(0u, h.nTimeStamp);
    EXPECT_EQ(kPayloads[i], std::string(commands[i].second.begin(), commands[i].second.end()));
  }
}

TEST_F(RtmpSessionTest, HandshakeAnswerTooLong) {
  Make(0, RTMPSession::kHandshake);
  // One byte more than a complete answer. Each byte is 3, so the version byte is right and only
  // the length can be the reason for the refusal.
  Bytes answer(3074, 3);
  EXPECT_EQ(VQC_ERR_PROTOCOL, Receive(answer));
}

TEST_F(RtmpSessionTest, PullCommandsAdvanceOnlyOnTheirAnswers) {
  Make(0, RTMPSession::kConnectSent);
  EXPECT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("onBWDone", {})));
  EXPECT_EQ(RTMPSession::kConnectSent, m_pSession->GetState()) << "another command leaves the state";
  EXPECT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("_result", {{"code", Str("NetConnection.Connect.Succes")}})));
  EXPECT_EQ(RTMPSession::kConnectSent, m_pSession->GetState()) << "a shorter code never matches";
  EXPECT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("_result", {{"code", Num(1)}})));
  EXPECT_EQ(RTMPSession::kConnectSent, m_pSession->GetState()) << "a number never matches";
  EXPECT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("_result", {{"description", Str("Connection succeeded")}})));
  ASSERT_EQ(RTMPSession::kCreateStreamSent, m_pSession->GetState());
  auto sent = TakeSent();
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(5, sent[0].first.nMsgTypeId);
  EXPECT_EQ(Bytes({0x00, 0x26, 0x25, 0xA0}), sent[0].second) << "window 2500000";
  EXPECT_EQ(20, sent[1].first.nMsgTypeId);
  EXPECT_EQ(4, sent[2].first.nMsgTypeId);
  EXPECT_EQ(Bytes({0, 3, 0, 0, 0, 0, 0, 0, 0x0B, 0xB8}), sent[2].second) << "SetBufferLength 3000 ms";

  EXPECT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("_result", {})));
  ASSERT_EQ(RTMPSession::kPlayOrPublishSent, m_pSession->GetState());
  sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  const std::string strPlay(sent[0].second.begin(), sent[0].second.end());
  EXPECT_NE(std::string::npos, strPlay.find("play"));
  EXPECT_NE(std::string::npos, strPlay.find("cam1"));

  EXPECT_EQ(kRtmpNeedMoreCode, Server(5, 20, Status("NetStream.Play.Reset")));
  EXPECT_EQ(RTMPSession::kPlayOrPublishSent, m_pSession->GetState());
  EXPECT_EQ(kRtmpNeedMoreCode, Server(5, 20, Status("NetStream.Play.Start")));
  EXPECT_EQ(RTMPSession::kStarted, m_pSession->GetState());
}

TEST_F(RtmpSessionTest, ErrorAnswerEndsTheSession) {
  Make(0, RTMPSession::kConnectSent);
  EXPECT_EQ(VQC_ERR_PROTOCOL, Server(3, 20, Command("_error", {{"code", Str("NetConnection.Connect.Rejected")}})));
}

TEST_F(RtmpSessionTest, StreamNotFoundSendsMessage1) {
  Make(0, RTMPSession::kPlayOrPublishSent);
  EXPECT_EQ(kRtmpNeedMoreCode, Server(5, 20, Status("NetStream.Play.StreamNotFound", "error")));
  ASSERT_EQ(1u, m_host.messages.size());
  EXPECT_EQ(1u, m_host.messages[0].first);
  EXPECT_EQ("Stream Not found", m_host.messages[0].second);
  Server(7, 9, Bytes(10, 'v'));
  EXPECT_TRUE(m_host.data.empty()) << "no media after the refusal";
}

TEST_F(RtmpSessionTest, InfoBlockThenMediaThenCompleteOnce) {
  StartPull();
  Bytes meta = Command("onMetaData", {});
  {
    // "@setDataFrame", "onMetaData", {videocodecid: "hevc", audiocodecid 8, width 640}
    std::vector<AmfProperty> props = {{"videocodecid", 12, Str("hevc")},
                                      {"audiocodecid", 12, Num(8)},
                                      {"width", 5, Num(640)}};
    AmfObject object{3, props.data()};
    AmfValue obj{};
    obj.uType = kAmfObject;
    obj.pObject = &object;
    const AmfValue values[] = {Str("@setDataFrame"), Str("onMetaData"), obj};
    meta.assign(4096, 0);
    meta.resize(AmfEncoder::Encode(meta.data(), 4096, values, 3));
  }
  EXPECT_EQ(kRtmpNeedMoreCode, Server(4, 18, meta));
  const Bytes audio = Chunks(6, 8, Bytes(20, 'a'), 20, 4096);
  const Bytes video = Chunks(7, 9, Bytes(5000, 'v'), 40, 4096);
  EXPECT_EQ(kRtmpNeedMoreCode, Receive(audio));
  EXPECT_EQ(kRtmpNeedMoreCode, Receive(video));
  ASSERT_EQ(3u, m_host.data.size());
  EXPECT_EQ(uint32_t(VQC_DATA_RTMP_INFO), m_host.data[0].first);
  ASSERT_EQ(64u, m_host.data[0].second.size());
  uint32_t uVideo = 0, uAudio = 0, uChunk = 0;
  double dWidth = 0;
  memcpy(&uChunk, m_host.data[0].second.data(), 4);
  memcpy(&uAudio, m_host.data[0].second.data() + 4, 4);
  memcpy(&uVideo, m_host.data[0].second.data() + 8, 4);
  memcpy(&dWidth, m_host.data[0].second.data() + 40, 8);
  EXPECT_EQ(4096u, uChunk);
  EXPECT_EQ(0x7110u, uAudio);
  EXPECT_EQ(5u, uVideo);
  EXPECT_EQ(640.0, dWidth);
  EXPECT_EQ(std::make_pair(uint32_t(VQC_DATA_AUDIO), audio), m_host.data[1]);
  EXPECT_EQ(std::make_pair(uint32_t(VQC_DATA_VIDEO), video), m_host.data[2]) << "headers of each chunk included";

  // Play.Stop and media in the same receive: message 2 once, no media after it.
  Bytes end = Chunks(5, 20, Status("NetStream.Play.Stop"), 0, 4096);
  const Bytes more = Chunks(7, 9, Bytes(10, 'w'), 80, 4096);
  end.insert(end.end(), more.begin(), more.end());
  EXPECT_EQ(0, Receive(end));
  EXPECT_EQ(0, Receive(more));
  EXPECT_EQ(3u, m_host.data.size());
  ASSERT_EQ(1u, m_host.messages.size());
  EXPECT_EQ(2u, m_host.messages[0].first);
  EXPECT_EQ("Stream Complete", m_host.messages[0].second);
  VQC_CTRL_INFO stCtrl = {};
  EXPECT_EQ(VQC_ERR_PROTOCOL, m_pSession->SendStreamCtrl(&stCtrl, VQC_CTRL_PAUSE)) << "no control after the end";
}

// The end of play freezes the receive path at once: what follows it in the
// same receive is not read, so the host gets message 2 however the bytes
// were cut.
TEST_F(RtmpSessionTest, NothingIsReadAfterTheEndOfPlay) {
  StartPull();
  Bytes wire = Chunks(5, 20, Status("NetStream.Play.Complete"), 0, 4096);
  const Bytes ping = Chunks(2, 4, {0, 6, 0, 0, 0x30, 0x39}, 0, 4096);
  wire.insert(wire.end(), ping.begin(), ping.end());
  wire.push_back(0x80 | 40);  // a format-2 header of a chunk stream never opened
  wire.insert(wire.end(), 3, 0);
  EXPECT_EQ(0, Receive(wire));
  EXPECT_TRUE(TakeSent().empty()) << "the ping after the end is not answered";
  ASSERT_EQ(1u, m_host.messages.size());
  EXPECT_EQ(2u, m_host.messages[0].first);
  EXPECT_EQ("Stream Complete", m_host.messages[0].second);
}

TEST_F(RtmpSessionTest, PauseResumeAndSeek) {
  StartPull();
  VQC_CTRL_INFO stCtrl = {};
  EXPECT_EQ(0, m_pSession->SendStreamCtrl(&stCtrl, VQC_CTRL_RESUME));
  EXPECT_TRUE(TakeSent().empty()) << "resume before the server paused sends nothing";
  EXPECT_EQ(kRtmpNeedMoreCode, Server(7, 9, Bytes(10, 'v'), 1234));
  EXPECT_EQ(0, m_pSession->SendStreamCtrl(&stCtrl, VQC_CTRL_PAUSE));
  auto sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  // "pause", 0, null, true, 1234
  const Bytes& pause = sent[0].second;
  ASSERT_GE(pause.size(), 9u);
  EXPECT_EQ(0x01, pause[pause.size() - 11]);
  EXPECT_EQ(0x01, pause[pause.size() - 10]) << "true";
  EXPECT_FALSE(m_pSession->IsPaused()) << "the pause state follows the server";
  EXPECT_EQ(kRtmpNeedMoreCode, Server(5, 20, Status("NetStream.Pause.Notify")));
  EXPECT_TRUE(m_pSession->IsPaused());
  EXPECT_EQ(0, m_pSession->SendStreamCtrl(&stCtrl, VQC_CTRL_RESUME));
  EXPECT_EQ(1u, TakeSent().size());
  EXPECT_EQ(kRtmpNeedMoreCode, Server(5, 20, Status("NetStream.Unpause.Notify")));
  EXPECT_FALSE(m_pSession->IsPaused());

  stCtrl.dNptStart = -1;
  EXPECT_EQ(VQC_ERR_PARAM, m_pSession->SendStreamCtrl(&stCtrl, VQC_CTRL_RANGE));
  stCtrl.dNptStart = 15000;
  EXPECT_EQ(0, m_pSession->SendStreamCtrl(&stCtrl, VQC_CTRL_RANGE));
  EXPECT_EQ(1u, TakeSent().size());
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, m_pSession->SendStreamCtrl(&stCtrl, VQC_CTRL_SCALE));
  EXPECT_EQ(VQC_ERR_PARAM, m_pSession->SendStreamCtrl(nullptr, VQC_CTRL_PAUSE));
}

TEST_F(RtmpSessionTest, ControlMessagesAreLengthChecked) {
  StartPull();
  struct Case {
    uint8_t uType;
    Bytes payload;
    int32_t nResult;
  } const kCases[] = {
      {4, {0}, kRtmpNeedMoreCode},             // User Control without its event type
      {4, {0, 6, 0, 0}, kRtmpNeedMoreCode},    // short PingRequest: logged, no answer
      {6, {0, 0, 0, 1}, kRtmpNeedMoreCode},    // Set Peer Bandwidth without its limit type
      {3, {0, 1}, kRtmpNeedMoreCode},          // short Acknowledgement
      {5, {0, 1}, kRtmpNeedMoreCode},          // short Window Acknowledgement Size
      {1, {0, 0, 1}, kRtmpNeedMoreCode},       // short Set Chunk Size: ignored
      {1, {0, 0, 0, 0}, VQC_ERR_PROTOCOL},     // chunk size 0
      {1, {0x80, 0, 0, 0}, VQC_ERR_PROTOCOL},  // top bit set
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.nResult, Server(2, c.uType, c.payload)) << int(c.uType) << " size " << c.payload.size();
  }
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(4096u, m_pSession->GetChunkReader().GetInChunkSize());
}

TEST_F(RtmpSessionTest, PingIsAnsweredOnChunkStream2) {
  StartPull();
  EXPECT_EQ(kRtmpNeedMoreCode, Server(2, 4, {0, 6, 0, 0, 0x30, 0x39}));
  auto sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(2u, sent[0].first.nCsId);
  EXPECT_EQ(4, sent[0].first.nMsgTypeId);
  EXPECT_EQ(Bytes({0, 7, 0, 0, 0x30, 0x39}), sent[0].second);
}

TEST_F(RtmpSessionTest, PushPublishesThenSendsTheHostsChunks) {
  Make(1, RTMPSession::kCreateStreamSent, 4096);
  uint8_t aChunk[] = {0x04, 0, 0, 0, 0, 0, 2, 8, 1, 0, 0, 0, 0xaf, 0x00};
  EXPECT_EQ(VQC_ERR_NO_ANSWER, m_pSession->InputData(aChunk, sizeof(aChunk))) << "before the publish start";
  EXPECT_EQ(kRtmpNeedMoreCode, Server(3, 20, Command("_result", {})));
  auto sent = TakeSent();
  ASSERT_EQ(2u, sent.size());
  const std::string strPublish(sent[0].second.begin(), sent[0].second.end());
  EXPECT_NE(std::string::npos, strPublish.find("publish"));
  EXPECT_NE(std::string::npos, strPublish.find("live"));
  EXPECT_EQ(1, sent[1].first.nMsgTypeId);
  EXPECT_EQ(Bytes({0, 0, 0x10, 0}), sent[1].second);
  EXPECT_EQ(4096, m_pSession->GetOutChunkSize());

  EXPECT_EQ(kRtmpNeedMoreCode, Server(5, 20, Status("NetStream.Publish.Start")));
  ASSERT_EQ(RTMPSession::kStarted, m_pSession->GetState());
  EXPECT_EQ(0, m_pSession->InputData(aChunk, sizeof(aChunk)));
  ASSERT_EQ(int32_t(sizeof(aChunk)), m_sends.GetLen());
  EXPECT_EQ(0, memcmp(aChunk, m_sends.GetData(), sizeof(aChunk))) << "sent unchanged";
}

TEST_F(RtmpSessionTest, PushRefusedByTheServerEnds) {
  Make(1, RTMPSession::kPlayOrPublishSent);
  EXPECT_EQ(kRtmpNeedMoreCode, Server(5, 20, Status("NetStream.Publish.Other")));
  EXPECT_EQ(RTMPSession::kPlayOrPublishSent, m_pSession->GetState());
  EXPECT_EQ(std::vector<uint32_t>({kReportRtmpNotPublishStart}), m_host.codes);
  // nginx's answer to a second publisher of a name.
  EXPECT_EQ(VQC_ERR_PROTOCOL, Server(5, 20, Status("NetStream.Publish.BadName", "error")));
  EXPECT_EQ(std::vector<uint32_t>({kReportRtmpNotPublishStart, kReportRtmpNotPublishStart}), m_host.codes);
}

}  // namespace
