// The request engine against GStreamer's RTSP server (tests/fixtures/rtsp_server.py
// under Debian's /usr/bin/python3), started on a free loopback port.
#include <cstdlib>

#include "e2e/fixture_process.h"
#include "unit/rtsp_test_support.h"

using namespace rtsptest;

namespace {

// Adjacent literals are joined without a separator, so the blank at the end of a piece keeps two
// package names apart.
const char kPackages[] =
    "gstreamer1.0-rtsp gir1.2-gst-rtsp-server-1.0 python3-gi gstreamer1.0-plugins-base gstreamer1.0-plugins-good "
    "gstreamer1.0-plugins-ugly";
// ExpectNoPasswordLogged searches for this text, so it must be a string that does not turn up in
// the logs for another reason.
const char kPassword[] = "e2e-Secret";

// The fixture server, stopped by closing its standard input (or after 60 s).
class RtspServerProcess : public e2e::FixtureProcess {
 public:
  explicit RtspServerProcess(const std::vector<std::string>& vArgs)
      : FixtureProcess(e2e::Fixture("rtsp_server.py"), WithTimeLimit(vArgs), kPackages) {}

 private:
  static std::vector<std::string> WithTimeLimit(const std::vector<std::string>& vArgs) {
    // Static because it runs before the base class is built. The time limit goes first and the
    // caller's arguments follow in their order.
    std::vector<std::string> v = {"--max-seconds", "60"};
    v.insert(v.end(), vArgs.begin(), vArgs.end());
    return v;
  }
};

// Answers handed to the handlers of the requests.
std::mutex g_answerMutex;
// Global because the answer handler is a plain function that gets no pointer to the test. A new
// DescribeSequence empties it, so two sequences must not run at once.
std::vector<std::string> g_vAnswers;

void RecordAnswer(IRtspRequestOwner*, char* pData) {
  std::lock_guard<std::mutex> lock(g_answerMutex);
  // A null answer is stored as an empty string, so the number of entries still equals the number
  // of handler calls.
  g_vAnswers.push_back(pData ? pData : "");
}

std::vector<std::string> Answers() {
  std::lock_guard<std::mutex> lock(g_answerMutex);
  return g_vAnswers;
}

// OPTIONS, then DESCRIBE; a 401 that the engine may answer is answered by
// sending the same request again, as the client's sequence does.
class DescribeSequence {
 public:
  // h is built from strUrl, so strUrl has to stay declared before it.
  DescribeSequence(uint16_t uPort, const std::string& strPath, const char* pszPassword)
      : uPort(uPort), strUrl("rtsp://127.0.0.1:" + std::to_string(uPort) + strPath), h(strUrl) {
    {
      std::lock_guard<std::mutex> lock(g_answerMutex);
      g_vAnswers.clear();
    }
    CRtspRequest* pRequest = h.m_pRequest;
    FakeOwner* pOwner = &h.m_owner;
    // The hook drives the sequence from the signals: a finished OPTIONS sends DESCRIBE, and a
    // DESCRIBE marked bResend sends it once more. Other results send nothing, so a refusal with
    // kAuthRefused ends the exchange instead of looping. An OPTIONS marked bResend is not repeated
    // either.
    pOwner->SetHook([pRequest, pOwner](const FakeOwner::Signal& s) -> int32_t {
      if (s.eResult != RtspAnswerResult::kDone) return 0;
      if (s.strMethod == "OPTIONS" && !s.bResend) {
        return pRequest->SendRequest("DESCRIBE", "", &RecordAnswer, pOwner, 5000, "Accept: application/sdp\r\n\r\n");
      }
      if (s.strMethod == "DESCRIBE" && s.bResend) {
        return pRequest->SendRequest("DESCRIBE", "", &RecordAnswer, pOwner, 5000, "Accept: application/sdp\r\n\r\n");
      }
      return 0;
    });
    // With a null password the credentials stay unset, as for the open mount.
    if (pszPassword) cCredentials.SetUserAndPassword("user", pszPassword, 0);
  }
  // Connects and sends the first OPTIONS with the credentials.
  bool Start() {
    // Credentials are passed with this first request only; the DESCRIBE requests sent by the hook
    // do not name them again.
    return h.Connect("127.0.0.1", uPort) &&
           h.m_pRequest->SendRequest("OPTIONS", "", &RecordAnswer, &h.m_owner, 5000, &cCredentials) == 0;
  }
  // Runs the sequence until the DESCRIBE has a final answer.
  bool Run() {
    // Any DESCRIBE signal without bResend ends the wait, whatever its result, so callers still
    // have to check DescribeResult().
    return Start() && WaitFor([&] {
      for (const auto& s : h.m_owner.Signals()) {
        if (s.strMethod == "DESCRIBE" && !s.bResend) return true;
      }
      return false;
    });
  }
  int CountResends() {
    int n = 0;
    for (const auto& s : h.m_owner.Signals()) n += s.bResend;
    return n;
  }
  // Needs at least one signal, since back() on an empty list is undefined; call it after Run() has
  // returned true.
  RtspAnswerResult DescribeResult() { return h.m_owner.Signals().back().eResult; }

