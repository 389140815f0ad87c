// The registry of live requests and the completion-callback rule: id
// allocation, ownership with generations, and completions racing tear-down
// on a real completion queue.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/INetStream.h"
#include "core/VQCObject.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "foundation/log/Log.h"
#include "net/AsyncContext.h"
#include "net/CompletionGuard.h"
#include "net/Manage.h"
#include "net/TearDownGuard.h"
#include "zrt.h"

namespace {

// ---- log lines ---------------------------------------------------------------

std::atomic<int> g_iRegisterErrLines{0};

// Formats each log line and counts the ones that report a refused registration. The counter is
// atomic because threads started by the tests use the registry too. Text past 511 characters is
// cut off before the search.
void CountLogLines(int32_t, const char*, const char* pszFormat, va_list args, void*) {
  char szLine[512];
  vsnprintf(szLine, sizeof(szLine), pszFormat, args);
  if (strstr(szLine, "<Register err>")) g_iRegisterErrLines.fetch_add(1);
}

class LogSinkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetLogCallback(&CountLogLines, nullptr); }
};
// Registered during static initialization, so the sink is in place before the first test runs.
// googletest takes ownership of the environment and deletes it.
const ::testing::Environment* const g_pLogSink = ::testing::AddGlobalTestEnvironment(new LogSinkEnvironment);

// ---- helpers -------------------------------------------------------------------

Manage* Registry() {
  Manage* pManage = Manage::Object();
  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
  EXPECT_NE(pManage, nullptr);
  return pManage;
}

// Registers every free id; the ids taken are released when it ends.
class RegistryFill {
 public:
  RegistryFill() {
    for (;;) {
      // Starting at -2 means that a Register which writes nothing also ends the loop. A refusal
      // gives -1.
      int32_t nId = -2;
      Registry()->Register(&nId);
      if (nId < 0) break;
      m_ids.push_back(nId);
    }
  }
  ~RegistryFill() { ReleaseAll(); }
  // A copy would release the same ids a second time, perhaps after another owner has taken them.
  RegistryFill(const RegistryFill&) = delete;
  RegistryFill& operator=(const RegistryFill&) = delete;

  size_t Count() const { return m_ids.size(); }
  // Frees one id taken by the fill (it is no longer the fill's to release).
  void Release(int32_t nId) {
    for (size_t i = 0; i < m_ids.size(); ++i) {
      if (m_ids[i] == nId) {
        Registry()->Unregister(nId);
        m_ids.erase(m_ids.begin() + static_cast<long>(i));
        return;
      }
    }
    ADD_FAILURE() << "id " << nId << " was not taken by the fill";
  }
  // Gives back n of the ids taken.
  void ReleaseSome(size_t n) {
    // Stops early when the fill holds fewer than n ids.
    for (size_t i = 0; i < n && !m_ids.empty(); ++i) {
      Registry()->Unregister(m_ids.back());
      m_ids.pop_back();
    }
  }
  // An id registered by the test that the fill releases at its end.
  void Adopt(int32_t nId) { m_ids.push_back(nId); }
  void ReleaseAll() {
    for (int32_t nId : m_ids) Registry()->Unregister(nId);
    m_ids.clear();
  }

 private:
  std::vector<int32_t> m_ids;
};

