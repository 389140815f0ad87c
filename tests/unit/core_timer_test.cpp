#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/TimerService.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs fn on another thread; a call that does not return within the bound
// (a deadlock) ends the test process with a message.
template <typename Func>
void RunBounded(Func fn, std::chrono::seconds bound, const char* pszWhat) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&fn, &done] {
    fn();
    done.set_value();
  });
  if (finished.wait_for(bound) != std::future_status::ready) {
    fprintf(stderr, "%s did not return within %lld s\n", pszWhat, static_cast<long long>(bound.count()));
    abort();
  }
  runner.join();
}

// Records the time of each callback.
struct CallLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> calls;

  static void Callback(uint32_t /*uTimerId*/, void* pUser) {
    CallLog* pLog = static_cast<CallLog*>(pUser);
    std::lock_guard<std::mutex> lock(pLog->mutex);
    pLog->calls.push_back(Clock::now());
    pLog->changed.notify_all();
  }

  bool WaitForCalls(size_t nCount, std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, [&] { return calls.size() >= nCount; });
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
};

void NoOp(uint32_t, void*) {}

// Whether the system has the multimedia timer: then a timer asked for with it
// is called first after one period, on the system's timer thread.
#ifdef _WIN32
const bool kHasMultimediaTimer = true;
#else
const bool kHasMultimediaTimer = false;
#endif

// The tests of both kinds of timer: a timer thread (0) and the multimedia
// timer (1; where there is none, a timer thread as well).
class TimerKindTest : public ::testing::TestWithParam<int32_t> {
 protected:
  int32_t Kind() const { return GetParam(); }
  bool FirstCallAfterAPeriod() const { return kHasMultimediaTimer && Kind() != 0; }
};

INSTANTIATE_TEST_SUITE_P(Kinds, TimerKindTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param != 0 ? "Multimedia" : "Thread");
                         });

TEST_P(TimerKindTest, FirstCallbackSoonThenEveryPeriod) {
  const auto kPeriod = milliseconds(500);
  CallLog log;
  uint32_t uId = kTimerFailed;
  Clock::time_point tStart = Clock::now();
  ASSERT_EQ(TimerSetTimer(CallLog::Callback, &log, 500, &uId, Kind()), 0u);
  ASSERT_LT(uId, kTimerSlotCount);
  bool bGotThree = log.WaitForCalls(3, std::chrono::seconds(20));
  EXPECT_EQ(TimerKillTimer(uId), 0);
  ASSERT_TRUE(bGotThree);
  std::lock_guard<std::mutex> lock(log.mutex);
  if (!FirstCallAfterAPeriod()) {
    EXPECT_LT(log.calls[0] - tStart, kPeriod * 4 / 5);  // not a whole period after the start
  }
  // Expiries follow the schedule start + 1 ms + k periods, never earlier.
  for (size_t k = 1; k < 3; ++k) EXPECT_GE(log.calls[k] - tStart, kPeriod * k) << "callback " << k;
}

// Periods are kept: over a span the count is near span / period (the bounds
// are loose: a loaded machine delays expiries, but never adds any).
TEST_P(TimerKindTest, CallbackCountOverASpanFollowsThePeriod) {
  const int kPeriodMs = 10;
  std::atomic<int> nCalls{0};
  auto pfnCount = [](uint32_t, void* pUser) { static_cast<std::atomic<int>*>(pUser)->fetch_add(1); };
  uint32_t uId = kTimerFailed;
  Clock::time_point tStart = Clock::now();
  ASSERT_EQ(TimerSetTimer(pfnCount, &nCalls, kPeriodMs, &uId, Kind()), 0u);
  std::this_thread::sleep_for(milliseconds(1000));
  ASSERT_EQ(TimerKillTimer(uId), 0);
  const long long llSpanMs = std::chrono::duration_cast<milliseconds>(Clock::now() - tStart).count();
  EXPECT_GE(nCalls.load(), 1000 / kPeriodMs / 4) << "over " << llSpanMs << " ms";
  EXPECT_LE(nCalls.load(), llSpanMs / kPeriodMs + 2) << "over " << llSpanMs << " ms";
}

