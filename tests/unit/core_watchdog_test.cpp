// The silence watchdog: a stream silent for longer than its time-out is
// closed with message 1 and error code kReportCoreWatchdogClose; paused, push, DASH and
// unopened streams are left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/MsgHandler.h"
#include "core/Watchdog.h"
#include "core_test_support.h"
#include "foundation/log/ReportCodes.h"

namespace {

using namespace coretest;

// Fixture for handles backed by the fake module. m_vHandles lists what TearDown still has to
// destroy, and m_host, the default recorder, outlives TearDown, so a callback raised during a
// destroy still has a live target.
class CoreWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFakeModules();
    ModuleLog::Get().Clear();
  }
  void TearDown() override {
    for (int32_t iId : m_vHandles) VQC_Destroy(iId);
    ModuleBehaviour::Get().Reset();
  }
  // The handle is listed before the later steps can fail, so TearDown still destroys it. Callbacks
  // and time-out are set before the open, since the watchdog may act on the stream from then on.
  int32_t CreateOpen(int32_t iProtocol, uint32_t uTimeoutMs, HostRecorder* pHost = nullptr) {
    if (!pHost) pHost = &m_host;
    int32_t iId = CreateHandle(iProtocol, pHost);
    EXPECT_GE(iId, 0);
    m_vHandles.push_back(iId);
    EXPECT_EQ(0, VQC_SetErrorCodeCallBack(iId, 0, &HostRecorder::OnError, pHost));
    EXPECT_EQ(0, VQC_SetTimeout(iId, uTimeoutMs));
    EXPECT_EQ(0, OpenHandle(iId, pHost));
    return iId;
  }
  // One watchdog pass, on the event loop where the real one runs.
  static void Check() {
    RunOnEventLoop([] { Watchdog::CheckAll(VelqonMgr::GetInstance()); });
  }

  HostRecorder m_host;
  std::vector<int32_t> m_vHandles;
};

// The expected results fit a comparison in whole seconds, both sides rounded down: 5999 ms counts
// as 5, which is not above 5, while 6000 ms counts as 6. A time-out of 999 ms counts as 0, so 1000
// ms of silence closes.
TEST_F(CoreWatchdogTest, ClosesAfterTheTimeOutNotBefore) {
  struct Case {
    uint32_t uTimeoutMs;
    int64_t llSilentMs;
    bool bClosed;
  } aCases[] = {
      {5000, 5000, false}, {5000, 5999, false}, {5000, 6000, true},
      {999, 999, false},   {999, 1000, true},   {1000, 1999, false},
      {1000, 2000, true},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(std::to_string(c.uTimeoutMs) + " ms, silent " + std::to_string(c.llSilentMs));
    FakeClock clock;
    HostRecorder host;
    int32_t iId = CreateOpen(1, c.uTimeoutMs, &host);
    Check();  // the first look starts the last-packet time
    clock.Advance(c.llSilentMs);
    Check();
    EXPECT_EQ(!c.bClosed, Entry(iId)->IsOpen());
    EXPECT_EQ(c.bClosed ? 1 : 0, ModuleLog::Get().Count(iId, "close"));
    EXPECT_EQ(c.bClosed ? 1 : 0, host.CountMessages(iId, 1));
    if (c.bClosed) {
      EXPECT_EQ(kStreamClosedText, host.Messages().back().strData);
      EXPECT_EQ(std::vector<uint32_t>{kReportCoreWatchdogClose}, host.Codes());
    }
    // The handle must go while its recorder, local to this round, still exists. Clearing the list
    // keeps TearDown from destroying the same id again.
    VQC_Destroy(iId);
    m_vHandles.clear();
    ModuleLog::Get().Clear();
  }
}

TEST_F(CoreWatchdogTest, ArrivingDataKeepsAStreamOpen) {
  FakeClock clock;
  int32_t iId = CreateOpen(1, 1000);
  // Ten rounds add up to 15000 ms against a time-out of 1000, but the refresh follows each
  // advance, so a pass sees no silence.
  for (int i = 0; i < 10; ++i) {
    clock.Advance(1500);
    Stream(iId)->RefreshLastPacketTime();
    Check();
  }
  EXPECT_TRUE(Entry(iId)->IsOpen());
}

