// Wake-ups under POSIX signals: a signal handler cuts a wait short without a failure.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "zrt.h"

namespace {

class Wake {
 public:
  Wake() : m_hWake(ZRT_WakeUpCreate()) {}
  ~Wake() { ZRT_WakeUpDestroy(m_hWake); }
  // Waits on the wake-up alone, with no sockets; -1 sets no time limit.
  int Wait(int64_t llTimeoutUs) { return ZRT_WakeUpWait(m_hWake, nullptr, 0, llTimeoutUs); }

 private:
  ZRT_HANDLE m_hWake;
};

TEST(ZrtWakeUp, ASignalHandlerCutsTheWaitShortWithoutAFailure) {
  struct sigaction stAction {};
  struct sigaction stOld {};
  stAction.sa_handler = [](int) {};
  sigemptyset(&stAction.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &stAction, &stOld), 0);
  Wake wake;
  std::atomic<bool> bDone{false};
  pthread_t stWaiter = pthread_self();
  std::thread interrupter([&] {
    // Repeats for up to about 5 seconds, because a signal that arrives before the wait has begun
    // only runs the handler and would not interrupt it.
    for (int i = 0; i < 500 && !bDone; ++i) {
      ZRT_Sleep(10);
      pthread_kill(stWaiter, SIGUSR1);
    }
  });
  // Nothing calls ZRT_WakeUpSignal, so the result must be 0 and not ZRT_WAKE_SIGNALLED.
  EXPECT_EQ(wake.Wait(-1), 0);
  bDone = true;
  interrupter.join();
  sigaction(SIGUSR1, &stOld, nullptr);
}

}  // namespace