  uint16_t uPort;
  std::string strUrl;
  RequestHarness h;
  Authentic cCredentials;
};

class RtspRequestE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server serves the whole suite, with a mount for each kind of access: open, Digest and
    // Basic.
    s_pServer = new RtspServerProcess({"--mount", "/live", "--mount", std::string("/digest:auth=digest,user=user,password=") + kPassword,
                                       "--mount", std::string("/basic:auth=basic,user=user,password=") + kPassword});
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
  }
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so each test reports the server's
    // error instead of failing later on a connection.
    ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error();
    LogCapture::Get().Clear();
  }
  static void ExpectNoPasswordLogged(DescribeSequence& seq) {
    // Log lines are searched for the password itself, for a quoted user name as a Digest header
    // carries it, and for the start of a Basic header. Report texts are searched for the password
    // only.
    for (const std::string& strLine : LogCapture::Get().Lines()) {
      EXPECT_EQ(strLine.find(kPassword), std::string::npos) << strLine;
      EXPECT_EQ(strLine.find("username=\""), std::string::npos) << strLine;
      EXPECT_EQ(strLine.find("Authorization: Basic dXNl"), std::string::npos) << strLine;
    }
    for (const std::string& strText : seq.h.m_recorder.ReportTexts()) {
      EXPECT_EQ(strText.find(kPassword), std::string::npos) << strText;
    }
  }

  static RtspServerProcess* s_pServer;
};
RtspServerProcess* RtspRequestE2eTest::s_pServer = nullptr;

TEST_F(RtspRequestE2eTest, OptionsAndDescribeOfAnOpenMount) {
  DescribeSequence seq(s_pServer->Port(), "/live", nullptr);
  ASSERT_TRUE(seq.Run());
  auto vSignals = seq.h.m_owner.Signals();
  // Exactly two signals mean that neither request was challenged or repeated.
  ASSERT_EQ(vSignals.size(), 2u);
  EXPECT_EQ(vSignals[0].strMethod, "OPTIONS");
  EXPECT_EQ(vSignals[0].eResult, RtspAnswerResult::kDone);
  EXPECT_EQ(vSignals[1].eResult, RtspAnswerResult::kDone);
  auto vAnswers = Answers();
  ASSERT_EQ(vAnswers.size(), 2u);
  EXPECT_NE(vAnswers[0].find("GET_PARAMETER"), std::string::npos) << vAnswers[0];
  EXPECT_EQ(vAnswers[1].rfind("v=0", 0), 0u) << "the DESCRIBE handler gets the SDP: " << vAnswers[1];
  EXPECT_NE(vAnswers[1].find("H264"), std::string::npos);
  EXPECT_NE(vAnswers[1].find("PCMU"), std::string::npos);
  EXPECT_EQ(seq.h.m_pRequest->GetUrl(), seq.strUrl + "/") << "Content-Base becomes the base URL";
}

TEST_F(RtspRequestE2eTest, DigestMountIsAnsweredAfterOne401) {
  DescribeSequence seq(s_pServer->Port(), "/digest", kPassword);
  ASSERT_TRUE(seq.Run());
  // One resend is the 401 to the first DESCRIBE; the signals are OPTIONS, DESCRIBE with bResend,
  // then the final DESCRIBE.
  EXPECT_EQ(seq.CountResends(), 1);
  EXPECT_EQ(seq.DescribeResult(), RtspAnswerResult::kDone);
  ASSERT_FALSE(Answers().empty());
  EXPECT_EQ(Answers().back().rfind("v=0", 0), 0u);
  EXPECT_STRNE(seq.h.m_pRequest->GetAuthentic().GetNonce(), nullptr) << "a Digest challenge was read";
  ExpectNoPasswordLogged(seq);
}

TEST_F(RtspRequestE2eTest, BasicMountIsAnsweredAfterOne401) {
  DescribeSequence seq(s_pServer->Port(), "/basic", kPassword);
  ASSERT_TRUE(seq.Run());
  EXPECT_EQ(seq.CountResends(), 1);
  EXPECT_EQ(seq.DescribeResult(), RtspAnswerResult::kDone);
  ASSERT_FALSE(Answers().empty());
  EXPECT_EQ(Answers().back().rfind("v=0", 0), 0u);
  // Together with the Digest test this shows which scheme was used, as both tests otherwise expect
  // the same signals and SDP.
  EXPECT_EQ(seq.h.m_pRequest->GetAuthentic().GetNonce(), nullptr) << "a Basic challenge has no nonce";
  ExpectNoPasswordLogged(seq);
}

TEST_F(RtspRequestE2eTest, WrongPasswordIsRefusedAfterTheSecond401) {
  DescribeSequence seq(s_pServer->Port(), "/digest", "wrong-password");
  ASSERT_TRUE(seq.Start());
  // Waits for the refusal itself rather than using Run(), which would accept any final DESCRIBE
  // result.
  ASSERT_TRUE(WaitFor([&] {
    auto v = seq.h.m_owner.Signals();
    return !v.empty() && v.back().eResult == RtspAnswerResult::kAuthRefused;
  }));
  // The first 401 allows one more try with the credentials; the second must not lead to another,
  // so the count stays at 1.
  EXPECT_EQ(seq.CountResends(), 1);
  EXPECT_EQ(seq.h.m_owner.Signals().back().strMethod, "DESCRIBE");
}

}  // namespace