// Waits (bounded) until the predicate holds.
template <typename Pred>
bool WaitFor(Pred pred, int iMaxMs = 10000) {
  // Tries about once a millisecond, so the default allows at least ten seconds. The check after
  // the loop catches a change made during the last sleep.
  for (int i = 0; i < iMaxMs; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// A context record of the short form, with the counts the tests look at.
struct Counters {
  std::atomic<int> iFreed{0};
  std::atomic<int> iLive{0};
  std::atomic<int> iDropped{0};
  std::atomic<int> iEntered{0};
};

// A heap record that knows its owner and where to count. Free takes a void pointer to match the
// guard's callback and deletes the record, so the Counters must outlive it.
struct TestRecord {
  CompletionOwner stOwner;
  Counters* pCounters;
  static void Free(void* pRecord) {
    TestRecord* pSelf = static_cast<TestRecord*>(pRecord);
    pSelf->pCounters->iFreed.fetch_add(1);
    delete pSelf;
  }
};

// Sets only the registry id and generation; the stream fields keep their defaults, so the handle
// entry plays no part.
CompletionOwner ShortOwner(int32_t nManageId, uint32_t uGeneration) {
  CompletionOwner stOwner;
  stOwner.nManageId = nManageId;
  stOwner.uManageGeneration = uGeneration;
  return stOwner;
}

// ---- the registry ---------------------------------------------------------------

TEST(RegistryTest, ObjectIsOneInstance) {
  Manage* pFirst = Manage::Object();
  ASSERT_NE(pFirst, nullptr);
  EXPECT_EQ(Manage::Object(), pFirst);
}

TEST(RegistryTest, IdsOutsideTheTableAreRefused) {
  Manage* pManage = Registry();
  // Valid ids run from 0 to 4095, so -1 and 4096 are the nearest values outside on either side.
  for (int32_t nId : {-1, 4096, -4096, 100000}) {
    SCOPED_TRACE(nId);
    EXPECT_EQ(pManage->getMutex(nId), nullptr);
    EXPECT_EQ(pManage->isUsed(nId), 0);
    EXPECT_EQ(pManage->GetGeneration(nId), 0u);
    // GetGeneration returns 0 for these ids, yet asking with 0 must not make the caller an owner.
    EXPECT_FALSE(pManage->IsOwnedBy(nId, 0));
    pManage->Unregister(nId);  // changes nothing, does not crash
  }
  EXPECT_NE(pManage->getMutex(0), nullptr);
  EXPECT_NE(pManage->getMutex(4095), nullptr);
}

TEST(RegistryTest, FullRegistryRefusesThe4097thId) {
  // Earlier fills log refusals too, so the test compares with the count at its start.
  int iErrLinesBefore = g_iRegisterErrLines.load();
  RegistryFill fill;
  ASSERT_EQ(fill.Count(), 4096u);  // the loop stopped at the first refusal
  EXPECT_EQ(g_iRegisterErrLines.load(), iErrLinesBefore + 1);

  // The 7s show that a refusal writes both outputs and doesn't leave old values behind.
  int32_t nId = 7;
  uint32_t uGeneration = 7;
  Registry()->Register(&nId, &uGeneration);
  EXPECT_EQ(nId, -1);
  EXPECT_EQ(uGeneration, 0u);
  EXPECT_EQ(Registry()->AllocId(), -1);
}

TEST(RegistryTest, LastFreeIdIsFoundByTheScan) {
  RegistryFill fill;
  ASSERT_EQ(fill.Count(), 4096u);
  for (int32_t nLast : {4095, 0, 2048}) {
    SCOPED_TRACE(nLast);
    fill.Release(nLast);
    EXPECT_EQ(Registry()->isUsed(nLast), 0);
    // AllocId only finds the id; Register must still be able to take the same one just after.
    EXPECT_EQ(Registry()->AllocId(), nLast);
    int32_t nId = -2;
    Registry()->Register(&nId);
    ASSERT_EQ(nId, nLast);
    // Handing the id back to the fill makes the table full again for the next round.
    fill.Adopt(nId);
  }
}

TEST(RegistryTest, UnregisterOfAFreeIdLeavesItFree) {
  int32_t nId = -1;
  Registry()->Register(&nId);
  ASSERT_GE(nId, 0);
  Registry()->Unregister(nId);
  Registry()->Unregister(nId);
  EXPECT_EQ(Registry()->isUsed(nId), 0);
}

TEST(RegistryTest, EveryOwnerOfAnIdHasANewGeneration) {
  // With the table full, 1234 is the only id Register can give, which forces the reuse.
  RegistryFill fill;
  const int32_t nReused = 1234;
  fill.Release(nReused);
  uint32_t uPrevious = Registry()->GetGeneration(nReused);
  for (int i = 0; i < 3; ++i) {
    int32_t nId = -1;
    uint32_t uGeneration = 0;
    Registry()->Register(&nId, &uGeneration);
    ASSERT_EQ(nId, nReused);
    EXPECT_NE(uGeneration, uPrevious);
    EXPECT_TRUE(Registry()->IsOwnedBy(nId, uGeneration));
    EXPECT_FALSE(Registry()->IsOwnedBy(nId, uPrevious));
    Registry()->Unregister(nId);
    // Ownership ends at Unregister, even though the generation asked about was the right one.
    EXPECT_FALSE(Registry()->IsOwnedBy(nId, uGeneration));
    uPrevious = uGeneration;
  }
}

TEST(RegistryTest, ConcurrentRegistrationsGetDistinctIds) {
  const int kThreads = 8;
  // 8 * 400 = 3200 ids, below the 4096 in the table, so no registration should be refused.
  const int kPerThread = 400;
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int32_t nId = -1;
        Registry()->Register(&nId);
        // The outer vector has its full size before the threads start and each thread appends only
        // to its own list, so no lock is needed.
        ids[t].push_back(nId);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int32_t> distinct;
  for (const std::vector<int32_t>& list : ids) {
    for (int32_t nId : list) {
      EXPECT_GE(nId, 0);
      distinct.insert(nId);
    }
  }
  // A set drops duplicates, so its size reaches 3200 only if no id was given twice.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kPerThread));
  for (int32_t nId : distinct) Registry()->Unregister(nId);
}

// ---- the completion rule, without a queue -----------------------------------

TEST(CompletionGuardTest, NullRecordIsNeverLive) {
  // TestRecord::Free would read through the null pointer, so the guard must not call it here.
  CompletionGuard guard(nullptr, CompletionOwner(), &TestRecord::Free);
  EXPECT_FALSE(guard.IsLive());
}

TEST(CompletionGuardTest, OwnershipDecidesAndTheRecordIsFreedOnce) {
  int32_t nId = -1;
  uint32_t uGeneration = 0;
  Registry()->Register(&nId, &uGeneration);
  ASSERT_GE(nId, 0);
  // Registered and released at once, to have an id that is free but has a known generation.
  int32_t nOther = -1;
  Registry()->Register(&nOther);
  ASSERT_GE(nOther, 0);
  Registry()->Unregister(nOther);

  struct Case {
    const char* pszName;
    CompletionOwner stOwner;
    bool bLive;
  };
  const Case kCases[] = {
      {"owner", ShortOwner(nId, uGeneration), true},
      {"older generation", ShortOwner(nId, uGeneration - 1), false},
      {"newer generation", ShortOwner(nId, uGeneration + 1), false},
      {"free id", ShortOwner(nOther, Registry()->GetGeneration(nOther)), false},
      {"no registry id", ShortOwner(-1, 0), false},
      {"id past the table", ShortOwner(4096, 0), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pszName);
    Counters counters;
    {
      // The record is on the heap because Free deletes it. The inner scope ends the guard, so the
      // count can be read before and after.
      CompletionGuard guard(new TestRecord{c.stOwner, &counters}, c.stOwner, &TestRecord::Free);
      EXPECT_EQ(guard.IsLive(), c.bLive);
      EXPECT_EQ(counters.iFreed.load(), 0);  // freed at the end of the callback, not before
    }
    EXPECT_EQ(counters.iFreed.load(), 1);
  }
  Registry()->Unregister(nId);
}

TEST(CompletionGuardTest, TakenRecordIsNotFreed) {
  int32_t nId = -1;
  uint32_t uGeneration = 0;
  Registry()->Register(&nId, &uGeneration);
  Counters counters;
  TestRecord* pRecord = new TestRecord{ShortOwner(nId, uGeneration), &counters};
  {
    CompletionGuard guard(pRecord, pRecord->stOwner, &TestRecord::Free);
    ASSERT_TRUE(guard.IsLive());
    // Taking the record moves its ownership to the caller, who has to free it, as the test does
    // below.
    EXPECT_EQ(guard.TakeRecord(), pRecord);
  }
  EXPECT_EQ(counters.iFreed.load(), 0);
  TestRecord::Free(pRecord);
  Registry()->Unregister(nId);
}

TEST(CompletionGuardTest, ContextBoundWithoutAStreamIsLiveUntilTheIdChangesOwner) {
  int32_t nId = -1;
  uint32_t uGeneration = 0;
  Registry()->Register(&nId, &uGeneration);
  ASSERT_GE(nId, 0);
  // This context lives on the stack, so both guards get a null free function.
  AsyncContext stContext;
  stContext.Bind(1, &stContext, nullptr, nId, uGeneration);
  {
    CompletionGuard guard(&stContext, stContext.Owner(), nullptr);
    EXPECT_TRUE(guard.IsLive());
  }
  Registry()->Unregister(nId);
  // Takes every free id, which is sure to include nId, under a new generation. The context still
  // carries the old one.
  RegistryFill fill;  // the id now belongs to someone else
  CompletionGuard guard(&stContext, stContext.Owner(), nullptr);
  EXPECT_FALSE(guard.IsLive());
}

TEST(CompletionGuardTest, HoldsTheIdMutexUntilItEnds) {
  int32_t nId = -1;
  uint32_t uGeneration = 0;
  Registry()->Register(&nId, &uGeneration);
  ZRT_Mutex* pMutex = Registry()->getMutex(nId);
  // The attempt comes from another thread because the holder may enter this mutex again, so a try
  // from the holding thread would prove nothing. A lock that succeeds is given back at once.
  auto TryFromOtherThread = [pMutex] {
    bool bLocked = false;
    std::thread([&] {
      bLocked = pMutex->TryLock();
      if (bLocked) pMutex->Unlock();
    }).join();
    return bLocked;
  };
  Counters counters;
  {
    TestRecord* pRecord = new TestRecord{ShortOwner(nId, uGeneration), &counters};
    CompletionGuard guard(pRecord, pRecord->stOwner, &TestRecord::Free);
    EXPECT_FALSE(TryFromOtherThread());
    // The holder may tear its object down from inside the callback.
    TearDownGuard tearDown(nId, uGeneration);
    // The tear-down guard was declared last and ends first, so the id is released while the
    // completion guard still holds the mutex.
    EXPECT_TRUE(tearDown.IsOwner());
  }
  EXPECT_TRUE(TryFromOtherThread());
  EXPECT_EQ(Registry()->isUsed(nId), 0);
}

// The full form also compares the handle entry's stream record.
class NullModule : public INetStream {
 public:
  // Open and Close succeed without doing anything, so creating a stream needs no network.
  int32_t Open(int64_t) override { return 0; }
  int32_t Close() override { return 0; }
};

INetStream* MakeNullModule(VQStream*, int32_t) { return new NullModule; }

TEST(CompletionGuardTest, FullFormComparesTheHandleEntry) {
  ASSERT_EQ(VelqonMgr::Init_Inter(), 0);
  // Set before Create, so that the stream gets the empty module.
  VelqonMgr::SetModuleFactoryForTest(&MakeNullModule);
  VQStream* pStream = new VQStream;
  int32_t iStreamId = pStream->Create(1, "rtsp://127.0.0.1/entry");
  ASSERT_GE(iStreamId, 0);
  // A second stream object that is not created, used only for its different address.
  VQStream otherStream;

  int32_t nId = -1;
  uint32_t uGeneration = 0;
  Registry()->Register(&nId, &uGeneration);
  // The id and generation are right in each call, so the result depends on the stream id and
  // pointer alone. It also checks that the record is freed once, live or not.
  auto LiveFor = [&](int32_t iId, const VQStream* pcObject) {
    CompletionOwner stOwner = ShortOwner(nId, uGeneration);
    stOwner.iStreamId = iId;
    stOwner.pcObject = pcObject;
    Counters counters;
    bool bLive;
    {
      CompletionGuard guard(new TestRecord{stOwner, &counters}, stOwner, &TestRecord::Free);
      bLive = guard.IsLive();
    }
    EXPECT_EQ(counters.iFreed.load(), 1);
    return bLive;
  };
  EXPECT_TRUE(LiveFor(iStreamId, pStream));
  EXPECT_FALSE(LiveFor(iStreamId, &otherStream));
  EXPECT_FALSE(LiveFor(iStreamId, nullptr));
  EXPECT_FALSE(LiveFor(4096, pStream));

  {
    // As the host's destroy does it: under the entry mutex, which the watchdog also takes.
    VQCObject* pEntry = pStream->GetEntry();
    ZRT_Guard guard(pEntry->GetMutex());
    pStream->Destroy();
    pEntry->Unbind();
  }
  // The object is still allocated and its address unchanged, so it is the cleared entry that makes
  // the owner stale. That is why the delete comes after this line.
  EXPECT_FALSE(LiveFor(iStreamId, pStream));  // the handle was destroyed
  delete pStream;
  Registry()->Unregister(nId);
  // Takes the test factory out again, so it doesn't reach later tests.
  VelqonMgr::SetModuleFactoryForTest(nullptr);
}

// ---- completions on a real queue ------------------------------------------------

// An object that posts completions for a UDP socket bound to a queue.
struct Poster {
  static constexpr uint32_t kCanary = 0x5eed5eed;
  // Destroy zeroes this just before the delete, so a completion that reaches an object torn down
  // too early is likely to see a mismatch.
  uint32_t uCanary = kCanary;
  int32_t nManageId = -1;
  uint32_t uGeneration = 0;
  ZRT_SOCKET iSock = ZRT_INVALID_SOCKET;
  ZRT_HANDLE hQueue = nullptr;
  std::atomic<int> iTouched{0};

  // Registers the id, then makes the socket and binds it. The checks stop at the first failure, so
  // an invalid socket isn't bound.
  bool Open(ZRT_HANDLE hQueueIn) {
    hQueue = hQueueIn;
    Manage::Object()->Register(&nManageId, &uGeneration);
    iSock = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_DGRAM, 0);
    return nManageId >= 0 && iSock != ZRT_INVALID_SOCKET && ZRT_AsyncIO_BindIOHandleToQueueEx(iSock, hQueue) == 0;
  }
  // Tear-down by the rule: under the id's mutex, then freed.
  static void Destroy(Poster* pPoster) {
    // The guard comes first, so a completion already running for this id finishes before anything
    // is closed. As a local it ends after the delete, so the id stays taken until the object is
    // gone.
    TearDownGuard guard(pPoster->nManageId, pPoster->uGeneration);
    ZRT_AsyncIO_UnBindIOHandleEx(pPoster->iSock, pPoster->hQueue);
    ZRT_CloseSocket(pPoster->iSock);
    pPoster->uCanary = 0;
    delete pPoster;
  }
};

// What travels through the queue. pPoster may point to a deleted object by the time the completion
// runs, so it may be followed only after the guard says the owner is live.
struct PostRecord {
  CompletionOwner stOwner;
  Poster* pPoster;
  Counters* pCounters;
  int iRepostsLeft;
  static void Free(void* pRecord) {
    PostRecord* pSelf = static_cast<PostRecord*>(pRecord);
    pSelf->pCounters->iFreed.fetch_add(1);
    delete pSelf;
  }
};

void OnPosted(uint32_t, uint32_t, void* pContext) {
  PostRecord* pRecord = static_cast<PostRecord*>(pContext);
  // Counted before the guard is built, because the guard can block on the id's mutex. Tests wait
  // for this count to know that a completion has arrived.
  pRecord->pCounters->iEntered.fetch_add(1);
  CompletionGuard guard(pRecord, pRecord->stOwner, &PostRecord::Free);
  // On this path only the record is touched, not the poster. The guard frees the record on return.
  if (!guard.IsLive()) {
    pRecord->pCounters->iDropped.fetch_add(1);
    return;
  }
  Poster* pPoster = pRecord->pPoster;
  EXPECT_EQ(pPoster->uCanary, Poster::kCanary);
  pPoster->iTouched.fetch_add(1);
  pRecord->pCounters->iLive.fetch_add(1);
  if (pRecord->iRepostsLeft > 0) {
    // Lowered before the post, since after it the record belongs to the next completion.
    --pRecord->iRepostsLeft;
    if (ZRT_AsyncIO_PostQueuedCompleteStatusEx(pPoster->iSock, pPoster->hQueue, 0, pRecord, &OnPosted) == 0) {
      // The post has handed the record on, so this guard must let go of it; if the post fails, the
      // guard keeps the record and frees it. Taking it after the post works because the next
      // completion waits for the mutex this guard still holds and can't free the record first.
      guard.TakeRecord();
    }
  }
}

// Copies the poster's id and generation as they are now, so the record goes on naming this owner
// after the id has passed to another.
PostRecord* NewRecord(Poster* pPoster, Counters* pCounters, int iReposts = 0) {
  return new PostRecord{ShortOwner(pPoster->nManageId, pPoster->uGeneration), pPoster, pCounters, iReposts};
}

class QueueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_hQueue = ZRT_AsyncIO_CreateQueueEx_New(4);
    ASSERT_NE(m_hQueue, nullptr);
  }
  void TearDown() override {
    // The stress test destroys the queue itself and clears the handle, so it must be checked here.
    if (m_hQueue) ZRT_AsyncIO_DestroyQueueEx(m_hQueue);
  }
  ZRT_HANDLE m_hQueue = nullptr;
};

