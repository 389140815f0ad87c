// The MMSH module against our own peer, for the answers VLC never gives.
#include "e2e/fixture_process.h"
#include "e2e/mmsh_e2e_support.h"
#include "vqc.h"

namespace {

using mmsh_e2e::MmshSession;
using namespace std::chrono;

const uint32_t kTimeoutMs = 1500;

std::string HeaderPayload() { return mmsh_e2e::AsfHeaderGuid() + std::string(100, 'H'); }

std::string DataPayload(int i) { return std::string("D") + static_cast<char>(i) + std::string(98, 'x'); }

std::vector<std::string> Stream(int nPackets) {
  std::vector<std::string> v = {HeaderPayload()};
  for (int i = 0; i < nPackets; ++i) v.push_back(DataPayload(i));
  return v;
}

class MmshFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pServer = new e2e::FixtureProcess(e2e::Fixture("mmsh_server.py"), {}, "python3");
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_pServer->Error().empty()) << s_pServer->Error(); }
  static std::string Url(const char* pszMode) {
    return "mmsh://127.0.0.1:" + std::to_string(s_pServer->Port()) + "/" + pszMode;
  }
  static e2e::FixtureProcess* s_pServer;
};
e2e::FixtureProcess* MmshFixture::s_pServer = nullptr;

// Answers that play: the pieces that reach the host, and nothing after them.
TEST_F(MmshFixture, PlayedStreams) {
  struct Case {
    const char* pszMode;
    std::vector<std::string> vPieces;
  } aCases[] = {
      {"end", Stream(3)},           // '$E' with a reason, then more frames the client must not take
      {"end-noreason", Stream(3)},  // a 4-byte '$E'
      {"change", Stream(2)},        // expect-new-header=1: '$C', then the header, not delivered again
      {"length", Stream(3)},        // Content-Length on both answers; the describe ends at it
      {"split", Stream(10)},        // frames cut at many offsets
      {"empty-describe", Stream(2)},  // a describe with Content-Length 0 ends at its header
      {"payload-http", {HeaderPayload(), "HTTP/1.0 200 OK\r\n\r\n" + std::string(80, 'p'), DataPayload(0)}},
      {"badflag", Stream(1)},       // a frame flag '#' ends the play
      {"big", Stream(1)},           // a 40000-byte frame ends the play
  };
  for (const Case& c : aCases) {
    MmshSession session(Url(c.pszMode), kTimeoutMs);
    auto t0 = steady_clock::now();
    ASSERT_EQ(session.Module()->Open(0), 0) << c.pszMode;
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 1000) << c.pszMode;
    session.WaitPieces(c.vPieces.size(), seconds(5));
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(session.Pieces(), c.vPieces) << c.pszMode;
    EXPECT_EQ(session.Module()->Close(), 0) << c.pszMode;
  }
}

// Answers that fail the open: at once, or after the time-out for silence.
TEST_F(MmshFixture, RefusedDescribes) {
  ASSERT_EQ(VelqonMgr::Init_Inter(), 0);  // its queue and threads stay
  const size_t nFds = mmsh_e2e::OpenDescriptors();
  struct Case {
    const char* pszMode;
    bool bWaitsTimeout;
  } aCases[] = {
      {"404", false}, {"wrong-server", false}, {"wrong-type", false}, {"split-header", false},
      {"hflags3", false}, {"length-negative", false}, {"length-huge", false}, {"long-line", false},
      {"no-blank-line", false}, {"silence", true},
  };
  for (const Case& c : aCases) {
    MmshSession session(Url(c.pszMode), kTimeoutMs);
    auto t0 = steady_clock::now();
    EXPECT_EQ(session.Module()->Open(0), VQC_ERR_STATE) << c.pszMode;
    const int64_t llMs = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    if (c.bWaitsTimeout) {
      EXPECT_GE(llMs, kTimeoutMs - 50) << c.pszMode;
      EXPECT_LT(llMs, kTimeoutMs + 1000) << c.pszMode;
    } else {
      EXPECT_LT(llMs, 800) << c.pszMode;
    }
    EXPECT_EQ(session.Module()->Close(), VQC_ERR_STATE) << c.pszMode << ": closed already";
  }
  EXPECT_EQ(mmsh_e2e::OpenDescriptors(), nFds);
}

// A close from the data callback while the open still waits for the describe.
TEST_F(MmshFixture, CloseDuringTheDescribe) {
  MmshSession session(Url("length"), kTimeoutMs);
  std::atomic<int32_t> iClose{1};
  session.onPiece = [&](MmshSession* pSession, size_t) { iClose = pSession->Module()->Close(); };
  EXPECT_EQ(session.Module()->Open(0), VQC_ERR_STATE);
  EXPECT_EQ(iClose.load(), 0);
  EXPECT_EQ(session.PieceCount(), 1u);
  EXPECT_EQ(session.Module()->Close(), VQC_ERR_STATE);
}

}  // namespace
