/*
 * Exercises the runtime's mutexes, guards, semaphores, condition variables and threads, through
 * both the C++ classes and the handle functions. Where a test hands a thread a pointer to its
 * locals, it waits for that thread, by join or semaphore, before it reads the results, which makes
 * plain fields readable without a lock. RunOnZrtThread does this in one call for checks that just
 * need a second thread. Timed checks put a lower bound on waits that must run out and a loose
 * upper bound on waits that must be woken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "zrt.h"
#include "zrt_test_thread.h"

namespace {

// Generous bounds: a wait must not end early, and a signalled wait must end
// long before its time-out.
const uint32_t kShortWaitMs = 80;
const uint32_t kLongWaitMs = 20000;
// Half of kLongWaitMs: a wait that ends by running out takes 20000 ms and so cannot pass for a
// prompt one.
const uint64_t kPromptMs = 10000;

// ---- constant initialisation: a dynamic initialiser that runs before the
// global mutex's definition must already find a re-entrant mutex.
extern ZRT_Mutex g_earlyMutex;

// The second attempt comes from the thread that already holds the mutex, so it succeeds only if
// the mutex is re-entrant; each hold taken is given back.
bool LockTwiceDuringStaticInit() {
  g_earlyMutex.Lock();
  bool bReentrant = g_earlyMutex.TryLock();
  if (bReentrant) g_earlyMutex.Unlock();
  g_earlyMutex.Unlock();
  return bReentrant;
}

// Dynamic initialisers in one source file run in order of definition. This line must therefore
// stay above the mutex's definition, or the check would no longer cover use before that point.
const bool g_bEarlyLockWasReentrant = LockTwiceDuringStaticInit();
ZRT_Mutex g_earlyMutex;

TEST(ZrtMutex, UsableAndReentrantDuringStaticInitialisation) { EXPECT_TRUE(g_bEarlyLockWasReentrant); }

TEST(ZrtMutex, ReentrantForItsHolderAndExclusiveForOthers) {
  ZRT_Mutex mutex;
  mutex.Lock();
  mutex.Lock();
  EXPECT_TRUE(mutex.TryLock());
  // Starts as true, so the expectation below cannot pass unless the other thread really tried and
  // failed.
  bool bOtherGotIt = true;
  RunOnZrtThread([&] { bOtherGotIt = mutex.TryLock(); });
  EXPECT_FALSE(bOtherGotIt);
  // Two Lock calls and one TryLock made three holds, so it takes three unlocks before another
  // thread can get the mutex.
  mutex.Unlock();
  mutex.Unlock();
  mutex.Unlock();
  RunOnZrtThread([&] {
    bOtherGotIt = mutex.TryLock();
    // A mutex belongs to the thread that took it, so the hold must be given back here, before that
    // thread ends.
    if (bOtherGotIt) mutex.Unlock();
  });
  EXPECT_TRUE(bOtherGotIt);
}

TEST(ZrtMutex, NoLostUpdatesBetweenThreads) {
  ZRT_Mutex mutex;
  ZRT_HANDLE hMutex = ZRT_MutexCreate(0xFFFFFFFF);
  ASSERT_NE(hMutex, nullptr);
  const int kThreads = 4;
  const int kRounds = 20000;
  struct Shared {
    ZRT_Mutex* pMutex;
    ZRT_HANDLE hMutex;
    int iClassCount;
    int iHandleCount;
  } shared{&mutex, hMutex, 0, 0};
  std::vector<ZRT_HANDLE> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(ZRT_Thread_Create(
        [](void* pArg) -> void* {
          Shared* p = static_cast<Shared*>(pArg);
          // kRounds is a constant expression, so the body can use it without a capture; a capture
          // would stop the lambda from converting to a plain function pointer.
          for (int r = 0; r < kRounds; ++r) {
            ZRT_Guard guard(p->pMutex);
            ++p->iClassCount;
            // Ends the class mutex's hold before the handle part. Otherwise it would also protect
            // iHandleCount and hide a handle mutex that does not exclude.
            guard.Release();
            ZRT_MutexLock(p->hMutex);
            ZRT_MutexLock(p->hMutex);  // re-entrant handle
            ++p->iHandleCount;
            // Drops only the inner hold; the mutex becomes free for the other threads with the
            // second unlock.
            ZRT_MutexUnlock(p->hMutex);
            ZRT_MutexUnlock(p->hMutex);
          }
          return nullptr;
        },
        &shared, 0, 0));
    ASSERT_NE(threads.back(), nullptr);
  }
  for (ZRT_HANDLE h : threads) EXPECT_EQ(ZRT_Thread_Wait(h), ZRT_OK);
  // Four threads of 20000 rounds give 80000; two overlapping increments would leave the count
  // lower.
  EXPECT_EQ(shared.iClassCount, kThreads * kRounds);
  EXPECT_EQ(shared.iHandleCount, kThreads * kRounds);
  EXPECT_EQ(ZRT_MutexDestroy(hMutex), ZRT_OK);
}

TEST(ZrtGuard, ReleaseUnlocksOnceAndTheDestructorNotAgain) {
  ZRT_Mutex mutex;
  mutex.Lock();  // our own hold, which must survive the guard
  {
    ZRT_Guard guard(mutex);
    // The guard added a second hold, which this call returns. If the next Release or the
    // destructor unlocked again, the test's own hold would go and the other thread's TryLock would
    // succeed.
    guard.Release();
    guard.Release();
  }
  bool bOtherGotIt = true;
  RunOnZrtThread([&] { bOtherGotIt = mutex.TryLock(); });
  EXPECT_FALSE(bOtherGotIt);
  mutex.Unlock();
}

TEST(ZrtGuard, NullMutexIsHarmless) {
  ZRT_Guard guard(static_cast<ZRT_Mutex*>(nullptr));
  guard.Release();
}

// ---- semaphores -----------------------------------------------------------

TEST(ZrtSem, CountsInitialValueAndPosts) {
  ZRT_HANDLE hSem = ZRT_SemCreate(2);
  ASSERT_NE(hSem, nullptr);
  // The count goes from 2 to 1 here and to 0 with the next wait, so the third wait finds nothing;
  // a time-out of 0 polls without blocking.
  EXPECT_EQ(ZRT_SemTimedWait(hSem, 0), ZRT_OK);
  EXPECT_EQ(ZRT_SemWait(hSem), ZRT_OK);
  EXPECT_EQ(ZRT_SemTimedWait(hSem, 0), ZRT_ERR_TIMEOUT);
  EXPECT_EQ(ZRT_SemPost(hSem), ZRT_OK);
  EXPECT_EQ(ZRT_SemTimedWait(hSem, 0), ZRT_OK);
  EXPECT_EQ(ZRT_SemDestroy(hSem), ZRT_OK);
}

TEST(ZrtSem, TimedWaitRunsOutNoEarlierThanAsked) {
  ZRT_Sema sema;
  const uint64_t ullStart = ZRT_GetTimeTick64();
  EXPECT_EQ(sema.TimedWait(kShortWaitMs), ZRT_ERR_TIMEOUT);
  EXPECT_EQ(static_cast<int>(ZRT_GetLastError()), ZRT_ERR_TIMEOUT);
  // One millisecond of slack for the tick's resolution: with 80 asked for, 79 passes and 78 fails.
  EXPECT_GE(ZRT_GetTimeTick64() - ullStart, kShortWaitMs - 1);
}

TEST(ZrtSem, PostFromAnotherThreadEndsTheWaitAtOnce) {
  ZRT_Sema sema;
  ZRT_HANDLE hThread = ZRT_Thread_Create(
      [](void* pArg) -> void* {
        // Gives the main thread time to be inside its wait. Should the post still come first, the
        // semaphore keeps the count and the wait succeeds all the same.
        ZRT_Sleep(kShortWaitMs);
        static_cast<ZRT_Sema*>(pArg)->Post();
        return nullptr;
      },
      &sema, 0, 0);
  ASSERT_NE(hThread, nullptr);
  const uint64_t ullStart = ZRT_GetTimeTick64();
  EXPECT_EQ(sema.TimedWait(kLongWaitMs), ZRT_OK);
  EXPECT_LT(ZRT_GetTimeTick64() - ullStart, kPromptMs);
  EXPECT_EQ(ZRT_Thread_Wait(hThread), ZRT_OK);
}

TEST(ZrtSem, NullHandlesAreRefused) {
  EXPECT_EQ(ZRT_SemPost(nullptr), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_SemWait(nullptr), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_SemTimedWait(nullptr, 1), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_SemDestroy(nullptr), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_MutexLock(nullptr), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_CondTimedWait(nullptr, nullptr, 1), ZRT_ERR_PARAM);
  EXPECT_EQ(static_cast<int>(ZRT_GetLastError()), ZRT_ERR_PARAM);
}

// ---- condition variables ----------------------------------------------------

class ZrtCondTest : public ::testing::Test {
 public:
  void SetUp() override {
    m_hMutex = ZRT_MutexCreate(0xFFFFFFFF);
    m_hCond = ZRT_CondCreate();
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can use both
    // handles unchecked.
    ASSERT_NE(m_hMutex, nullptr);
    ASSERT_NE(m_hCond, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(ZRT_CondDestroy(m_hCond), ZRT_OK);
    EXPECT_EQ(ZRT_MutexDestroy(m_hMutex), ZRT_OK);
  }

  // These members are public because the thread body reaches them through a ZrtCondTest pointer,
  // which code in a derived test class may not do with protected ones.
  ZRT_HANDLE m_hMutex = nullptr;
  ZRT_HANDLE m_hCond = nullptr;
  bool m_bReady = false;      // guarded by m_hMutex
  bool m_bBroadcast = false;  // set before the thread starts
};

TEST_F(ZrtCondTest, TimedWaitRunsOutNoEarlierThanAsked) {
  ZRT_MutexLock(m_hMutex);
  const uint64_t ullStart = ZRT_GetTimeTick64();
  // Each spurious wake-up starts another full wait, which can only lengthen the total, so the
  // lower bound still holds.
  int nRet = ZRT_OK;
  while (nRet == ZRT_OK) nRet = ZRT_CondTimedWait(m_hCond, m_hMutex, kShortWaitMs);  // spurious wake-ups
  EXPECT_GE(ZRT_GetTimeTick64() - ullStart, kShortWaitMs - 1);
  ZRT_MutexUnlock(m_hMutex);
  EXPECT_EQ(nRet, ZRT_ERR_TIMEOUT);
}

TEST_F(ZrtCondTest, SignalOrBroadcastEndsTheWaitAtOnce) {
  for (bool bBroadcast : {false, true}) {
    // Written without the mutex: the thread of the round before has been joined and the next one
    // does not exist yet.
    m_bReady = false;
    m_bBroadcast = bBroadcast;
    ZRT_HANDLE hThread = ZRT_Thread_Create(
        [](void* pArg) -> void* {
          ZrtCondTest* p = static_cast<ZrtCondTest*>(pArg);
          ZRT_Sleep(kShortWaitMs);
          // Changing the flag under the mutex closes the gap between the waiter's look at m_bReady
          // and its going to sleep; without it the signal could fall in between and be lost.
          ZRT_MutexLock(p->m_hMutex);
          p->m_bReady = true;
          if (p->m_bBroadcast) {
            ZRT_CondBroadcast(p->m_hCond);
          } else {
            ZRT_CondSignal(p->m_hCond);
          }
          ZRT_MutexUnlock(p->m_hMutex);
          return nullptr;
        },
        this, 0, 0);
    ASSERT_NE(hThread, nullptr);
    const uint64_t ullStart = ZRT_GetTimeTick64();
    ZRT_MutexLock(m_hMutex);
    int nRet = ZRT_OK;
    while (!m_bReady && nRet == ZRT_OK) nRet = ZRT_CondTimedWait(m_hCond, m_hMutex, kLongWaitMs);
    // Copied while the mutex is held, so that the expectations can run after the unlock.
    const bool bReady = m_bReady;
    ZRT_MutexUnlock(m_hMutex);
    EXPECT_EQ(nRet, ZRT_OK) << bBroadcast;
    EXPECT_TRUE(bReady) << bBroadcast;
    EXPECT_LT(ZRT_GetTimeTick64() - ullStart, kPromptMs) << bBroadcast;
    EXPECT_EQ(ZRT_Thread_Wait(hThread), ZRT_OK);
  }
}

// ---- threads ----------------------------------------------------------------

TEST(ZrtThread, RunsTheBodyWithItsArgumentAndJoins) {
  // Zero and a single byte, far too little for a real stack, must still give a working thread, as
  // must 262144 bytes.
  for (uint32_t uStackSize : {0u, 1u, 256u * 1024u}) {
    std::atomic<int> iValue{0};
    ZRT_HANDLE hThread = ZRT_Thread_Create(
        [](void* pArg) -> void* {
          static_cast<std::atomic<int>*>(pArg)->store(42);
          return nullptr;
        },
        &iValue, uStackSize, 0);
    ASSERT_NE(hThread, nullptr) << uStackSize;
    EXPECT_EQ(ZRT_Thread_Wait(hThread), ZRT_OK);
    EXPECT_EQ(iValue.load(), 42) << uStackSize;
  }
}

TEST(ZrtThread, NullBodyIsRefused) {
  EXPECT_EQ(ZRT_Thread_Create(nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(static_cast<int>(ZRT_GetLastError()), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_Thread_Wait(nullptr), ZRT_ERR_PARAM);
}

TEST(ZrtThread, WaitingForItselfDoesNotDeadlock) {
  struct Shared {
    // The thread may run before ZRT_Thread_Create has returned its handle, so it polls this atomic
    // until the main thread has filled it in.
    std::atomic<ZRT_HANDLE> hSelf{nullptr};
    ZRT_Sema done;
    int nResult = 1;
  } shared;
  ZRT_HANDLE hThread = ZRT_Thread_Create(
      [](void* pArg) -> void* {
        Shared* p = static_cast<Shared*>(pArg);
        while (!p->hSelf.load()) ZRT_Sleep(1);
        p->nResult = ZRT_Thread_Wait(p->hSelf.load());
        p->done.Post();
        return nullptr;
      },
      &shared, 0, 0);
  ASSERT_NE(hThread, nullptr);
  shared.hSelf = hThread;
  // The bounded wait turns a thread stuck waiting for itself into a failure after 20000 ms, where
  // a join would hang the test.
  ASSERT_EQ(shared.done.TimedWait(kLongWaitMs), ZRT_OK);
  EXPECT_EQ(shared.nResult, ZRT_ERR_STATE);
}

}  // namespace