TEST_F(QueueFixture, CompletionWaitingOnTearDownOnlyFreesItsRecord) {
  Poster* pPoster = new Poster;
  ASSERT_TRUE(pPoster->Open(m_hQueue));
  Counters counters;
  {
    // Holds the id's mutex from before the post, so the completion can start but can't get past
    // its guard.
    TearDownGuard tearDown(pPoster->nManageId, pPoster->uGeneration);
    ASSERT_TRUE(tearDown.IsOwner());
    ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(pPoster->iSock, m_hQueue, 0, NewRecord(pPoster, &counters),
                                                     &OnPosted),
              0);
    ASSERT_TRUE(WaitFor([&] { return counters.iEntered.load() == 1; }));
    // The entry count rises just before the guard is built. The pause lets the completion reach
    // the mutex, and would let one that doesn't wait free its record and fail the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counters.iFreed.load(), 0);  // blocked on the id's mutex
    Poster::Destroy(pPoster);              // re-enters the mutex this thread holds
  }
  // The mutex is free now, but the owner is gone, so the completion only counts itself as dropped.
  ASSERT_TRUE(WaitFor([&] { return counters.iFreed.load() == 1; }));
  EXPECT_EQ(counters.iLive.load(), 0);
  EXPECT_EQ(counters.iDropped.load(), 1);
}

