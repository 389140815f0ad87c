
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "foundation/log/ReportCodes.h"
#include "rtsp/IRtspMediaSession.h"
#include "rtsp/IRtspSubsession.h"
#include "unit/reference_md5.h"
#include "unit/rtsp_test_support.h"
#include "vqc.h"

using namespace rtsptest;

namespace {

const char kUser[] = "user";
const char kPassword[] = "S3cr3t-Pw";
const uint32_t kBufferSize = CRtspRequest::kMsgBufferSize;
// The codes the engine's outcomes leave the module with.
constexpr int32_t kNeedMoreCode = RtspAnswerResultCode(RtspAnswerResult::kNeedMore);
constexpr int32_t kNoMemoryCode = RtspAnswerResultCode(RtspAnswerResult::kNoMemory);
constexpr int32_t kMalformedCode = RtspAnswerResultCode(RtspAnswerResult::kMalformed);

// Digest without qop: MD5(MD5(user:realm:password):nonce:MD5(method:uri)). The hashes come from
// the reference MD5, so the expected value does not depend on the code under test. The method is
// part of the hash, so OPTIONS and SETUP differ even with the same nonce and URI.
std::string DigestResponse(const std::string& strRealm, const std::string& strNonce, const std::string& strMethod,
                           const std::string& strUri) {
  return ReferenceMd5Hex(ReferenceMd5Hex(std::string(kUser) + ":" + strRealm + ":" + kPassword) + ":" + strNonce + ":" +
                ReferenceMd5Hex(strMethod + ":" + strUri));
}

// The search goes on behind the inserted text, so a replacement that contains strFrom is not
// replaced again. strFrom must not be empty, because an empty string is found at every position
// and the loop would not end.
std::string Replace(std::string str, const std::string& strFrom, const std::string& strTo) {
  for (size_t u = str.find(strFrom); u != std::string::npos; u = str.find(strFrom, u + strTo.size())) {
    str.replace(u, strFrom.size(), strTo);
  }
  return str;
}

// Holds a user and password but no realm or nonce, as before the first challenge.
Authentic Credentials() {
  Authentic cAuth;
  cAuth.SetUserAndPassword(kUser, kPassword, 0);
  return cAuth;
}

// Answers handed to response handlers, in order.
class AnswerLog {
 public:
  // Allocated once and deliberately not deleted, so a handler that runs late on another thread
  // still finds a valid object while the process exits.
  static AnswerLog& Get() {
    static AnswerLog* s_p = new AnswerLog();
    return *s_p;
  }
  // Static so that it fits the plain function pointer type of a response handler. A null text is
  // stored as "(null)", because building a std::string from a null pointer is undefined.
  static void Record(IRtspRequestOwner*, char* pData) {
    std::lock_guard<std::mutex> lock(Get().m_mutex);
    Get().m_vAnswers.push_back(pData ? pData : "(null)");
  }
  // Returns a copy made under the lock, so a test can look through it while handlers go on adding
  // answers.
  std::vector<std::string> Answers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vAnswers;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vAnswers.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_vAnswers;
};

// A harness connected to a loopback peer that it accepted.
struct Connected {
  // The initializers depend on the order of the members: the peer must have its port before
  // strBase is built, and strBase must exist before the harness takes it. The checks in the body
  // are not fatal, since ASSERT cannot be used in a constructor, so after a failed connect the
  // test runs on and fails later as well.
  explicit Connected(const char* pszUserAgent = nullptr)
      : strBase("rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/live"), h(strBase, pszUserAgent) {
    EXPECT_TRUE(h.Connect("127.0.0.1", peer.Port()));
    EXPECT_TRUE(peer.Accept());
    pRequest = h.m_pRequest;
  }
  // What pExtra points to depends on the method: for OPTIONS it is an Authentic, for DESCRIBE,
  // SETUP and PLAY it is header text that brings its own closing blank line.
  int32_t Send(const char* pszMethod, const void* pExtra = nullptr, RtspResponseHandler pfn = &AnswerLog::Record) {
    return pRequest->SendRequest(pszMethod, "", pfn, &h.m_owner, 5000, pExtra);
  }

