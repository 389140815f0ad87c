// When a host may free what its callbacks use: once VQC_Destroy has returned
// outside the handle's callbacks, or once the callback that called it has
// returned. Several module threads deliver data and messages at once while the
// handle is destroyed; the host then frees its context at once, which
// ThreadSanitizer would see raced by any callback still running. Meant to run
// under TSan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core_test_support.h"

namespace {

using namespace coretest;

const int kWorkers = 4;
const int kMaxDeliveries = 20000;  // per worker; the destroy comes long before
const auto kCallbackTime = std::chrono::microseconds(300);

// What the host frees: its callbacks write it.
struct HostContext {
  std::atomic<uint64_t> ullTouches{0};
};

// Outlives every handle: counts callbacks, and those that start too late.
struct CallbackWatch {
  std::atomic<int> iInFlight{0};
  std::atomic<int> iCalls{0};
  std::atomic<int> iLate{0};
  std::atomic<bool> bFreed{false};
  // Runs inside every callback, with the number of the call.
  std::function<void(int32_t iId, int iCall)> fnInside;

  void Reset() {
    iInFlight = 0;
    iCalls = 0;
    iLate = 0;
    bFreed = false;
    fnInside = nullptr;
  }
};
CallbackWatch g_watch;

void Enter(int32_t iId, void* pUser) {
  g_watch.iInFlight++;
  int iCall = ++g_watch.iCalls;
  if (g_watch.bFreed) {
    g_watch.iLate++;
  } else {
    HostContext* pContext = static_cast<HostContext*>(pUser);
    pContext->ullTouches++;
  }
  std::this_thread::sleep_for(kCallbackTime);
  if (g_watch.fnInside) g_watch.fnInside(iId, iCall);
  g_watch.iInFlight--;
}

void OnData(int32_t iId, uint32_t, uint8_t*, uint32_t, void* pUser) { Enter(iId, pUser); }
void OnMessage(int32_t iId, uint32_t, void*, uint32_t, void* pUser) { Enter(iId, pUser); }

// Every worker delivers until the handle stops taking data; every fourth
// delivery is a message instead.
void Deliver(VQStream* pStream, int) {
  uint8_t aPacket[12] = {};
  for (int i = 0; i < kMaxDeliveries; ++i) {
    if (i % 4 == 3) {
      pStream->PostMessage(VQC_MSG_RTP_PORTS, const_cast<char*>("RtpPort:1,RtcpPort:2;"), 21);
    } else if (pStream->DeliverData(VQC_DATA_VIDEO, aPacket, sizeof(aPacket)) != 0) {
      return;
    }
  }
}

class CoreDestroyRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFakeModules();
    g_watch.Reset();
    m_pContext = new HostContext();
  }
  void TearDown() override {
    g_watch.fnInside = nullptr;
    delete m_pContext;
  }

  // An open handle whose module threads deliver; fnInside runs in every callback.
  int32_t CreateOpenWithWorkers(std::function<void(int32_t, int)> fnInside) {
    g_watch.fnInside = std::move(fnInside);
    int32_t iId = VQC_Create("rtsp://127.0.0.1:8554/live", VQC_PROTOCOL_RTSP);
    EXPECT_GE(iId, 0);
    if (iId < 0) return iId;
    EXPECT_EQ(0, VQC_SetMsgCallBack(iId, &OnMessage, m_pContext));
    EXPECT_EQ(0, VQC_Open(iId, &OnData, m_pContext));
    Module(iId)->RunOnWorkers(kWorkers, &Deliver);
    return iId;
  }

  // The host's free: nothing of the handle may run or start from here on.
  void FreeContext() {
    g_watch.bFreed = true;
    delete m_pContext;
    m_pContext = nullptr;
  }

  HostContext* m_pContext = nullptr;
};

TEST_F(CoreDestroyRuleTest, OutsideCallbacksDestroyReturnsOnceNoCallbackRuns) {
  // Some callbacks also call into the handle, as hosts do: they must not hold up the destroy.
  int32_t iId = CreateOpenWithWorkers([](int32_t iCbId, int iCall) {
    if (iCall % 8 == 0) VQC_SetTimeout(iCbId, 2000);
  });
  ASSERT_GE(iId, 0);
  ASSERT_TRUE(WaitUntil([] { return g_watch.iCalls.load() >= 100; }));
  EXPECT_EQ(0, VQC_Destroy(iId));
  EXPECT_EQ(0, g_watch.iInFlight.load()) << "a callback still runs after VQC_Destroy returned";
  FreeContext();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, g_watch.iLate.load());
  EXPECT_TRUE(WaitUntil([&] { return Stream(iId) == nullptr; }));
}