TEST_F(QueueFixture, CompletionForAReusedIdDoesNotTouchTheNewOwner) {
  RegistryFill fill;
  Poster* pOld = new Poster;
  // Leaves 77 as the only free id, so both objects must get it, one after the other.
  fill.Release(77);
  ASSERT_TRUE(pOld->Open(m_hQueue));
  ASSERT_EQ(pOld->nManageId, 77);  // the only free id
  Counters counters;
  Poster* pNew = new Poster;
  {
    // Hold the id's mutex so that the completion waits while the id changes hands.
    ZRT_Guard hold(Registry()->getMutex(77));
    ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(pOld->iSock, m_hQueue, 0, NewRecord(pOld, &counters),
                                                     &OnPosted),
              0);
    ASSERT_TRUE(WaitFor([&] { return counters.iEntered.load() == 1; }));
    // Tear-down releases 77 and the new object takes it with a new generation, all while the
    // completion waits. It then finds the id in use, and only the generation tells the owners
    // apart.
    Poster::Destroy(pOld);
    ASSERT_TRUE(pNew->Open(m_hQueue));
    ASSERT_EQ(pNew->nManageId, 77);
  }
  ASSERT_TRUE(WaitFor([&] { return counters.iFreed.load() == 1; }));
  EXPECT_EQ(counters.iDropped.load(), 1);
  EXPECT_EQ(pNew->iTouched.load(), 0);
  Poster::Destroy(pNew);
}