TEST_F(CoreWatchdogTest, StreamsLeftAlone) {
  FakeClock clock;
  int32_t iPaused = CreateOpen(1, 1000);
  int32_t iDash = CreateOpen(6, 1000);
  // Push handles are built by hand because their direction must be set between create and open.
  int32_t iPushInfo = CreateHandle(1, &m_host);
  m_vHandles.push_back(iPushInfo);
  VQC_STREAM_INFO stPush = {};
  stPush.iProtocol = 1;
  stPush.StreamType = 1;
  stPush.uSrcInfoLen = 3;
  stPush.pSrcInfo = const_cast<char*>("v=0");
  ASSERT_EQ(0, VQC_SetStreamInfo(iPushInfo, &stPush));
  ASSERT_EQ(0, OpenHandle(iPushInfo, &m_host));
  int32_t iPushFlag = CreateHandle(2, &m_host);
  m_vHandles.push_back(iPushFlag);
  VQC_INFO stRtmp = {};
  stRtmp.iProtocol = 2;
  stRtmp.u.stRtmp.uMode = 1;
  ASSERT_EQ(0, VQC_SetInfo(iPushFlag, &stRtmp));
  ASSERT_EQ(0, OpenHandle(iPushFlag, &m_host));
  int32_t iNotOpen = CreateHandle(1, &m_host);
  m_vHandles.push_back(iNotOpen);

  // The flag is shared by the fake modules, so here it pauses iDash too. That DASH is exempt in
  // its own right shows only after the flag is cleared.
  ModuleBehaviour::Get().bPaused = true;
  Check();
  clock.Advance(100000);
  Check();
  for (int32_t iId : {iPaused, iDash, iPushInfo, iPushFlag}) EXPECT_TRUE(Entry(iId)->IsOpen()) << iId;
  EXPECT_TRUE(m_host.Messages().empty());
  EXPECT_EQ(0, ModuleLog::Get().Count(iNotOpen, "close"));

  // Resumed, the paused stream is watched again, its silence counted from then.
  ModuleBehaviour::Get().bPaused = false;
  // 100000 ms have passed since the first pass, so counting the paused time would close the stream
  // here.
  Check();
  EXPECT_TRUE(Entry(iPaused)->IsOpen());
  clock.Advance(2000);
  Check();
  EXPECT_FALSE(Entry(iPaused)->IsOpen());
  EXPECT_TRUE(Entry(iDash)->IsOpen());
  EXPECT_TRUE(Entry(iPushInfo)->IsOpen());
  EXPECT_TRUE(Entry(iPushFlag)->IsOpen());
}

TEST_F(CoreWatchdogTest, ALastPacketAfterNowIsNotSilence) {
  FakeClock clock;
  int32_t iId = CreateOpen(1, 1000);
  Stream(iId)->RefreshLastPacketTime();
  // Now lies 60000 ms before the last packet; taken as unsigned, that difference would look like a
  // huge silence.
  clock.Advance(-60000);
  Check();
  EXPECT_TRUE(Entry(iId)->IsOpen());
}

TEST_F(CoreWatchdogTest, AReopenedStreamStartsAFreshSilence) {
  FakeClock clock;
  int32_t iId = CreateOpen(1, 1000);
  Check();
  clock.Advance(1500);
  ASSERT_EQ(0, VQC_Close(iId));
  clock.Advance(10000);
  ASSERT_EQ(0, OpenHandle(iId, &m_host));
  // The old last-packet time is 11500 ms back, so keeping it across the reopen would close the
  // stream in this pass.
  Check();
  EXPECT_TRUE(Entry(iId)->IsOpen());
  clock.Advance(2000);
  Check();
  EXPECT_FALSE(Entry(iId)->IsOpen());
}

TEST_F(CoreWatchdogTest, TheScheduledWatchdogClosesASilentStream) {
  // No fake clock and no Check here: real time and the scheduler's own pass must close the stream.
  // The start is taken before the open, so the measured time cannot come out too short.
  auto tOpen = std::chrono::steady_clock::now();
  int32_t iId = CreateOpen(1, 1000);
  ASSERT_TRUE(m_host.WaitMessage(iId, 1));
  auto llElapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tOpen).count();
  EXPECT_GE(llElapsedMs, 1000) << "never before the time-out";
  EXPECT_FALSE(Entry(iId)->IsOpen());
  EXPECT_EQ(std::vector<uint32_t>{kReportCoreWatchdogClose}, m_host.Codes());
}

}  // namespace
