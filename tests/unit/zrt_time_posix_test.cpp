// Time under POSIX signals: a sleep lasts its time while a timer's signal interrupts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include "zrt.h"

namespace {

TEST(ZrtTime, SleepLastsItsTimeDespiteSignals) {
  struct sigaction stAction {};
  struct sigaction stOld {};
  // An empty handler is enough to interrupt the sleep; with SIGALRM's default action the first
  // expiry would end the process.
  stAction.sa_handler = [](int) {};
  sigemptyset(&stAction.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &stAction, &stOld), 0);
  timer_t hTimer;
  sigevent stEvent{};
  stEvent.sigev_notify = SIGEV_SIGNAL;
  stEvent.sigev_signo = SIGALRM;
  ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &stEvent, &hTimer), 0);
  itimerspec stSpec{};
  // First expiry after 10 ms, then one every 10 ms: about 15 interruptions in a sleep of 150 ms.
  stSpec.it_value.tv_nsec = 10 * 1000000;
  stSpec.it_interval.tv_nsec = 10 * 1000000;
  ASSERT_EQ(timer_settime(hTimer, 0, &stSpec, nullptr), 0);

  const uint32_t kSleepMs = 150;
  const uint64_t ullStart = ZRT_GetTimeTick64();
  ZRT_Sleep(kSleepMs);
  const uint64_t ullElapsed = ZRT_GetTimeTick64() - ullStart;

  // The timer goes before the old action comes back, so it sends no further SIGALRM to that
  // action.
  timer_delete(hTimer);
  sigaction(SIGALRM, &stOld, nullptr);
  EXPECT_GE(ullElapsed, kSleepMs - 1);
}

}  // namespace
