/*
 * Tests the task scheduler in layers: interval arithmetic, the delay queue, event triggers, socket
 * handlers, and finally loops on real threads. The fake-clock tests move time by changing
 * g_llFakeNow and run work through SingleStep, so due times are exact and nothing sleeps. Tasks
 * and handlers report into logs, recorders or counters passed as client data, and these must
 * outlive the loop that may still call them. The real-clock tests schedule from one thread while
 * another runs the loop, and use generous deadlines to tell a woken loop from one that merely
 * timed out.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/event/BasicTaskScheduler.h"
#include "foundation/event/DelayQue.h"
#include "foundation/event/TimeInterval.h"
#include "unit/event_scheduler_test_support.h"

namespace {

using schedtest::FakeClock;
using schedtest::FakeClockSchedulerTest;
using schedtest::g_llFakeNow;
using schedtest::Log;
using schedtest::NamedTask;
using schedtest::OnSocketReady;
using schedtest::RecordTask;
using schedtest::RunLog;
using schedtest::SocketHandlerContext;
using schedtest::SocketHandlerTest;
using schedtest::UdpSocket;

// ---- TimeInterval ------------------------------------------------------------

TEST(TimeIntervalTest, Arithmetic) {
  // The lambdas run on the spot so that += and -= can stand in the table. Adding 1.6 s and 2.5 s
  // carries 1100000 us into 4 s and 100000 us, and 3.1 s minus 1.2 s borrows to give 1.9 s.
  // Results below zero become ZERO. Doubling ETERNITY caps the seconds, while the microseconds
  // still wrap: 2 * 999999 leaves 999998.
  const struct {
    const char* pszName;
    TimeInterval tvResult;
    TimeInterval tvExpected;
  } kCases[] = {
      {"minute", MINUTE, TimeInterval(60, 0)},
      {"day", DAY, TimeInterval(86400, 0)},
      {"add with carry", [] { TimeInterval tv(1, 600000); tv += TimeInterval(2, 500000); return tv; }(),
       TimeInterval(4, 100000)},
      {"add saturates", [] { TimeInterval tv = ETERNITY; tv += SECOND; return tv; }(), ETERNITY},
      {"subtract with borrow", TimeInterval(3, 100000) - TimeInterval(1, 200000), TimeInterval(1, 900000)},
      {"subtract below zero", TimeInterval(1, 0) - TimeInterval(1, 1), ZERO},
      {"subtract assign below zero", [] { TimeInterval tv(2, 0); tv -= TimeInterval(5, 0); return tv; }(), ZERO},
      {"subtract to zero", TimeInterval(2, 5) - TimeInterval(2, 5), ZERO},
      {"multiply carries", 3 * TimeInterval(1, 500000), TimeInterval(4, 500000)},
      {"multiply saturates", 2 * ETERNITY, TimeInterval(0x7fffffff, 999998)},
      {"from negative us", TimeInterval::FromMicroseconds(-5), ZERO},
      {"from us", TimeInterval::FromMicroseconds(2500001), TimeInterval(2, 500001)},
      {"from huge us", TimeInterval::FromMicroseconds(INT64_MAX), ETERNITY},
  };
  for (const auto& c : kCases) {
    // Comparing the two parts separately keeps the check independent of the comparison operators
    // and prints the differing number.
    EXPECT_EQ(c.tvResult.Seconds(), c.tvExpected.Seconds()) << c.pszName;
    EXPECT_EQ(c.tvResult.Useconds(), c.tvExpected.Useconds()) << c.pszName;
  }
}

// Seconds decide first and microseconds break a tie. A directly built negative interval sorts
// below ZERO, although subtraction does not produce one. LONGEST_DELAY has to stay below ETERNITY,
// the value an empty DelayQue reports.
TEST(TimeIntervalTest, Comparisons) {
  EXPECT_TRUE(TimeInterval(1, 0) >= TimeInterval(0, 999999));
  EXPECT_TRUE(TimeInterval(1, 5) >= TimeInterval(1, 5));
  EXPECT_FALSE(TimeInterval(1, 4) >= TimeInterval(1, 5));
  EXPECT_TRUE(TimeInterval(-1, 0) < ZERO);
  EXPECT_TRUE(TimeInterval(2, 3) != TimeInterval(2, 4));
  EXPECT_TRUE(LONGEST_DELAY < ETERNITY);
}


// A delay of -5 counts as due now, so both tasks are ready at once, yet a step runs just one of
// them.
TEST_F(FakeClockSchedulerTest, NegativeDelayRunsLikeZeroOneTaskPerStep) {
  Schedule(-5, "minus5");
  Schedule(0, "zero");
  m_pScheduler->SingleStep();
  EXPECT_EQ(m_log.entries, Log{"minus5"});
  m_pScheduler->SingleStep();
  EXPECT_EQ(m_log.entries, (Log{"minus5", "zero"}));
}

TEST_F(FakeClockSchedulerTest, RunsByDueTimeAndSameDelayInSchedulingOrder) {
  Schedule(3000, "late");
  Schedule(1000, "first");
  Schedule(1000, "second");
  Schedule(1000, "third");
  Schedule(2000, "middle");
  // The number of steps is deliberately enough to run several tasks, so one that starts early
  // would show.
  Steps(3);
  EXPECT_TRUE(m_log.entries.empty()) << "nothing is due while the clock stands";
  g_llFakeNow += 1000;
  // Five steps for three due tasks: the two spare ones must not pull in "middle", which is due at
  // 2000.
  Steps(5);
  EXPECT_EQ(m_log.entries, (Log{"first", "second", "third"}));
  // The clock now stands at 3000, which makes both remaining tasks due together; they still run by
  // due time and not by the order in which they were scheduled.
  g_llFakeNow += 2000;
  Steps(3);
  EXPECT_EQ(m_log.entries, (Log{"first", "second", "third", "middle", "late"}));
}

// UnscheduleDelayedTask takes the token by reference and sets it to 0, for an unknown token too,
// so a caller's variable does not keep a stale token.
TEST_F(FakeClockSchedulerTest, Unschedule) {
  int64_t llKept = Schedule(0, "kept");
  int64_t llWithdrawn = Schedule(0, "withdrawn");
  EXPECT_NE(llKept, llWithdrawn);
  int64_t llUnknown = 0x7fffffff12345678;
  m_pScheduler->UnscheduleDelayedTask(llUnknown);
  EXPECT_EQ(llUnknown, 0);
  m_pScheduler->UnscheduleDelayedTask(llWithdrawn);
  EXPECT_EQ(llWithdrawn, 0);
  Steps(3);
  EXPECT_EQ(m_log.entries, Log{"kept"});
}

TEST_F(FakeClockSchedulerTest, RescheduleReplacesTheTask) {
  int64_t llToken = Schedule(50000, "old");
  // Saved because RescheduleDelayedTask overwrites the token with that of the new task.
  int64_t llOld = llToken;
  // m_tasks keeps the client data alive until the task has run; the unique_ptr keeps its address
  // stable when the vector grows.
  m_tasks.push_back(std::make_unique<NamedTask>(NamedTask{&m_log, "new"}));
  m_pScheduler->RescheduleDelayedTask(llToken, 0, RecordTask, m_tasks.back().get());
  EXPECT_NE(llToken, llOld);
  EXPECT_NE(llToken, 0);
  // Goes past the 50000 us of the old task, so it would run here if it were still queued.
  g_llFakeNow += 60000;
  Steps(4);
  EXPECT_EQ(m_log.entries, Log{"new"});
}

// Client data for a task that schedules another one. It is used by both runs and must therefore
// outlive the second.
struct ChainContext {
  BasicTaskScheduler* pScheduler;
  NamedTask follower;
};

// Calls the scheduler from inside a running task, which must work without a deadlock or a damaged
// queue.
void ScheduleFollower(void* pClientData) {
  auto* pContext = static_cast<ChainContext*>(pClientData);
  pContext->follower.pLog->entries.push_back("leader");
  pContext->pScheduler->ScheduleDelayedTask(0, RecordTask, &pContext->follower);
}

// Even with a delay of 0 the follower waits for the next step, so a task that keeps rescheduling
// itself cannot hold one step for ever.
TEST_F(FakeClockSchedulerTest, TaskScheduledByATaskRunsOnALaterStep) {
  ChainContext context{m_pScheduler.get(), NamedTask{&m_log, "follower"}};
  m_pScheduler->ScheduleDelayedTask(0, ScheduleFollower, &context);
  m_pScheduler->SingleStep();
  EXPECT_EQ(m_log.entries, Log{"leader"});
  m_pScheduler->SingleStep();
  EXPECT_EQ(m_log.entries, (Log{"leader", "follower"}));
}

// The clock advances by about 4.6 * 10^12 s, half of the requested delay, and "longest" runs all
// the same: the delay is capped to what TimeInterval can hold, around 2^31 s. The shorter task
// must still come first.
TEST_F(FakeClockSchedulerTest, HugeDelaysAndClockJumpsDoNotOverflow) {
  Schedule(INT64_MAX, "longest");
  Schedule(1000, "soon");
  g_llFakeNow += INT64_MAX / 2;  // far beyond 2^31 seconds
  Steps(4);
  EXPECT_EQ(m_log.entries, (Log{"soon", "longest"}));
}

// Token 0 stands for failure, so a task that was accepted has a nonzero token.
TEST_F(FakeClockSchedulerTest, RefusesANullTask) {
  EXPECT_EQ(m_pScheduler->ScheduleDelayedTask(0, nullptr, nullptr), 0);
}

TEST_F(FakeClockSchedulerTest, DestructionDropsPendingTasksWithoutRunning) {
  Schedule(0, "never");
  m_pScheduler.reset();
  EXPECT_TRUE(m_log.entries.empty());
}

// uMaxDelay is in microseconds, and 0 means no limit from the caller: 2500000 cuts 5 s down to 2 s
// and 500000 us. Independently, the seconds are capped at 1000000 with the microseconds left as
// they are, which is why ETERNITY becomes 1000000 s and 999999 us.
TEST(SchedulerWaitTimeTest, CapsAndMaximumDelay) {
  const struct {
    TimeInterval tvNext;
    uint32_t uMaxDelay;
    TimeInterval tvExpected;
  } kCases[] = {
      {TimeInterval(5, 0), 2500000, TimeInterval(2, 500000)},
      {TimeInterval(2, 500001), 2500000, TimeInterval(2, 500000)},
      {TimeInterval(2, 500000), 2500000, TimeInterval(2, 500000)},
      {TimeInterval(1, 0), 2500000, TimeInterval(1, 0)},
      {TimeInterval(3, 7), 0, TimeInterval(3, 7)},
      {ETERNITY, 0, TimeInterval(1000000, 999999)},
      {TimeInterval(2000000, 5), 0, TimeInterval(1000000, 5)},
      {ZERO, 2500000, ZERO},
  };
  for (const auto& c : kCases) {
    TimeInterval tv = BasicTaskScheduler::WaitTime(c.tvNext, c.uMaxDelay);
    EXPECT_EQ(tv.Seconds(), c.tvExpected.Seconds()) << c.tvNext.Seconds() << "/" << c.uMaxDelay;
    EXPECT_EQ(tv.Useconds(), c.tvExpected.Useconds()) << c.tvNext.Seconds() << "/" << c.uMaxDelay;
  }
}

// ---- delay queue -------------------------------------------------------------

void SetFlag(void* pClientData) { ++*static_cast<int*>(pClientData); }

TEST(DelayQueTest, ClockGoingBackLeavesDeltasUnchanged) {
  g_llFakeNow = 50000000;
  DelayQue queue(FakeClock);
  // SetFlag increments, so an alarm that ran twice would show as 2.
  int iRuns = 0;
  queue.AddEntry(new Alarm(TimeInterval(0, 1000), SetFlag, &iRuns));
  g_llFakeNow += 400;
  EXPECT_EQ(queue.TimeToNextAlarm(), TimeInterval(0, 600));
  g_llFakeNow -= 10000000;  // a step back of ten seconds
  // This reading takes place at the lower time and makes it the new reference, from which the 599
  // and 1 below are counted. Together they use up the 600 that were left before the step back.
  EXPECT_EQ(queue.TimeToNextAlarm(), TimeInterval(0, 600));
  g_llFakeNow += 599;
  queue.HandleAlarm();
  EXPECT_EQ(iRuns, 0);
  g_llFakeNow += 1;
  queue.HandleAlarm();
  EXPECT_EQ(iRuns, 1);
  EXPECT_EQ(queue.TimeToNextAlarm(), ETERNITY) << "an empty queue waits for ever";
  // Handling an empty queue must do nothing.
  queue.HandleAlarm();
  EXPECT_EQ(iRuns, 1);
}

// The queue stores each delay relative to the entry before it: 300 and 500 are held as 300 and
// 200. Removing the first entry has to add its 300 to the second, or that alarm would fire at 200.
TEST(DelayQueTest, RemoveGivesTheDeltaToTheNextEntry) {
  g_llFakeNow = 0;
  DelayQue queue(FakeClock);
  int iFirst = 0, iSecond = 0;
  auto* pFirst = new Alarm(TimeInterval(0, 300), SetFlag, &iFirst);
  // Read before the queue gets the alarm, as the token is what later finds it.
  int64_t llFirst = pFirst->Token();
  queue.AddEntry(pFirst);
  queue.AddEntry(new Alarm(TimeInterval(0, 500), SetFlag, &iSecond));
  EXPECT_EQ(queue.RemoveEntry(llFirst + 1000), nullptr);
  DelayQueEntry* pRemoved = queue.RemoveEntry(llFirst);
  EXPECT_EQ(pRemoved, pFirst);
  // A removed entry belongs to the caller; alarms left in the queue are not deleted here.
  delete pRemoved;
  EXPECT_EQ(queue.TimeToNextAlarm(), TimeInterval(0, 500));
  g_llFakeNow = 500;
  queue.HandleAlarm();
  EXPECT_EQ(iFirst, 0);
  EXPECT_EQ(iSecond, 1);
}

// ---- event triggers ------------------------------------------------------------

struct TriggerRecord {
  std::vector<void*> data;
};
// A global, because the handler receives just the data pointer and that pointer is what gets
// recorded. It must be set before a trigger runs.
TriggerRecord* g_pTriggerRecord = nullptr;
void RecordTrigger(void* pClientData) { g_pTriggerRecord->data.push_back(pClientData); }

// An id is a single bit, handed out from the top: 0x80000000, then 0x40000000, down to 1. With 32
// bits taken, creation returns 0. Deleting a trigger frees its bit, and the next creation gets
// that same id.
TEST_F(FakeClockSchedulerTest, EventTriggerIds) {
  std::set<uint32_t> ids;
  for (int i = 0; i < 32; ++i) {
    uint32_t uId = m_pScheduler->CreateEventTrigger(RecordTrigger);
    EXPECT_EQ(uId, 0x80000000u >> i);
    ids.insert(uId);
  }
  EXPECT_EQ(ids.size(), 32u);
  EXPECT_EQ(m_pScheduler->CreateEventTrigger(RecordTrigger), 0u) << "the 33rd";
  m_pScheduler->DeleteEventTrigger(0x00010000);
  EXPECT_EQ(m_pScheduler->CreateEventTrigger(RecordTrigger), 0x00010000u);
}

TEST_F(FakeClockSchedulerTest, TriggersRunOnePerStepWithTheirData) {
  TriggerRecord record;
  g_pTriggerRecord = &record;
  uint32_t uFirst = m_pScheduler->CreateEventTrigger(RecordTrigger);
  uint32_t uSecond = m_pScheduler->CreateEventTrigger(RecordTrigger);
  int a = 0, b = 0;
  m_pScheduler->TriggerEvent(uFirst, &a);
  m_pScheduler->TriggerEvent(uSecond, &b);
  m_pScheduler->SingleStep(1000);
  ASSERT_EQ(record.data.size(), 1u);
  m_pScheduler->SingleStep(1000);
  ASSERT_EQ(record.data.size(), 2u);
  // Compared as sets, because the test does not fix which of two pending triggers goes first.
  EXPECT_EQ(std::set<void*>(record.data.begin(), record.data.end()), (std::set<void*>{&a, &b}));
  m_pScheduler->SingleStep(1000);
  EXPECT_EQ(record.data.size(), 2u) << "a trigger runs once per TriggerEvent";

  // Deletes the trigger while its event is pending, so the deletion must drop the event as well.
  m_pScheduler->TriggerEvent(uFirst, &a);
  m_pScheduler->DeleteEventTrigger(uFirst);
  m_pScheduler->SingleStep(1000);
  EXPECT_EQ(record.data.size(), 2u) << "a deleted trigger no longer runs";
  // The record lives on this stack frame, so the global must not keep pointing to it.
  g_pTriggerRecord = nullptr;
}

// ---- socket handlers ---------------------------------------------------------------

TEST_F(SocketHandlerTest, ReadableLoopbackSocketRunsItsHandler) {
  UdpSocket receiver;
  SocketHandlerContext context{&m_recorder, receiver.iFd};
  m_pScheduler->SetSocketHandler(receiver.iFd, SOCKET_READABLE, OnSocketReady, &context);
  Steps(2);
  EXPECT_TRUE(m_recorder.calls.empty()) << "nothing to read yet";
  m_sender.SendTo(receiver, 'x');
  // Steps until the call arrives, because the datagram may take a moment to get through the
  // loopback.
  StepUntilCalls(1);
  ASSERT_EQ(m_recorder.calls.size(), 1u);
  EXPECT_EQ(m_recorder.calls[0].iMask, SOCKET_READABLE);
  EXPECT_EQ(m_recorder.calls[0].c, 'x');

  // An empty condition mask removes the handler.
  m_pScheduler->SetSocketHandler(receiver.iFd, 0, nullptr, nullptr);
  m_sender.SendTo(receiver, 'y');
  Steps(3);
  EXPECT_EQ(m_recorder.calls.size(), 1u) << "a removed handler is not called";
}

TEST_F(SocketHandlerTest, MovedHandlerWatchesTheNewSocket) {
  UdpSocket oldSocket, newSocket;
  // Names the new socket from the start: the move changes the watched descriptor, while handler,
  // mask and client data stay the same.
  SocketHandlerContext context{&m_recorder, newSocket.iFd};
  m_pScheduler->SetSocketHandler(oldSocket.iFd, SOCKET_READABLE, OnSocketReady, &context);
  m_pScheduler->MoveSocketHandler(oldSocket.iFd, newSocket.iFd);
  // Sent first, so a handler still watching the old socket would be called for this datagram.
  m_sender.SendTo(oldSocket, 'o');
  m_sender.SendTo(newSocket, 'n');
  StepUntilCalls(1);
  ASSERT_EQ(m_recorder.calls.size(), 1u);
  EXPECT_EQ(m_recorder.calls[0].c, 'n');
}

// Three datagrams wait on each socket and a call consumes one. A scan that restarted at the same
// descriptor would serve one socket three times in a row.
TEST_F(SocketHandlerTest, ReadySocketsTakeTurns) {
  UdpSocket first, second;
  SocketHandlerContext firstContext{&m_recorder, first.iFd};
  SocketHandlerContext secondContext{&m_recorder, second.iFd};
  m_pScheduler->SetSocketHandler(first.iFd, SOCKET_READABLE, OnSocketReady, &firstContext);
  m_pScheduler->SetSocketHandler(second.iFd, SOCKET_READABLE, OnSocketReady, &secondContext);
  for (char c : {'1', '2', '3'}) {
    m_sender.SendTo(first, c);
    m_sender.SendTo(second, c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let every datagram arrive before the first step
  StepUntilCalls(6);
  ASSERT_EQ(m_recorder.calls.size(), 6u);
  // Compares neighbouring calls, so it does not matter which socket is served first.
  for (size_t i = 1; i < m_recorder.calls.size(); ++i) {
    EXPECT_NE(m_recorder.calls[i].iFd, m_recorder.calls[i - 1].iFd) << "call " << i;
  }
}

TEST_F(SocketHandlerTest, WritableSocket) {
  UdpSocket socket;
  // No socket is given to read from, since nothing is sent here; an idle UDP socket is writable at
  // once.
  SocketHandlerContext context{&m_recorder, ZRT_INVALID_SOCKET};
  m_pScheduler->SetSocketHandler(socket.iFd, SOCKET_READABLE | SOCKET_WRITABLE, OnSocketReady, &context);
  StepUntilCalls(1);
  ASSERT_EQ(m_recorder.calls.size(), 1u);
  EXPECT_EQ(m_recorder.calls[0].iMask, SOCKET_WRITABLE) << "only the conditions that are ready";
}

// ---- the real clock, several threads ---------------------------------------------------

void StopLoop(void* pClientData) { *static_cast<volatile char*>(pClientData) = 1; }

// Takes one datagram off the socket. Left unread, it would keep the socket readable and the loop
// would spin.
void DrainWaker(void* pClientData, int) {
  char c;
  ZRT_RecvNB(*static_cast<ZRT_SOCKET*>(pClientData), &c, 1);
}

// An event loop on its own thread. Stopping also wakes the loop through a
// socket, so a loop that would sleep too long cannot hang the test.
class RunningLoop {
 public:
  // The handler is registered before the thread starts, so the first wait already watches the
  // waker.
  RunningLoop() : m_pScheduler(BasicTaskScheduler::CreateNew()) {
    m_pScheduler->SetSocketHandler(m_waker.iFd, SOCKET_READABLE, DrainWaker, &m_waker.iFd);
    m_thread = std::thread([this] {
      m_pScheduler->RunEventLoop(&m_cStop);
      m_bEnded = true;
    });
  }
  ~RunningLoop() { StopAfter(0); }
  // Ends the loop once every task due within llAfterMicroseconds has run.
  void StopAfter(int64_t llAfterMicroseconds) {
    // The loop has already been joined by an earlier call; this lets the destructor follow an
    // explicit StopAfter.
    if (!m_thread.joinable()) return;
    m_pScheduler->ScheduleDelayedTask(llAfterMicroseconds, StopLoop, const_cast<char*>(&m_cStop));
    std::this_thread::sleep_for(std::chrono::microseconds(llAfterMicroseconds));
    // Sends wake-ups every 5 ms until the loop has ended, for at most about 5 s. They matter when
    // the stop task itself fails to wake the loop.
    for (int i = 0; i < 1000 && !m_bEnded; ++i) {
      m_sender.SendTo(m_waker, 'w');
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_thread.join();
  }
  BasicTaskScheduler* Scheduler() { return m_pScheduler.get(); }

 private:
  std::unique_ptr<BasicTaskScheduler> m_pScheduler;
  UdpSocket m_waker, m_sender;
  volatile char m_cStop = 0;  // written and read on the loop thread only
  // Set on the loop thread and read by StopAfter on the calling thread, hence atomic.
  std::atomic<bool> m_bEnded{false};
  std::thread m_thread;
};

void FulfilPromise(void* pClientData) { static_cast<std::promise<void>*>(pClientData)->set_value(); }

TEST(RealClockSchedulerTest, TaskFromAnotherThreadStartsWhileTheLoopSleeps) {
  std::promise<void> started;  // outlives the loop
  RunningLoop loop;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the loop is waiting by now
  // The scheduling call has to wake the loop by itself, since the waker socket is not used until
  // the loop is stopped.
  ASSERT_NE(loop.Scheduler()->ScheduleDelayedTask(0, FulfilPromise, &started), 0);
  EXPECT_EQ(started.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

void SetAtomicFlag(void* pClientData) { *static_cast<std::atomic<bool>*>(pClientData) = true; }

// Steps of at most 2 s: a loop that is not woken still ends, but too late.
TEST(RealClockSchedulerTest, IdleLoopSleepsUntilAnotherThreadSchedulesATask) {
  std::unique_ptr<BasicTaskScheduler> pScheduler(BasicTaskScheduler::CreateNew());
  ASSERT_NE(pScheduler, nullptr);
  std::promise<void> ran;
  std::atomic<bool> bStop{false};
  std::atomic<int> iSteps{0};
  std::thread loop([&] {
    while (!bStop) {
      pScheduler->SingleStep(2000000);
      ++iSteps;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A step may last 2 s, so 300 ms should see none or few of them end, while a busy loop would
  // count far more.
  EXPECT_LE(iSteps.load(), 2) << "nothing is due: the loop sleeps";

  ASSERT_NE(pScheduler->ScheduleDelayedTask(0, FulfilPromise, &ran), 0);
  // About 1.7 s of the current step may remain, so a wait of 1 s fails if the loop only notices
  // the task when its step times out.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(1)), std::future_status::ready);
  // Stopping through a task sets the flag and wakes the loop at once; setting bStop from here
  // would wait for the step to end.
  ASSERT_NE(pScheduler->ScheduleDelayedTask(0, SetAtomicFlag, &bStop), 0);
  loop.join();
}

// Without any socket handler the wait watches the wake-up alone (on Windows
// its socket keeps select's read set from being empty): each step sleeps
// until the next task is due, and the tasks run in order. A loop whose wait
// failed would take a step per 10 ms, a busy one thousands.
TEST(RealClockSchedulerTest, WithoutSocketHandlersStepsSleepUntilTheNextTask) {
  std::unique_ptr<BasicTaskScheduler> pScheduler(BasicTaskScheduler::CreateNew());
  ASSERT_NE(pScheduler, nullptr);
  RunLog log;
  // Scheduled below as third, first, second, so the log order proves sorting by due time.
  NamedTask aTasks[] = {{&log, "first"}, {&log, "second"}, {&log, "third"}};
  ASSERT_NE(pScheduler->ScheduleDelayedTask(300000, RecordTask, &aTasks[2]), 0);
  ASSERT_NE(pScheduler->ScheduleDelayedTask(100000, RecordTask, &aTasks[0]), 0);
  ASSERT_NE(pScheduler->ScheduleDelayedTask(200000, RecordTask, &aTasks[1]), 0);
  // Captures the output so that a failing wait, which is logged, can be found afterwards.
  testing::internal::CaptureStdout();
  int iSteps = 0;
  for (; iSteps < 1000 && log.entries.size() < 3; ++iSteps) pScheduler->SingleStep(2000000);
  std::string strOut = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.entries, (Log{"first", "second", "third"}));
  // The last task is due after 300 ms. One step per 10 ms would make about 30, so 15 separates
  // sleeping from polling.
  EXPECT_LE(iSteps, 15);
  EXPECT_EQ(strOut.find("poll() fails"), std::string::npos) << strOut;
}

void CountRun(void* pClientData) { ++*static_cast<std::atomic<int>*>(pClientData); }

TEST(RealClockSchedulerTest, ManyThreadsScheduleAndUnschedule) {
  const int kThreads = 8;
  const int kTasksPerThread = 200;
  const int64_t kMaxDelay = 3000;
  // Sized once and not resized, because tasks hold pointers to the elements. Declared before the
  // loop, so it also outlives it.
  std::vector<std::atomic<int>> runs(kThreads * kTasksPerThread);
  std::vector<std::vector<int64_t>> tokens(kThreads);
  // Holds char and not bool: vector<bool> packs neighbours into shared words, and threads writing
  // them at the same time would race.
  std::vector<char> withdrawn(runs.size(), 0);

  RunningLoop loop;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasksPerThread; ++i) {
        int iIndex = t * kTasksPerThread + i;
        // Spreads the delays over 0 to 2999 us in mixed order, for example i=100 gives 3700 % 3000
        // = 700.
        int64_t llToken = loop.Scheduler()->ScheduleDelayedTask((i * 37) % kMaxDelay, CountRun, &runs[iIndex]);
        // Stored before the withdrawal below, which sets llToken to 0.
        tokens[t].push_back(llToken);
        if (i % 2 == 1) {
          loop.Scheduler()->UnscheduleDelayedTask(llToken);
          withdrawn[iIndex] = 1;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  loop.StopAfter(200000);  // due after every task above

  std::set<int64_t> distinct;
  for (const auto& list : tokens) {
    for (int64_t llToken : list) {
      EXPECT_NE(llToken, 0);
      distinct.insert(llToken);
    }
  }
  EXPECT_EQ(distinct.size(), runs.size()) << "every task has its own token";
  for (size_t i = 0; i < runs.size(); ++i) {
    if (withdrawn[i]) {
      // The task may already have run before it was withdrawn, so 0 and 1 are both right; a task
      // left alone must have run exactly once.
      EXPECT_LE(runs[i].load(), 1) << i;
    } else {
      EXPECT_EQ(runs[i].load(), 1) << i;
    }
  }
}

}  // namespace