TEST_P(TimerKindTest, NoCallbackAfterKillReturns) {
  struct Busy {
    std::atomic<int> nInside{0};
    std::atomic<int> nCalls{0};
  };
  for (int nRound = 0; nRound < 10; ++nRound) {
    Busy stBusy;
    uint32_t uId = kTimerFailed;
    auto pfnCallback = [](uint32_t, void* pUser) {
      Busy* p = static_cast<Busy*>(pUser);
      p->nInside.fetch_add(1);
      std::this_thread::sleep_for(milliseconds(5));
      p->nCalls.fetch_add(1);
      p->nInside.fetch_sub(1);
    };
    ASSERT_EQ(TimerSetTimer(pfnCallback, &stBusy, 1, &uId, Kind()), 0u);
    for (int i = 0; i < 2000 && stBusy.nCalls.load() < 3; ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_GE(stBusy.nCalls.load(), 3);
    ASSERT_EQ(TimerKillTimer(uId), 0);
    EXPECT_EQ(stBusy.nInside.load(), 0);
    int nCallsAtKill = stBusy.nCalls.load();
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(stBusy.nCalls.load(), nCallsAtKill);
  }
}

TEST_P(TimerKindTest, KillFromItsOwnCallbackStopsIt) {
  struct SelfKill {
    std::atomic<uint32_t> uId{kTimerFailed};
    std::atomic<int> nCalls{0};
    std::atomic<int> nKillResult{-2};
  } stSelf;
  auto pfnCallback = [](uint32_t uTimerId, void* pUser) {
    SelfKill* p = static_cast<SelfKill*>(pUser);
    if (p->nCalls.fetch_add(1) + 1 == 2) p->nKillResult.store(TimerKillTimer(uTimerId));
  };
  uint32_t uId = kTimerFailed;
  ASSERT_EQ(TimerSetTimer(pfnCallback, &stSelf, 5, &uId, Kind()), 0u);
  for (int i = 0; i < 5000 && stSelf.nKillResult.load() == -2; ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(stSelf.nKillResult.load(), 0);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(stSelf.nCalls.load(), 2);
  EXPECT_EQ(TimerKillTimer(uId), 0);  // already gone: logged, nothing happens

  // The slot comes back once its thread has ended.
  bool bReused = false;
  for (int i = 0; i < 500 && !bReused; ++i) {
    uint32_t uNext = kTimerFailed;
    ASSERT_EQ(TimerSetTimer(NoOp, nullptr, 1000, &uNext, 0), 0u);
    bReused = uNext == uId;
    EXPECT_EQ(TimerKillTimer(uNext), 0);
    if (!bReused) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(bReused);
}

// A callback that uses the timer table while another thread kills its timer:
// the killer waits for the callback without holding the table.
TEST_P(TimerKindTest, KillDoesNotHoldTheTableWhileItWaits) {
  struct Gate {
    std::atomic<bool> bEntered{false};
    std::atomic<int> nNestedFailures{0};
  } stGate;
  auto pfnCallback = [](uint32_t, void* pUser) {
    Gate* p = static_cast<Gate*>(pUser);
    if (p->bEntered.exchange(true)) return;
    std::this_thread::sleep_for(milliseconds(100));  // the killer is waiting by now
    uint32_t uNested = kTimerFailed;
    if (TimerSetTimer(NoOp, nullptr, 1000, &uNested, 0) != 0 || TimerKillTimer(uNested) != 0) {
      p->nNestedFailures.fetch_add(1);
    }
  };
  uint32_t uId = kTimerFailed;
  ASSERT_EQ(TimerSetTimer(pfnCallback, &stGate, 1, &uId, Kind()), 0u);
  for (int i = 0; i < 5000 && !stGate.bEntered.load(); ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(stGate.bEntered.load());
  RunBounded([uId] { EXPECT_EQ(TimerKillTimer(uId), 0); }, std::chrono::seconds(30), "TimerKillTimer");
  EXPECT_EQ(stGate.nNestedFailures.load(), 0);
}

// Two kills of one timer while its callback runs: each returns only once
// the callback has left, whichever of them joins the thread.
TEST_P(TimerKindTest, BothConcurrentKillsReturnAfterTheCallback) {
  struct Slow {
    std::atomic<bool> bEntered{false};
    std::atomic<int> nInside{0};
  } stSlow;
  auto pfnCallback = [](uint32_t, void* pUser) {
    Slow* p = static_cast<Slow*>(pUser);
    p->nInside.fetch_add(1);
    p->bEntered.store(true);
    std::this_thread::sleep_for(milliseconds(200));
    p->nInside.fetch_sub(1);
  };
  uint32_t uId = kTimerFailed;
  ASSERT_EQ(TimerSetTimer(pfnCallback, &stSlow, FirstCallAfterAPeriod() ? 20 : 1000, &uId, Kind()), 0u);
  for (int i = 0; i < 5000 && !stSlow.bEntered.load(); ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(stSlow.bEntered.load());
  std::atomic<int> nInsideAfterReturn{0};
  auto kill = [&] {
    EXPECT_EQ(TimerKillTimer(uId), 0);
    nInsideAfterReturn.fetch_add(stSlow.nInside.load());
  };
  RunBounded(
      [&] {
        std::thread first(kill);
        std::thread second(kill);
        first.join();
        second.join();
      },
      std::chrono::seconds(30), "two TimerKillTimer calls");
  EXPECT_EQ(nInsideAfterReturn.load(), 0);
}

TEST_P(TimerKindTest, TableHolds600TimersAndReusesAFreedSlot) {
  std::vector<uint32_t> ids;
  std::vector<bool> seen(kTimerSlotCount, false);
  for (uint32_t i = 0; i < kTimerSlotCount; ++i) {
    uint32_t uId = kTimerFailed;
    ASSERT_EQ(TimerSetTimer(NoOp, nullptr, 3600000, &uId, Kind()), 0u) << "timer " << i;
    ASSERT_LT(uId, kTimerSlotCount);
    EXPECT_FALSE(seen[uId]);
    seen[uId] = true;
    ids.push_back(uId);
  }
  uint32_t uRefused = 12345;
  bool bTableFull = false;
  EXPECT_EQ(TimerSetTimer(NoOp, nullptr, 1000, &uRefused, Kind(), &bTableFull), kTimerFailed);
  EXPECT_EQ(uRefused, 12345u);
  EXPECT_TRUE(bTableFull);

  EXPECT_EQ(TimerKillTimer(17), 0);
  uint32_t uReused = kTimerFailed;
  ASSERT_EQ(TimerSetTimer(NoOp, nullptr, 1000, &uReused, Kind(), &bTableFull), 0u);
  EXPECT_EQ(uReused, 17u);
  EXPECT_FALSE(bTableFull);
  for (uint32_t uId : ids) EXPECT_EQ(TimerKillTimer(uId), 0);
}

TEST(TimerTest, BadArgumentsAndUnknownIds) {
  EXPECT_EQ(TimerSetTimer(NoOp, nullptr, 1000, nullptr, 0), kTimerFailed);
  for (uint32_t uId : {0u, 599u, 600u, 0xFFFFFFFFu}) EXPECT_EQ(TimerKillTimer(uId), 0) << uId;
  // The table is not left locked: another thread can start a timer.
  uint32_t uId = kTimerFailed;
  uint32_t uResult = kTimerFailed;
  RunBounded([&] { uResult = TimerSetTimer(NoOp, nullptr, 1000, &uId, 0); }, std::chrono::seconds(30),
             "TimerSetTimer");
  ASSERT_EQ(uResult, 0u);
  EXPECT_EQ(TimerKillTimer(uId), 0);
}

}  // namespace