  LoopbackPeer peer;
  std::string strBase;
  RequestHarness h;
  // Borrowed from the harness, so it is valid only as long as h is.
  CRtspRequest* pRequest = nullptr;
};

// Builds the exact expected text. strMiddle stands between the CSeq and the User-Agent, where
// Authorization goes; strEnd follows the User-Agent and holds Session and the method's own
// headers, including the final blank line. A header passed in the wrong one of the two makes the
// comparison fail.
std::string Request(const std::string& strLine, uint32_t uCSeq, const std::string& strMiddle,
                    const std::string& strEnd = "\r\n", const std::string& strAgent = "User-Agent: KelPlayer-LumPlayer1.0") {
  return strLine + " RTSP/1.0\r\nCSeq: " + std::to_string(uCSeq) + "\r\n" + strMiddle + strAgent + "\r\n" + strEnd;
}

// Looks at the captured log lines and at the report texts, since both leave the module. LogCapture
// has to be cleared at the start of the test, or lines of earlier tests are searched too.
void ExpectNoSecretsLogged(const std::vector<std::string>& vSecrets, StreamRecorder& recorder) {
  std::vector<std::string> vTexts = LogCapture::Get().Lines();
  for (const std::string& str : recorder.ReportTexts()) vTexts.push_back(str);
  for (const std::string& strLine : vTexts) {
    for (const std::string& strSecret : vSecrets) {
      EXPECT_EQ(strLine.find(strSecret), std::string::npos) << "secret '" << strSecret << "' in: " << strLine;
    }
  }
}

int CountMessages(StreamRecorder& recorder, uint32_t uType) {
  int n = 0;
  for (const auto& stMessage : recorder.Messages()) n += stMessage.uType == uType;
  return n;
}

// ---- the requests of an open sequence, as they go out --------------------------------

TEST(RtspRequestTest, RequestTextsOfAPlaySequence) {
  // One connection is used throughout, so each step builds on the last: the Content-Base of the
  // DESCRIBE answer sets the later URLs, the SETUP answer supplies the session, and the CSeq rises
  // from 1 to 6. WaitSignals takes the total so far, not the number of new signals.
  Connected c;
  const std::string& strBase = c.strBase;
  FakeOwner& owner = c.h.m_owner;

  ASSERT_EQ(c.Send("OPTIONS"), 0);
  EXPECT_EQ(c.peer.ReadRequest(), Request("OPTIONS " + strBase, 1, ""))
      << "the first OPTIONS is four lines: request line, CSeq 1, default User-Agent, blank line";
  c.peer.Send("RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER\r\n\r\n");
  ASSERT_TRUE(owner.WaitSignals(1));

  ASSERT_EQ(c.Send("DESCRIBE", "Accept: application/sdp\r\n\r\n"), 0);
  EXPECT_EQ(c.peer.ReadRequest(), Request("DESCRIBE " + strBase, 2, "", "Accept: application/sdp\r\n\r\n"));
  const std::string strSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=1\r\n";
  // The Content-Base ends in a slash while strBase does not. That is how the requests below show
  // which of the two URLs was used.
  c.peer.Send("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: " + strBase + "/\r\nContent-Type: application/sdp\r\n" +
              "Content-Length: " + std::to_string(strSdp.size()) + "\r\n\r\n" + strSdp);
  ASSERT_TRUE(owner.WaitSignals(2));
  EXPECT_EQ(AnswerLog::Get().Answers().back(), strSdp) << "the DESCRIBE handler gets the body";

  c.pRequest->SetSetupUrl("trackID=1", 1);
  ASSERT_EQ(c.Send("SETUP", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"), 0);
  EXPECT_EQ(c.peer.ReadRequest(), Request("SETUP " + strBase + "/trackID=1", 3, "",
                                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"))
      << "a relative control URL joins the Content-Base without a second slash";
  c.peer.Send("RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678;timeout=30\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
  ASSERT_TRUE(owner.WaitSignals(3));
  ASSERT_EQ(owner.Media().size(), 1u);
  EXPECT_FALSE(owner.Media()[0].bHasAddress);
  EXPECT_EQ(owner.Media()[0].uChannel, 0);
  EXPECT_EQ(c.pRequest->GetSession(), "12345678");
  // Two seconds less than the time-out of 30 in the SETUP answer.
  EXPECT_EQ(c.pRequest->CalcHeartBeatInterval(), 28);

  ASSERT_EQ(c.Send("PLAY", "Range: npt=0.000-\r\n\r\n"), 0);
  EXPECT_EQ(c.peer.ReadRequest(),
            Request("PLAY " + strBase + "/", 4, "", "Session: 12345678\r\nRange: npt=0.000-\r\n\r\n"))
      << "after the SETUP the base URL is used again; the session follows the User-Agent";
  c.peer.Send("RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 12345678\r\nRange: npt=0.000-\r\n\r\n");
  ASSERT_TRUE(owner.WaitSignals(4));
  for (const auto& stSignal : owner.Signals()) {
    EXPECT_EQ(stSignal.eResult, RtspAnswerResult::kDone) << stSignal.strMethod;
    EXPECT_FALSE(stSignal.bResend);
  }

  owner.m_uState = IRtspRequestOwner::kStateRunning;
  // From here on the peer answers nothing; the two requests that follow are only read and
  // compared.
  c.pRequest->SetTeardownFlag(1);
  ASSERT_EQ(c.Send("TEARDOWN"), 0);
  EXPECT_EQ(c.peer.ReadRequest(), Request("TEARDOWN " + strBase + "/", 5, "", "Session: 12345678\r\n\r\n"));
  ASSERT_EQ(c.Send("OPTIONS"), 0);
  // The session is gone as soon as TEARDOWN has been sent, without waiting for an answer, while
  // the Content-Base and the CSeq count stay.
  EXPECT_EQ(c.peer.ReadRequest(), Request("OPTIONS " + strBase + "/", 6, "")) << "the session ends with TEARDOWN";
}

// The host's string goes out as it is, without a "User-Agent: " in front, so a host that wants the
// header name must include it.
TEST(RtspRequestTest, HostUserAgentReplacesTheWholeLine) {
  Connected c("MyPlayer/2.5 (unit test)");
  ASSERT_EQ(c.Send("OPTIONS"), 0);
  EXPECT_EQ(c.peer.ReadRequest(), Request("OPTIONS " + c.strBase, 1, "", "\r\n", "MyPlayer/2.5 (unit test)"));
}

// A request sent again for a resend signal, as the client's sequence does.
FakeOwner::SignalHook ResendOnSignal(CRtspRequest* pRequest, FakeOwner* pOwner) {
  // The hook keeps plain pointers, so the request and the owner must outlive it. It returns 0 for
  // signals that ask for no resend and otherwise passes on the result of SendRequest.
  return [pRequest, pOwner](const FakeOwner::Signal& s) -> int32_t {
    if (!s.bResend) return 0;
    Authentic cOwn = pRequest->GetAuthentic();
    // OPTIONS takes its credentials through pExtra, while other methods take header text there.
    // cOwn is a local copy that lives until SendRequest has returned.
    const void* pExtra = s.strMethod == "OPTIONS" ? static_cast<const void*>(&cOwn) : "Accept: application/sdp\r\n\r\n";
    return pRequest->SendRequest(s.strMethod.c_str(), "", nullptr, pOwner, 5000, pExtra);
  };
}

TEST(RtspRequestTest, DigestChallengeIsAnsweredOnceWithTheBaseUrlAsUri) {
  LogCapture::Get().Clear();
  Connected c;
  FakeOwner& owner = c.h.m_owner;
  // Set before the first send, because the 401 may be handled on another thread as soon as the
  // peer answers.
  owner.SetHook(ResendOnSignal(c.pRequest, &owner));
  const std::string& strBase = c.strBase;
  const std::string strRealm = "RTSP Realm";
  const std::string strNonce = "8f3c2b1a0e9d";

  Authentic cCreds = Credentials();
  ASSERT_EQ(c.Send("OPTIONS", &cCreds), 0);
  EXPECT_EQ(c.peer.ReadRequest(), Request("OPTIONS " + strBase, 1, "")) << "no credentials before a challenge";
  // Basic stands first on purpose: code that simply took the first challenge would answer with
  // Basic and fail the comparison below.
  c.peer.Send("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"basic realm\"\r\n"
              "WWW-Authenticate: Digest realm=\"" + strRealm + "\", nonce=\"" + strNonce + "\", stale=FALSE\r\n\r\n");
  const std::string strOptionsResponse = DigestResponse(strRealm, strNonce, "OPTIONS", strBase);
  EXPECT_EQ(c.peer.ReadRequest(),
            Request("OPTIONS " + strBase, 2,
                    "Authorization: Digest username=\"user\", realm=\"" + strRealm + "\", nonce=\"" + strNonce +
                        "\", uri=\"" + strBase + "\", response=\"" + strOptionsResponse + "\"\r\n"))
      << "the Digest challenge wins over the Basic one";
  // The resent request was already read above, so this wait is for the signal that caused it; the
  // signal of the 200 is counted as the second.
  ASSERT_TRUE(owner.WaitSignals(1));
  EXPECT_TRUE(owner.Signals()[0].bResend);
  c.peer.Send("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
  ASSERT_TRUE(owner.WaitSignals(2));
  EXPECT_FALSE(owner.Signals()[1].bResend);

  c.pRequest->SetSetupUrl("trackID=0", 1);
  ASSERT_EQ(c.Send("SETUP", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"), 0);
  // Hashed with strBase although the request line names strBase + "/trackID=0". The realm and
  // nonce from the OPTIONS challenge are used again, so SETUP carries credentials without a new
  // 401.
  const std::string strSetupResponse = DigestResponse(strRealm, strNonce, "SETUP", strBase);
  EXPECT_EQ(c.peer.ReadRequest(),
            Request("SETUP " + strBase + "/trackID=0", 3,
                    "Authorization: Digest username=\"user\", realm=\"" + strRealm + "\", nonce=\"" + strNonce +
                        "\", uri=\"" + strBase + "\", response=\"" + strSetupResponse + "\"\r\n",
                    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"))
      << "the Digest uri is the base URL, not the request URI";

  // A second 401 (with a fresh nonce) is final.
  c.peer.Send("RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\n"
              "WWW-Authenticate: Digest realm=\"" + strRealm + "\", nonce=\"fresh-nonce\", stale=TRUE\r\n\r\n");
  ASSERT_TRUE(owner.WaitSignals(3));
  EXPECT_EQ(owner.Signals()[2].strMethod, "SETUP");
  // The hook sends nothing here, since the signal is a refusal and not a resend. That prevents an
  // endless exchange with a server that rejects the credentials each time.
  EXPECT_EQ(owner.Signals()[2].eResult, RtspAnswerResult::kAuthRefused);
  EXPECT_STREQ(c.pRequest->GetAuthentic().GetNonce(), "fresh-nonce") << "the new nonce is kept for later requests";

  // The response hashes and the user name field are on the list as well as the password, because
  // together with a logged nonce a hash would allow the password to be guessed offline.
  ExpectNoSecretsLogged({kPassword, strNonce, "fresh-nonce", strOptionsResponse, strSetupResponse, "username=\""},
                        c.h.m_recorder);
  EXPECT_TRUE(LogCapture::Get().Contains("Authorization: ***")) << "the request text is logged, masked";
}

TEST(RtspRequestTest, BasicChallengeIsAnsweredWithBase64Credentials) {
  LogCapture::Get().Clear();
  Connected c("Agent/1");
  FakeOwner& owner = c.h.m_owner;
  owner.SetHook(ResendOnSignal(c.pRequest, &owner));
  Authentic cCreds = Credentials();
  ASSERT_EQ(c.Send("OPTIONS", &cCreds), 0);
  c.peer.ReadRequest();
  c.peer.Send("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"cams\"\r\n\r\n");
  // The encoded form is as good as the password itself, so it is also searched for in the log
  // below.
  const std::string strEncoded = "dXNlcjpTM2NyM3QtUHc=";  // "user:S3cr3t-Pw"
  EXPECT_EQ(c.peer.ReadRequest(),
            Request("OPTIONS " + c.strBase, 2, "Authorization: Basic " + strEncoded + "\r\n", "\r\n", "Agent/1"));
  ASSERT_TRUE(owner.WaitSignals(1));
  ExpectNoSecretsLogged({kPassword, strEncoded}, c.h.m_recorder);
}

// No Authentic is passed with OPTIONS, so there is nothing to answer the challenge with and the
// outcome is final at once.
TEST(RtspRequestTest, NoCredentialsMeansTheFirst401IsRefused) {
  Connected c;
  ASSERT_EQ(c.Send("OPTIONS"), 0);
  c.peer.ReadRequest();
  c.peer.Send("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n");
  ASSERT_TRUE(c.h.m_owner.WaitSignals(1));
  EXPECT_EQ(c.h.m_owner.Signals()[0].eResult, RtspAnswerResult::kAuthRefused);
  EXPECT_FALSE(c.h.m_owner.Signals()[0].bResend);
}

// ---- receiving ---------------------------------------------------------------------------

TEST(RtspRequestTest, AnswerArrivingInPiecesIsHandledOnce) {
  Connected c;
  ASSERT_EQ(c.Send("DESCRIBE", "Accept: application/sdp\r\n\r\n"), 0);
  c.peer.ReadRequest();
  // With its 50 header bytes the answer has 3050 bytes and goes out as 1100, 1100 and 850. The
  // first piece already contains the whole header, so the Content-Length is what must keep the
  // answer open.
  const std::string strBody(3000, 'b');
  const std::string strAnswer =
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
  for (size_t u = 0; u < strAnswer.size(); u += 1100) {
    c.peer.Send(strAnswer.substr(u, 1100));
    // TCP may join writes that follow closely; the pause makes it likely that each piece is
    // received separately.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(c.h.m_owner.WaitSignals(1));
  // Leaves time for a second signal to show up, because the wait above returns as soon as there is
  // one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c.h.m_owner.Signals().size(), 1u);
  EXPECT_EQ(AnswerLog::Get().Answers().back(), strBody);
  EXPECT_EQ(c.pRequest->GetMsgLength(), 0u) << "the buffer is cleared after the answer";
}

TEST(RtspRequestTest, FullBufferEndsTheStreamWithNoMemory) {
  Connected c;
  ASSERT_EQ(c.Send("OPTIONS"), 0);
  c.peer.ReadRequest();
  c.peer.Send(std::string(kBufferSize + 4000, 'x'));
  ASSERT_TRUE(WaitFor([&] { return !c.h.m_owner.OpenResults().empty(); }));
  EXPECT_EQ(c.h.m_owner.OpenResults()[0], static_cast<uint32_t>(VQC_ERR_CREATE));
  ASSERT_TRUE(WaitFor([&] { return CountMessages(c.h.m_recorder, VQC_MSG_CLOSED) == 1; }))
      << "message 1 closes the stream";
  EXPECT_TRUE(c.h.m_owner.Signals().empty());
  EXPECT_TRUE(LogCapture::Get().Contains("Data length exceed the max length"));
}

TEST(RtspRequestTest, CompletionsAfterTeardownAreIgnored) {
  Connected c;
  ASSERT_EQ(c.Send("OPTIONS"), 0);
  c.peer.ReadRequest();
  // Must come before the answer and the close, so that both completions find the flag set.
  c.pRequest->SetTeardownFlag(1);
  c.peer.Send("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  c.peer.CloseConnection();
  // That nothing happens can only be seen by waiting; there is no event to wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(c.h.m_owner.Signals().empty());
  EXPECT_EQ(CountMessages(c.h.m_recorder, VQC_MSG_CLOSED), 0);
}

// Two requests go out on the first connection, so the first one on the second connection must
// carry CSeq 3. UnInit and Init work on the same request object, and the counter must survive
// them.
TEST(RtspRequestTest, CSeqCountsOnAcrossAReconnect) {
  Connected c;
  ASSERT_EQ(c.Send("OPTIONS"), 0);
  c.peer.ReadRequest();
  c.pRequest->SetTeardownFlag(1);
  ASSERT_EQ(c.Send("OPTIONS"), 0);
  c.peer.ReadRequest();
  c.pRequest->UnInit();
  ASSERT_EQ(c.pRequest->Init(), 0);
  LoopbackPeer peer2;
  ASSERT_TRUE(c.h.Connect("127.0.0.1", peer2.Port()));
  ASSERT_TRUE(peer2.Accept());
  ASSERT_EQ(c.Send("OPTIONS"), 0);
  EXPECT_EQ(peer2.ReadRequest(), Request("OPTIONS " + c.strBase, 3, ""));
}

// ---- the answer table, fed in pieces -------------------------------------------------

class FakeMediaSession;

// Records what the request sets from the Range and RTP-Info headers, so the checks can read the
// fields directly. It keeps only a pointer back to its session, which owns it as a member.
class FakeSubsession : public IRtspSubsession {
 public:
  FakeSubsession(FakeMediaSession* pSession, const char* pszMedium, const char* pszControl)
      : m_pSession(pSession), m_strMedium(pszMedium), m_strControl(pszControl) {}
  // Only declared here: converting the member to IRtspMediaSession* needs the complete
  // FakeMediaSession, which is defined further down.
  IRtspMediaSession* GetMediaSession() override;
  const char* GetMediumName() const override { return m_strMedium.c_str(); }
  uint32_t GetPayloadFormat() const override { return 96; }
  const char* GetControlPath() const override { return m_strControl.c_str(); }
  void SetPlayStartTime(double d) override { m_dStart = d; }
  void SetPlayEndTime(double d) override { m_dEnd = d; }
  void SetRtpInfo(const char* pszUrl, uint16_t uSeq, uint32_t uTimestamp) override {
    m_strRtpUrl = pszUrl;
    m_uSeq = uSeq;
    m_uTimestamp = uTimestamp;
  }

  FakeMediaSession* m_pSession;
  std::string m_strMedium, m_strControl, m_strRtpUrl;
  double m_dStart = 0.0, m_dEnd = -1.0;
  uint16_t m_uSeq = 0;
  uint32_t m_uTimestamp = 0;
};

// A session of two, video at index 0 and audio at index 1, with null for any other index. The
// subsessions get "this" while the session is still being built, which works because they store
// the pointer without using it.
class FakeMediaSession : public IRtspMediaSession {
 public:
  FakeMediaSession() : m_video(this, "video", "trackID=0"), m_audio(this, "audio", "trackID=1") {}
  void SetScale(float fScale) override { m_fScale = fScale; }
  void SetPlayStartTime(double d) override { m_dStart = d; }
  void SetPlayEndTime(double d) override { m_dEnd = d; }
  // Tells the request that there is a second subsession. The Range case relies on it: with audio
  // current, the range must reach the audio subsession but not the session.
  bool HasOneSubsession() const override { return false; }
  IRtspSubsession* GetSubsession(uint32_t u) override { return u == 0 ? &m_video : u == 1 ? &m_audio : nullptr; }

  FakeSubsession m_video, m_audio;
  float m_fScale = 1.0f;
  double m_dStart = 0.0, m_dEnd = -1.0;
};

IRtspMediaSession* FakeSubsession::GetMediaSession() { return m_pSession; }

// One row of the answer table. The same row is fed many times over one connection, so fnPrepare
// must restore whatever the previous feed changed, and fnCheck must hold after every feed.
struct AnswerCase {
  const char* pszName;
  const char* pszMethod;  // request sent before each feed; null for none
  std::string strText;    // {CSEQ} stands for the request's CSeq, {NEXT} for the one after
  // Expected only once the last byte is there; the shorter feeds before it must give the need-more
  // code.
  int32_t iResult;
  std::function<void(Connected&)> fnPrepare;
  // Checked after each complete feed; bFirst: the first feed of the case (reports are throttled later).
  std::function<void(Connected&, bool bFirst)> fnCheck;
};

// Ten bytes. The header takes its Content-Length from size(), so the two stay in step.
const std::string kSdpBody = "v=0\r\ns=x\r\n";

std::vector<AnswerCase> AnswerCases(FakeMediaSession* pMedia) {
  auto Codes = [](Connected& c) { return c.h.m_recorder.Codes(); };
  auto LastAnswer = [] { return AnswerLog::Get().Answers().empty() ? "" : AnswerLog::Get().Answers().back(); };
  return {
      {"200 with a matching CSeq", "OPTIONS",
       "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\nPublic: OPTIONS, GET_PARAMETER\r\n\r\n", 0, nullptr,
       [=](Connected& c, bool) {
         EXPECT_NE(LastAnswer().find("Public: OPTIONS, GET_PARAMETER"), std::string::npos);
         EXPECT_EQ(c.pRequest->GetPendingCount(), 0u);
       }},
      {"DESCRIBE body and Content-Base", "DESCRIBE",
       "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\nContent-Base: rtsp://127.0.0.1/base/\r\nContent-Length: " +
           std::to_string(kSdpBody.size()) + "\r\n\r\n" + kSdpBody,
       0, nullptr,
       [=](Connected& c, bool) {
         EXPECT_EQ(LastAnswer(), kSdpBody);
         EXPECT_EQ(c.pRequest->GetUrl(), "rtsp://127.0.0.1/base/");
       }},
      {"lower-case header names", "DESCRIBE", "RTSP/1.0 200 OK\r\ncseq: {CSEQ}\r\nCONTENT-LENGTH: 5\r\n\r\nhello", 0,
       nullptr, [=](Connected&, bool) { EXPECT_EQ(LastAnswer(), "hello"); }},
      {"SETUP over TCP", "SETUP",
       "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\nSession: 4711;timeout=30\r\n"
       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
       0, nullptr,
       [](Connected& c, bool) {
         EXPECT_EQ(c.pRequest->GetSession(), "4711");
         EXPECT_EQ(c.pRequest->GetSessionTimeout(), 30);
         EXPECT_EQ(c.pRequest->GetInterleavedChannel(), 0u);
         ASSERT_FALSE(c.h.m_owner.Media().empty());
         EXPECT_FALSE(c.h.m_owner.Media().back().bHasAddress);
         EXPECT_EQ(c.h.m_owner.Media().back().uPort, 0);
       }},
      {"SETUP with an interleaved channel above 255", "SETUP",
       "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\nSession: 4711\r\n"
       "Transport: RTP/AVP/TCP;unicast;interleaved=300-301\r\n\r\n",
       kMalformedCode, nullptr,
       [](Connected& c, bool) {
         EXPECT_EQ(c.pRequest->GetInterleavedChannel(), 0u) << "left as it was, never cut to 8 bits";
         EXPECT_TRUE(c.h.m_owner.Media().empty());
         EXPECT_EQ(c.pRequest->GetPendingCount(), 0u);
       }},
      {"SETUP over UDP", "SETUP",
       "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\nSession: 4711; timeout = 30\r\nTransport: "
       "RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;source=10.0.0.1\r\n\r\n",
       0, nullptr,
       [](Connected& c, bool) {
         EXPECT_EQ(c.pRequest->GetSessionTimeout(), 30);
         EXPECT_EQ(c.pRequest->GetInterleavedChannel(), 255u);
         ASSERT_FALSE(c.h.m_owner.Media().empty());
         EXPECT_EQ(c.h.m_owner.Media().back().strAddress, "10.0.0.1");
         EXPECT_EQ(c.h.m_owner.Media().back().uPort, 6970);
       }},
      {"Session without a time-out", "SETUP", "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\nSession: 4711\r\n\r\n", 0, nullptr,
       [](Connected& c, bool) {
         EXPECT_EQ(c.pRequest->GetSession(), "4711");
         EXPECT_EQ(c.pRequest->GetSessionTimeout(), 60);
         EXPECT_EQ(c.pRequest->CalcHeartBeatInterval(), 58);
       }},
      {"Session with a time-out that is not positive", "SETUP",
       "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\nSession: 4711;timeout=-5\r\n\r\n", 0, nullptr,
       [](Connected& c, bool) {
         EXPECT_EQ(c.pRequest->GetSession(), "4711");
         EXPECT_EQ(c.pRequest->GetSessionTimeout(), 60) << "the default applies";
       }},
      // An answer that cannot be read whole is refused, not half-read.
      {"session identifier over 127 characters", "SETUP",
       "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\nSession: " + std::string(128, 'Z') + ";timeout=9\r\n\r\n", kMalformedCode,
       nullptr,
       [](Connected& c, bool) {
         EXPECT_EQ(c.pRequest->GetSession(), "");
         EXPECT_EQ(c.pRequest->GetSessionTimeout(), 60);
         EXPECT_TRUE(LogCapture::Get().Contains("Missing or bad \"Session:\" header"));
       }},
      {"CSeq mismatch", "OPTIONS", "RTSP/1.0 200 OK\r\nCSeq: {NEXT}\r\n\r\n", VQC_ERR_PROTOCOL, nullptr,
       [=](Connected& c, bool bFirst) {
         if (bFirst) {
           EXPECT_EQ(Codes(c), std::vector<uint32_t>{kReportRtspCSeqMismatch});
         }
         EXPECT_EQ(c.pRequest->GetPendingCount(), 0u) << "the entry is removed all the same";
       }},
      {"404", "PLAY", "RTSP/1.0 404 Not Found\r\nCSeq: {CSEQ}\r\n\r\n", VQC_ERR_PROTOCOL, nullptr,
       [=](Connected& c, bool bFirst) {
         auto vMessages = c.h.m_recorder.Messages();
         ASSERT_EQ(vMessages.size(), 1u);
         EXPECT_EQ(vMessages[0].uType, 6u);
         EXPECT_EQ(vMessages[0].strText, "404");
         if (bFirst) {
           EXPECT_EQ(Codes(c), std::vector<uint32_t>{kReportRtspAnswerRefused});
         }
       }},
      {"404 with a body in pieces", "PLAY", "RTSP/1.0 404 Not Found\r\nCSeq: {CSEQ}\r\nContent-Length: 4\r\n\r\ngone",
       VQC_ERR_PROTOCOL, nullptr,
       [=](Connected& c, bool bFirst) {
         EXPECT_EQ(c.h.m_recorder.Messages().size(), 1u) << "the header is acted on once, with the whole body";
         if (bFirst) {
           EXPECT_EQ(Codes(c), std::vector<uint32_t>{kReportRtspAnswerRefused});
         }
       }},
      {"500", "PLAY", "RTSP/1.0 500 Internal Server Error\r\nCSeq: {CSEQ}\r\n\r\n", VQC_ERR_PROTOCOL, nullptr,
       [=](Connected& c, bool) {
         auto vMessages = c.h.m_recorder.Messages();
         ASSERT_EQ(vMessages.size(), 1u);
         EXPECT_EQ(vMessages[0].uType, 3u);
         EXPECT_EQ(vMessages[0].strText, "RTSP/1.0 500 Internal Server Error\r\nCSeq: " +
                                             std::to_string(c.pRequest->GetLastCSeq()) + "\r\n\r\n")
             << "the header text";
         EXPECT_TRUE(Codes(c).empty());
       }},
      {"unreadable status line", "OPTIONS", "HTTP/1.1 200 OK\r\nCSeq: {CSEQ}\r\n\r\n", VQC_ERR_PROTOCOL, nullptr,
       [=](Connected& c, bool bFirst) {
         if (bFirst) {
           EXPECT_EQ(Codes(c), std::vector<uint32_t>{kReportRtspStatusLine});
         }
       }},
      {"401 with credentials and a body: Digest preferred", "DESCRIBE",
       "RTSP/1.0 401 Unauthorized\r\nCSeq: {CSEQ}\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"
       "WWW-Authenticate: Digest realm=\"d\", nonce=\"n1\"\r\nWWW-Authenticate: Basic realm=\"b2\"\r\n"
       "Content-Length: 12\r\n\r\nUnauthorized",
       0, [](Connected& c) { c.pRequest->SetAuthentic(Credentials()); },
       [](Connected& c, bool) {
         EXPECT_TRUE(c.pRequest->IsResendPending());
         EXPECT_STREQ(c.pRequest->GetAuthentic().GetRealm(), "d");
         EXPECT_STREQ(c.pRequest->GetAuthentic().GetNonce(), "n1");
       }},
      {"401 without credentials", "DESCRIBE",
       "RTSP/1.0 401 Unauthorized\r\nCSeq: {CSEQ}\r\nWWW-Authenticate: Basic realm=\"b\"\r\n\r\n",
       VQC_ERR_AUTH, [](Connected& c) { c.pRequest->SetAuthentic(Authentic()); },
       [](Connected& c, bool) { EXPECT_FALSE(c.pRequest->IsResendPending()); }},
      {"302 with credentials in the Location", "DESCRIBE",
       "RTSP/1.0 302 Found\r\nCSeq: {CSEQ}\r\nLocation: rtsp://admin:pw@10.0.0.2:8554/other\r\n\r\n",
       VQC_ERR_ALREADY,
       [](Connected& c) {
         Authentic cAuth = Credentials();
         cAuth.SetRealmAndNonce("old server", "n");
         c.pRequest->SetAuthentic(cAuth);
       },
       [](Connected& c, bool) {
         EXPECT_STREQ(c.h.m_pStream->GetUrl(), "rtsp://10.0.0.2:8554/other");
         EXPECT_FALSE(c.pRequest->GetAuthentic().HasRealm()) << "the old server's challenge is forgotten";
         EXPECT_STREQ(c.pRequest->GetAuthentic().GetPassword(), kPassword);
       }},
      {"302 without a Location", "DESCRIBE", "RTSP/1.0 302 Found\r\nCSeq: {CSEQ}\r\n\r\n",
       VQC_ERR_PROTOCOL, nullptr,
       [](Connected& c, bool) { EXPECT_EQ(std::string(c.h.m_pStream->GetUrl()), c.strBase); }},
      {"interleaved frames ahead of the status line", "PLAY",
       std::string("$\x00\x00\x08\r\n\r\nabcd", 12) + std::string("$\x01\x00\x03xyz", 7) +
           "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\n\r\n",
       0, nullptr,
       [=](Connected& c, bool) {
         EXPECT_EQ(LastAnswer(), "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c.pRequest->GetLastCSeq()) + "\r\n\r\n");
       }},
      {"server ANNOUNCE", nullptr, "ANNOUNCE rtsp://h/s RTSP/1.0\r\nCSeq: 90\r\nContent-Length: 10\r\n\r\nv=0\r\no=- 1",
       kNeedMoreCode, nullptr,
       [](Connected& c, bool) {
         auto vMessages = c.h.m_recorder.Messages();
         ASSERT_EQ(vMessages.size(), 1u);
         EXPECT_EQ(vMessages[0].uType, 3u);
         EXPECT_EQ(vMessages[0].strText,
                   "ANNOUNCE rtsp://h/s RTSP/1.0\r\nCSeq: 90\r\nContent-Length: 10\r\n\r\nv=0\r\no=- 1");
         EXPECT_EQ(c.pRequest->GetMsgLength(), 0u);
       }},
      {"Range, Scale and RTP-Info", "PLAY",
       "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\nRange: npt=10-20\r\nScale: 2.0\r\n"
       "RTP-Info: url=rtsp://h/s/trackID=0;seq=10;rtptime=100,url=rtsp://h/s/trackID=1;seq=20;rtptime=200\r\n\r\n",
       0, [pMedia](Connected& c) { c.pRequest->SetCurrentSubsession(&pMedia->m_audio); },
       [pMedia](Connected& c, bool) {
         EXPECT_FLOAT_EQ(pMedia->m_fScale, 2.0f);
         EXPECT_EQ(pMedia->m_dStart, 0.0) << "an audio subsession of two does not set the session's range";
         EXPECT_EQ(pMedia->m_audio.m_dStart, 10.0);
         EXPECT_EQ(pMedia->m_audio.m_dEnd, 20.0);
         const VQC_RTSP_SETTINGS& st = c.h.m_pStream->GetProtocolSettings().stRtsp;
         EXPECT_EQ(st.dStart, 10.0);
         EXPECT_EQ(st.dEnd, 20.0);
         EXPECT_EQ(pMedia->m_video.m_uSeq, 10);
         EXPECT_EQ(pMedia->m_video.m_uTimestamp, 100u);
         EXPECT_EQ(pMedia->m_audio.m_strRtpUrl, "rtsp://h/s/trackID=1");
         EXPECT_EQ(pMedia->m_audio.m_uSeq, 20);
         EXPECT_EQ(c.pRequest->GetCurrentSubsession(), &pMedia->m_video) << "the video subsession becomes current";
       }},
      {"Range that no pattern reads ends the header", "PLAY",
       "RTSP/1.0 200 OK\r\nCSeq: {CSEQ}\r\nRange: smpte=0:10:00-\r\nSession: late\r\n\r\n", 0,
       [pMedia](Connected& c) { c.pRequest->SetCurrentSubsession(&pMedia->m_video); },
       [](Connected& c, bool) { EXPECT_EQ(c.pRequest->GetSession(), ""); }},
  };
}

// Stands in for the receive path: the buffer holds everything received so far, so each call writes
// the first uLen bytes of the text from the start, not just the new ones. uLen must not exceed the
// buffer size. The result is turned into the module's code, so it can be compared with the table.
int32_t FeedMessageBuffer(CRtspRequest* pRequest, const std::string& strBytes, size_t uLen) {
  char* pBuf = pRequest->GetMsgBuffer();
  memcpy(pBuf, strBytes.data(), uLen);
  pRequest->SetMsgLength(static_cast<uint32_t>(uLen));
  return RtspAnswerResultCode(pRequest->ProcessResponseHandler(pBuf, static_cast<uint32_t>(uLen)));
}

void ClearMessageBuffer(CRtspRequest* pRequest) {
  // One byte more than the message size, because the buffer has room for a terminating zero.
  // Clearing it whole keeps the tail of a long answer from standing behind a shorter one in the
  // next feed.
  memset(pRequest->GetMsgBuffer(), 0, kBufferSize + 1);
  pRequest->SetMsgLength(0);
}

// Every answer in two pieces split at every offset, and byte by byte as the
// interleaved-data loop feeds it: incomplete until the last byte, then the
// case's result and effects, once per complete answer.
TEST(RtspRequestTest, AnswerTableFedInPiecesAtEveryOffset) {
  // Declared outside the loop because the cases keep pointers to it.
  FakeMediaSession media;
  for (const AnswerCase& stCase : AnswerCases(&media)) {
    SCOPED_TRACE(stCase.pszName);
    Connected c;
    // A request goes out for nearly every split offset and the test reads none of them, so the
    // peer is left to consume them.
    c.peer.StartDrain();
    c.pRequest->SetTeardownFlag(1);  // the sends' completions post no receives here
    bool bFirst = true;
    // One complete feed. The order matters: fnPrepare comes first, the recorder is cleared before
    // the send so that only this feed's messages are counted, and the CSeq is read after the send
    // because the answer must quote it.
    auto RunOnce = [&](const std::function<int32_t(const std::string&)>& fnFeed) {
      if (stCase.fnPrepare) stCase.fnPrepare(c);
      c.h.m_recorder.Clear();
      c.h.ResetReports();
      if (stCase.pszMethod) {
        ASSERT_EQ(c.Send(stCase.pszMethod), 0);
      }
      uint32_t uCSeq = c.pRequest->GetLastCSeq();
      std::string strText = Replace(Replace(stCase.strText, "{CSEQ}", std::to_string(uCSeq)), "{NEXT}",
                                    std::to_string(uCSeq + 1));
      // A fatal failure in a lambda leaves only the lambda, so the caller has to ask for it after
      // each run.
      ASSERT_EQ(fnFeed(strText), stCase.iResult);
      stCase.fnCheck(c, bFirst);
      bFirst = false;
      ClearMessageBuffer(c.pRequest);
    };
    const size_t uLen = stCase.strText.size();  // the placeholder length is close enough for the offsets
    for (size_t uSplit = 1; uSplit < uLen; ++uSplit) {
      RunOnce([&](const std::string& strText) {
        // "{CSEQ}" has six characters but the number usually has fewer, so the last offsets can
        // lie beyond the real text. With a template of 40 characters and CSeq 7 the text has 35,
        // and a split at 39 becomes 34, which still leaves the final byte out.
        size_t uCut = std::min(uSplit, strText.size() - 1);
        int32_t iFirst = FeedMessageBuffer(c.pRequest, strText, uCut);
        EXPECT_EQ(iFirst, kNeedMoreCode) << "split at " << uCut;
        // Passes the whole length, since the buffer holds both pieces by now.
        return FeedMessageBuffer(c.pRequest, strText, strText.size());
      });
      // Ends the test after the first broken split; otherwise the same fault would be printed for
      // every remaining offset.
      if (::testing::Test::HasFatalFailure()) return;
    }
    RunOnce([&](const std::string& strText) {
      for (size_t u = 1; u < strText.size(); ++u) {
        int32_t iRet = FeedMessageBuffer(c.pRequest, strText, u);
        // 0x7fffffff is no case's expected result, so an answer accepted too early fails the check
        // in RunOnce.
        if (iRet != kNeedMoreCode) return static_cast<int32_t>(0x7fffffff);
      }
      return FeedMessageBuffer(c.pRequest, strText, strText.size());
    });
  }
}

// Each outstanding request keeps its own handler and tag: answers that come
// after a newer request was built still reach the handler of their own.
TEST(RtspRequestTest, EachAnswerGoesToTheHandlerOfItsRequest) {
  Connected c;
  c.peer.StartDrain();
  c.pRequest->SetTeardownFlag(1);
  // Static because a lambda with captures does not convert to the plain function pointer the
  // handler needs. It keeps its content between runs in one process, hence the clear.
  static std::vector<std::string> s_vRoutes;
  s_vRoutes.clear();
  RtspResponseHandler pfnOptions = [](IRtspRequestOwner*, char*) { s_vRoutes.push_back("options"); };
  ASSERT_EQ(c.Send("OPTIONS", nullptr, pfnOptions), 0);
  // The "HeartBeat" tag is what makes IsHeartBeat true for the matching answer below. No handler
  // is given, so that answer must be taken without calling one.
  ASSERT_EQ(c.pRequest->SendRequest("GET_PARAMETER", "HeartBeat", nullptr, &c.h.m_owner, 5000, nullptr), 0);
  ASSERT_EQ(c.Send("DESCRIBE", "Accept: application/sdp\r\n\r\n"), 0);
  ASSERT_EQ(c.pRequest->GetPendingCount(), 3u);

  // CSeq 1 is answered when DESCRIBE is already the newest request. A single shared handler would
  // send this answer to AnswerLog instead of s_vRoutes.
  const std::string strFirst = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  EXPECT_EQ(FeedMessageBuffer(c.pRequest, strFirst, strFirst.size()), 0);
  EXPECT_EQ(s_vRoutes, std::vector<std::string>{"options"});
  EXPECT_STREQ(c.pRequest->GetAnswered().szMethod, "OPTIONS");
  ClearMessageBuffer(c.pRequest);

  const std::string strSecond = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
  EXPECT_EQ(FeedMessageBuffer(c.pRequest, strSecond, strSecond.size()), 0);
  EXPECT_STREQ(c.pRequest->GetAnswered().szMethod, "GET_PARAMETER");
  EXPECT_TRUE(c.pRequest->GetAnswered().IsHeartBeat());
  EXPECT_EQ(s_vRoutes.size(), 1u) << "the heartbeat had no handler";
  ClearMessageBuffer(c.pRequest);

  AnswerLog::Get().Clear();
  const std::string strThird = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 3\r\n\r\nv=0";
  EXPECT_EQ(FeedMessageBuffer(c.pRequest, strThird, strThird.size()), 0);
  // The body alone proves the method was looked up too: for a DESCRIBE the handler gets the body
  // and not the header.
  EXPECT_EQ(AnswerLog::Get().Answers(), std::vector<std::string>{"v=0"});
  EXPECT_EQ(c.pRequest->GetPendingCount(), 0u);
}

// Requests built on several threads at once go out whole, in CSeq order.
TEST(RtspRequestTest, ConcurrentRequestsGoOutWholeInCSeqOrder) {
  Connected c;
  c.h.m_owner.m_uState = IRtspRequestOwner::kStateRunning;
  c.pRequest->SetTeardownFlag(1);
  const int kThreads = 4, kPerThread = 50;
  std::vector<std::thread> vThreads;
  for (int t = 0; t < kThreads; ++t) {
    vThreads.emplace_back([&c, t] {
      // Marks the thread and closes the request, so a request mixed with the text of another
      // thread breaks the pattern checked below.
      std::string strEnding = "X-Thread: " + std::to_string(t) + "\r\n\r\n";
      for (int i = 0; i < kPerThread; ++i) {
        c.pRequest->SendRequest(t % 2 ? "GET_PARAMETER" : "PLAY", "HeartBeat", nullptr, &c.h.m_owner, 5000,
                                strEnding.c_str());
      }
    });
  }
  std::vector<std::string> vRequests;
  // Reads all 200 requests while the threads may still be sending; the join comes afterwards.
  for (int i = 0; i < kThreads * kPerThread; ++i) vRequests.push_back(c.peer.ReadRequest());
  for (auto& thread : vThreads) thread.join();
  for (size_t i = 0; i < vRequests.size(); ++i) {
    const std::string& str = vRequests[i];
    // The request read at position i must have CSeq i + 1. This holds only if taking the number
    // and sending the text happen as one step: two threads could otherwise take 5 and 6 and send
    // them the other way round.
    EXPECT_NE(str.find("\r\nCSeq: " + std::to_string(i + 1) + "\r\n"), std::string::npos) << str;
    EXPECT_NE(str.find("User-Agent: KelPlayer-LumPlayer1.0\r\nX-Thread: "), std::string::npos) << str;
  }
}

TEST(RtspRequestTest, BytesAfterThePlayAnswerStartTheInterleavedData) {
  Connected c;
  c.peer.StartDrain();
  c.pRequest->SetTeardownFlag(1);
  ASSERT_EQ(c.Send("PLAY"), 0);
  const std::string strAnswer = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: s\r\n\r\n";
  // Eleven bytes: a complete frame of four header and four payload bytes, then the first three
  // bytes of another. The explicit length is needed because the text contains zero bytes. The cut
  // frame must be kept as well, or the data after it would lose its framing.
  const std::string strData("$\x00\x00\x04RTP!$\x01\x00", 11);
  EXPECT_EQ(FeedMessageBuffer(c.pRequest, strAnswer + strData, strAnswer.size() + strData.size()), 0);
  ASSERT_EQ(c.pRequest->GetPacketLength(), static_cast<int32_t>(strData.size()));
  EXPECT_EQ(memcmp(c.pRequest->GetPacketBuffer(), strData.data(), strData.size()), 0);
  EXPECT_EQ(AnswerLog::Get().Answers().back(), strAnswer) << "the handler sees the answer alone";
}

// ---- bad input -------------------------------------------------------------------------------

TEST(RtspRequestTest, BadInputGivesTheDocumentedCodeAndALogLine) {
  const struct {
    const char* pszName;
    std::string strBytes;
    int32_t iResult;
    // Null when no log line is expected; the log is not checked then.
    const char* pszLogged;
  } kCases[] = {
      {"header without an end that fills the buffer", "RTSP/1.0 200 OK\r\nX: " + std::string(kBufferSize, 'a'),
       kNoMemoryCode, "Data length exceed the max length"},
      {"header longer than the buffer", std::string(kBufferSize + 1, 'h'), kNoMemoryCode,
       "Data length exceed the max length"},
      {"line feeds without carriage returns, buffer full",
       "RTSP/1.0 200 OK\nCSeq: 1\n\n" + std::string(kBufferSize - 25, '\n'), kNoMemoryCode,
       "Data length exceed the max length"},
      {"Content-Length beyond 32 bits", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       kNoMemoryCode, "Data length exceed the max length"},
      {"Content-Length beyond the buffer", "RTSP/1.0 200 OK\r\nContent-Length: 32768\r\n\r\n", kNoMemoryCode,
       "Data length exceed the max length"},
      {"interleaved frame longer than the buffer", std::string("$\x00\xff\xff", 4) + std::string(100, 'r'),
       kNoMemoryCode, "interleaved frame before the response exceeds the max length"},
      {"truncated interleaved frame", std::string("$\x00\x01\x00", 4) + std::string(100, 'r'), kNeedMoreCode, nullptr},
      {"line feeds without carriage returns", "RTSP/1.0 200 OK\nCSeq: 1\n\n", kNeedMoreCode, nullptr},
      {"status line without a number", "RTSP/1.0 OK\r\n\r\n", kMalformedCode, "Parse ResponseCode failed"},
      {"session identifier of 1000 characters", "RTSP/1.0 200 OK\r\nSession: " + std::string(1000, 's') + "\r\n\r\n",
       kMalformedCode, "Missing or bad \"Session:\" header"},
      {"negative Content-Length", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", kMalformedCode,
       "unreadable or conflicting Content-Length"},
      {"Content-Length with letters", "RTSP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\n" + std::string(12, 'b'),
       kMalformedCode, "unreadable or conflicting Content-Length"},
      {"two different Content-Length lines",
       "RTSP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", kMalformedCode,
       "unreadable or conflicting Content-Length"},
      {"RTP-Info without a subsession and a huge value",
       "RTSP/1.0 200 OK\r\nRTP-Info: url=" + std::string(20000, 'u') + "\r\n\r\n", 0, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    LogCapture::Get().Clear();
    // Nothing connects to this address. A new harness for each case keeps leftovers of one bad
    // answer, such as a frame still being awaited, out of the next.
    RequestHarness h("rtsp://127.0.0.1:9/bad");
    std::vector<char> vBuf(kBufferSize + 2, 0);
    // Cuts longer inputs to one byte above the buffer size and leaves the last byte of vBuf zero
    // as a terminator. An input of exactly kBufferSize + 1 bytes still goes in whole.
    size_t uLen = std::min(c.strBytes.size(), vBuf.size() - 1);
    memcpy(vBuf.data(), c.strBytes.data(), uLen);
    EXPECT_EQ(RtspAnswerResultCode(h.m_pRequest->ProcessResponseHandler(vBuf.data(), static_cast<uint32_t>(uLen))),
              c.iResult);
    if (c.pszLogged) {
      EXPECT_TRUE(LogCapture::Get().Contains(c.pszLogged));
    }
  }
}

// Mutated answers, split at random, run under the sanitizers: whatever the
// result, nothing is read or written outside the buffers.
TEST(RtspRequestTest, MutatedAnswersStayInsideTheBuffers) {
  const std::vector<std::string> vSeeds = {
      "RTSP/1.0 200 OK\r\nCSeq: 0\r\nSession: 4711;timeout=30\r\nTransport: RTP/AVP;unicast;client_port=1-2;"
      "server_port=3-4;source=10.0.0.1\r\n\r\n",
      "RTSP/1.0 200 OK\r\nCSeq: 0\r\nRange: npt=10-20\r\nScale: 2.0\r\nRTP-Info: url=rtsp://h/s/trackID=0;seq=1;"
      "rtptime=2,url=rtsp://h/s/trackID=1;seq=3\r\n\r\n",
      "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nContent-Length: 3\r\n\r\nabc",
      "RTSP/1.0 302 Found\r\nLocation: rtsp://u:p@h/s\r\n\r\n",
      "ANNOUNCE rtsp://h/s RTSP/1.0\r\nContent-Length: 4\r\n\r\nv=0\n",
      std::string("$\x00\x00\x02" "ab", 6) + "RTSP/1.0 404 Not Found\r\nContent-Base: rtsp://h/b/\r\n\r\n",
  };
  // Digits, separators, line ends and '$' are the characters the parser decides on, so a change is
  // more likely to reach an unusual branch than a random byte would be. The sizeof - 1 below
  // leaves out the terminating zero.
  const char kAlphabet[] = ";,=- .0123456789\"\r\n:$/aZ@";
  // The fixed seed makes each run produce the same inputs, so a failure can be repeated.
  std::mt19937 rng(99);
  FakeMediaSession media;
  std::unique_ptr<RequestHarness> pHarness;
  for (int i = 0; i < 1500; ++i) {
    // A harness serves up to 50 inputs, so state left by one answer also meets the next ones, and
    // is then replaced. The first reset destroys the old harness before the new one is built.
    if (!pHarness || i % 50 == 0) {
      pHarness.reset();
      pHarness.reset(new RequestHarness("rtsp://127.0.0.1:9/fuzz"));
      pHarness->m_pRequest->SetAuthentic(Credentials());
    }
    // Set again each time, because an RTP-Info header can make the video subsession current.
    pHarness->m_pRequest->SetCurrentSubsession(&media.m_audio);
    std::string str = vSeeds[rng() % vSeeds.size()];
    // Runs one to eight times: a draw of 0 gives one change, a draw of 7 gives eight. Characters
    // are inserted or overwritten but not removed, so the string is never empty and the modulo by
    // its size is valid.
    for (int m = static_cast<int>(rng() % 8); m >= 0; --m) {
      size_t uPos = rng() % str.size();
      if (rng() % 2) {
        str.insert(uPos, 1, kAlphabet[rng() % (sizeof(kAlphabet) - 1)]);
      } else {
        str[uPos] = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
      }
    }
    CRtspRequest* pRequest = pHarness->m_pRequest;
    // Can be 0, so a feed without any bytes is covered too.
    size_t uSplit = rng() % str.size();
    int32_t iRet = FeedMessageBuffer(pRequest, str, uSplit);
    // The second feed follows only if the first wanted more; any other result has already ended
    // the answer.
    if (iRet == kNeedMoreCode) iRet = FeedMessageBuffer(pRequest, str, str.size());
    ClearMessageBuffer(pRequest);
    if (iRet == kNeedMoreCode) pHarness.reset();  // its framer still waits for more
  }
}

TEST(RtspRequestTest, HeartBeatPeriod) {
  const struct {
    const char* pszSession;
    // Normally the time-out less two seconds, so 60 gives 58. A time-out of 3 gives 2 where the
    // subtraction would leave 1, and a missing, zero or negative one counts as 60.
    int32_t iPeriod;
  } kCases[] = {{"s;timeout=60", 58}, {"s;timeout=3", 2}, {"s", 58}, {"s;timeout=0", 58}, {"s;timeout=-4", 58}};
  for (const auto& c : kCases) {
    RequestHarness h("rtsp://127.0.0.1:9/x");
    std::string strAnswer = std::string("RTSP/1.0 200 OK\r\nSession: ") + c.pszSession + "\r\n\r\n";
    std::vector<char> vBuf(strAnswer.begin(), strAnswer.end());
    // The terminating zero is in the buffer but not in the length passed on.
    vBuf.push_back('\0');
    ASSERT_EQ(h.m_pRequest->ProcessResponseHandler(vBuf.data(), static_cast<uint32_t>(strAnswer.size())),
              RtspAnswerResult::kDone);
    EXPECT_EQ(h.m_pRequest->CalcHeartBeatInterval(), c.iPeriod) << c.pszSession;
    // Called twice because the period is only computed from the stored time-out; a call that
    // reduced the stored value would give a smaller result the second time.
    EXPECT_EQ(h.m_pRequest->CalcHeartBeatInterval(), c.iPeriod) << "reading it changes nothing";
  }
  RequestHarness h("rtsp://127.0.0.1:9/push");
  static char szSdp[] = "v=0\r\n";
  VQC_STREAM_INFO stInfo = {};
  stInfo.iProtocol = VQC_PROTOCOL_RTSP;
  stInfo.StreamType = 1;
  stInfo.pSrcInfo = szSdp;
  // Leaves out the terminating zero of the array.
  stInfo.uSrcInfoLen = sizeof(szSdp) - 1;
  ASSERT_EQ(VQC_SetStreamInfo(h.m_iId, &stInfo), 0);
  ASSERT_EQ(VQC_SetTransmitMode(h.m_iId, VQC_TRANSMIT_UDP, 58000), 0);
  // No session has been answered here, so the default time-out would give 58; pushing over UDP
  // replaces that with a fixed short period.
  EXPECT_EQ(h.m_pRequest->CalcHeartBeatInterval(), 2) << "push over UDP";
}

}  // namespace
