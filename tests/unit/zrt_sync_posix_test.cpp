// Waits and threads under POSIX signals.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "zrt.h"
#include "zrt_test_thread.h"

namespace {

// Four hundred times the roughly 50 ms the test spends signalling, so the wait cannot run out by
// itself.
const uint32_t kLongWaitMs = 20000;

bool IsSigpipeBlocked() {
  sigset_t stMask;
  // With a null new set the first argument is ignored, so this only reads the calling thread's
  // mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &stMask);
  return sigismember(&stMask, SIGPIPE) == 1;
}

// Signals without SA_RESTART must not end a wait early.
TEST(ZrtSem, WaitSurvivesSignals) {
  struct sigaction stAction {};
  struct sigaction stOld {};
  // The braces leave sa_flags zero, so a blocking call is interrupted rather than restarted.
  stAction.sa_handler = [](int) {};
  sigemptyset(&stAction.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &stAction, &stOld), 0);
  struct Shared {
    ZRT_Sema sema;
    pthread_t stWaiter;
    std::atomic<bool> bWaiting{false};
    int nResult = 1;
  } shared;
  ZRT_HANDLE hThread = ZRT_Thread_Create(
      [](void* pArg) -> void* {
        Shared* p = static_cast<Shared*>(pArg);
        p->stWaiter = pthread_self();
        // Set after stWaiter is stored: the main thread reads that plain field only once it has
        // seen this atomic flag.
        p->bWaiting = true;
        p->nResult = p->sema.TimedWait(kLongWaitMs);
        return nullptr;
      },
      &shared, 0, 0);
  ASSERT_NE(hThread, nullptr);
  while (!shared.bWaiting) ZRT_Sleep(1);
  for (int i = 0; i < 5; ++i) {
    ZRT_Sleep(10);
    pthread_kill(shared.stWaiter, SIGUSR1);
  }
  shared.sema.Post();
  EXPECT_EQ(ZRT_Thread_Wait(hThread), ZRT_OK);
  EXPECT_EQ(shared.nResult, ZRT_OK);
  // Restored after the join, once no more signals are sent.
  sigaction(SIGUSR1, &stOld, nullptr);
}

TEST(ZrtThread, CreatedThreadsBlockSigpipeAndTheCallersMaskStays) {
  ASSERT_FALSE(IsSigpipeBlocked());
  bool bBlocked = false;
  RunOnZrtThread([&] { bBlocked = IsSigpipeBlocked(); });
  EXPECT_TRUE(bBlocked);
  EXPECT_FALSE(IsSigpipeBlocked());
}

}  // namespace