TEST_F(CoreDestroyRuleTest, FromACallbackDestroyReturnsOnceTheOtherCallbacksHaveReturned) {
  std::atomic<bool> bClaimed{false};
  std::atomic<int32_t> iResult{1};
  std::atomic<int> iOthersAtReturn{-1};
  int32_t iId = CreateOpenWithWorkers([&](int32_t iCbId, int iCall) {
    if (iCall < 100 || bClaimed.exchange(true)) return;
    iResult = VQC_Destroy(iCbId);
    iOthersAtReturn = g_watch.iInFlight.load() - 1;
  });
  ASSERT_GE(iId, 0);
  // The host frees its context once the destroying callback has returned.
  ASSERT_TRUE(WaitUntil([&] { return bClaimed.load() && g_watch.iInFlight.load() == 0; }));
  FreeContext();
  EXPECT_EQ(0, iResult.load());
  EXPECT_EQ(0, iOthersAtReturn.load()) << "another callback still ran when VQC_Destroy returned";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, g_watch.iLate.load());
  EXPECT_TRUE(WaitUntil([&] { return Stream(iId) == nullptr; }));
}

// The other callback waits for the entry mutex, which a host thread holds
// during a long open: the destroy from inside a callback must not wait for it
// forever, and the waiting call gives up with VQC_ERR_NO_STREAM.
TEST_F(CoreDestroyRuleTest, FromACallbackWhileAnotherCallbackWaitsForTheEntry) {
  std::atomic<bool> bInInfo{false};
  std::atomic<int32_t> iInfoResult{1};
  std::atomic<int32_t> iDestroyResult{1};
  std::atomic<bool> bDestroyed{false};
  // The first callback asks for the entry; the second destroys.
  g_watch.fnInside = [&](int32_t iCbId, int iCall) {
    if (iCall == 1) {
      bInInfo = true;
      VQC_INFO stInfo = {};
      iInfoResult = VQC_GetInfo(iCbId, &stInfo);
    } else {
      iDestroyResult = VQC_Destroy(iCbId);
      bDestroyed = true;
    }
  };
  int32_t iId = VQC_Create("rtsp://127.0.0.1:8554/live", VQC_PROTOCOL_RTSP);
  ASSERT_GE(iId, 0);
  ModuleBehaviour::Get().bHoldOpen = true;
  std::thread opener([&] { VQC_Open(iId, &OnData, m_pContext); });
  ASSERT_TRUE(WaitUntil([] { return ModuleBehaviour::Get().iHeldOpens.load() == 1; }));
  Module(iId)->RunOnWorkers(2, [&](VQStream* pStream, int iWorker) {
    uint8_t aPacket[12] = {};
    if (iWorker == 1) {
      WaitUntil([&] { return bInInfo.load(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pStream->DeliverData(VQC_DATA_VIDEO, aPacket, sizeof(aPacket));
  });
  bool bReturned = WaitUntil([&] { return bDestroyed.load(); });
  ModuleBehaviour::Get().bHoldOpen = false;  // ends a deadlock, if there is one
  opener.join();
  EXPECT_TRUE(bReturned) << "VQC_Destroy from the callback waited for a callback that waited for the entry";
  EXPECT_EQ(0, iDestroyResult.load());
  EXPECT_EQ(VQC_ERR_NO_STREAM, iInfoResult.load());
  EXPECT_TRUE(WaitUntil([&] { return Stream(iId) == nullptr; }));
}

// Two callbacks destroy the handle at the same time: one does it, the other
// is told at once that the handle is going, and neither waits for the other.
TEST_F(CoreDestroyRuleTest, TwoCallbacksDestroyAtOnce) {
  std::atomic<int> iArrived{0};
  std::atomic<int> iDone{0};
  std::atomic<int32_t> aResults[2] = {{1}, {1}};
  int32_t iId = CreateOpenWithWorkers([&](int32_t iCbId, int iCall) {
    if (iCall < 100) return;
    int iMine = iArrived++;
    if (iMine >= 2) return;
    WaitUntil([&] { return iArrived.load() >= 2; });
    aResults[iMine] = VQC_Destroy(iCbId);
    iDone++;
  });
  ASSERT_GE(iId, 0);
  ASSERT_TRUE(WaitUntil([&] { return iDone.load() == 2; }));
  ASSERT_TRUE(WaitUntil([] { return g_watch.iInFlight.load() == 0; }));
  FreeContext();
  EXPECT_EQ(std::min(aResults[0].load(), aResults[1].load()), VQC_ERR_NO_STREAM);
  EXPECT_EQ(std::max(aResults[0].load(), aResults[1].load()), 0);
  EXPECT_TRUE(WaitUntil([&] { return Stream(iId) == nullptr; }));
}

}  // namespace