TEST_F(QueueFixture, RepostingCompletionsReachTheirObjectWhileItLives) {
  Poster* pPoster = new Poster;
  ASSERT_TRUE(pPoster->Open(m_hQueue));
  Counters counters;
  ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(pPoster->iSock, m_hQueue, 0, NewRecord(pPoster, &counters, 50),
                                                   &OnPosted),
            0);
  ASSERT_TRUE(WaitFor([&] { return counters.iFreed.load() == 1; }));
  // The first delivery and 50 reposts make 51, all carried by one record that is freed once, at
  // the end of the chain.
  EXPECT_EQ(counters.iLive.load(), 51);
  EXPECT_EQ(pPoster->iTouched.load(), 51);
  Poster::Destroy(pPoster);
}

// Completions (some reposting themselves) race the tear-down and re-creation
// of their objects; only a few ids are free, so ids change hands often. Every
// record must be freed exactly once and no freed object touched (ASan, TSan).
// Every 50th round also makes the race on purpose: a completion of the
// object just torn down arrives after its id changed hands, and must be
// dropped; one of the new object, waited for, must reach it.
TEST_F(QueueFixture, StressCompletionsRacingTearDown) {
  const int kSlots = 16;
  const int kRounds = 1500;
  const int kForcedEvery = 50;
  RegistryFill fill;
  // Leaves 24 ids free: 16 for the slots and 8 spare.
  fill.ReleaseSome(kSlots + 8);

  Counters counters;
  // The forced posts have their own counters, because their outcome is known exactly while that of
  // the random ones depends on timing.
  Counters forced;
  std::atomic<int> iPosted{0};
  // A plain int is enough, since only the test's own thread changes it.
  int iForcedPosted = 0;
  std::vector<Poster*> slots(kSlots, nullptr);
  std::mutex slotsMutex;
  auto NewPoster = [&]() {
    Poster* pPoster = new Poster;
    EXPECT_TRUE(pPoster->Open(m_hQueue));
    return pPoster;
  };
  for (Poster*& pSlot : slots) pSlot = NewPoster();
  // The socket comes from pVia, but the owner written in the record decides its fate. That lets a
  // record of the old object travel through the new one's socket.
  auto PostForced = [&](Poster* pVia, PostRecord* pRecord) {
    ++iForcedPosted;
    if (ZRT_AsyncIO_PostQueuedCompleteStatusEx(pVia->iSock, m_hQueue, 0, pRecord, &OnPosted) != 0) {
      ADD_FAILURE() << "post refused";
      // A refused post brings no completion, so the record is freed here. That also keeps the
      // freed count in step with the posted count.
      PostRecord::Free(pRecord);
    }
  };

  std::atomic<bool> bStop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      unsigned uSeed = 12345u + static_cast<unsigned>(t);
      while (!bStop.load()) {
        uSeed = uSeed * 1103515245u + 12345u;
        // Held from reading the slot to the end of the post, so the object can't be torn down in
        // between. The completions don't take this lock, so a tear-down waiting for one of them
        // can't deadlock.
        std::lock_guard<std::mutex> lock(slotsMutex);
        Poster* pPoster = slots[(uSeed >> 16) % kSlots];
        // Between 0 and 3 reposts.
        PostRecord* pRecord = NewRecord(pPoster, &counters, static_cast<int>((uSeed >> 8) % 4));
        // Counted before the post, because the completion may free the record before the post
        // returns.
        iPosted.fetch_add(1);
        if (ZRT_AsyncIO_PostQueuedCompleteStatusEx(pPoster->iSock, m_hQueue, 0, pRecord, &OnPosted) != 0) {
          PostRecord::Free(pRecord);
        }
      }
    });
  }
  unsigned uSeed = 99u;
  for (int i = 0; i < kRounds; ++i) {
    uSeed = uSeed * 1103515245u + 12345u;
    int iSlot = static_cast<int>((uSeed >> 16) % kSlots);
    bool bForced = i % kForcedEvery == 0;
    std::unique_lock<std::mutex> lock(slotsMutex);
    // Made for the old object, posted once it is gone (only this thread tears down).
    PostRecord* pLate = bForced ? NewRecord(slots[iSlot], &forced) : nullptr;
    Poster::Destroy(slots[iSlot]);
    slots[iSlot] = NewPoster();
    // The lock ends with this pass of the loop, after the slot has its new object.
    if (!bForced) continue;
    PostForced(slots[iSlot], pLate);
    PostForced(slots[iSlot], NewRecord(slots[iSlot], &forced));
    // Released before the wait, so the posting threads can go on.
    lock.unlock();
    // Waiting here keeps the new object alive until its forced completion has run, since only this
    // thread tears objects down.
    if (!WaitFor([&] { return forced.iFreed.load() == iForcedPosted; })) {
      ADD_FAILURE() << forced.iFreed.load() << " of " << iForcedPosted << " records posted on purpose freed";
      // Leaves the loop instead of ending the test, because the posting threads must still be
      // joined: destroying a joinable std::thread ends the program.
      break;
    }
  }
  bStop.store(true);
  for (std::thread& thread : posters) thread.join();
  // The threads are joined, so the posted count is final and the freed count has to catch up with
  // it.
  ASSERT_TRUE(WaitFor([&] { return counters.iFreed.load() == iPosted.load(); }, 30000))
      << counters.iFreed.load() << " of " << iPosted.load() << " records freed";
  // 1500 rounds with one in 50 forced make 30 forced rounds and 60 posts: 30 for old objects,
  // dropped, and 30 for new ones, delivered.
  EXPECT_EQ(forced.iDropped.load(), iForcedPosted / 2);
  EXPECT_EQ(forced.iLive.load(), iForcedPosted / 2);
  for (Poster* pPoster : slots) Poster::Destroy(pPoster);
  // Destroyed before the counts are read again, so that a record freed a second time on the way
  // down would show.
  ZRT_AsyncIO_DestroyQueueEx(m_hQueue);
  // Keeps TearDown from destroying the queue again.
  m_hQueue = nullptr;
  EXPECT_EQ(counters.iFreed.load(), iPosted.load());
  EXPECT_EQ(forced.iFreed.load(), iForcedPosted);
}

}  // namespace
