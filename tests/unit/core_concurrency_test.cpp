// Many host threads on the library at once: start-up, create, open, close and
// destroy, with module threads delivering data and posting close messages and
// hosts closing from inside their callbacks. Meant to run under TSan too.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core_test_support.h"

namespace {

using namespace coretest;

// Puts 16 host threads on the shared handle table at once. One test runs whole handle lives, with
// the module's worker delivering data and messages while the host closes, reopens or destroys; the
// other fills the table to its limit and empties it. Threads count failures in atomics, and the
// results are judged after they have been joined.
const int kThreads = 16;

bool AllEntriesFree() {
  for (int32_t iId = 0; iId < VelqonMgr::kMaxHandles; ++iId) {
    if (Stream(iId)) return false;
  }
  return true;
}

// Data of type 2 makes the host close the handle from inside the callback.
void CloseOnAudio(int32_t iId, uint32_t uType, uint8_t*, uint32_t, void*) {
  if (uType == 2) VQC_Close(iId);
}

void LifeCycle(int iThread, int iRound, HostRecorder* pHost, std::atomic<int>* pErrors) {
  int32_t iId = VQC_Create("rtsp://127.0.0.1:8554/live", 1);
  // 16 threads hold at most one handle each, far below the table's limit, so a refused create
  // counts as an error.
  if (iId < 0) {
    (*pErrors)++;
    return;
  }
  VQC_SetMsgCallBack(iId, &HostRecorder::OnMessage, pHost);
  VQC_SetTimeout(iId, 1000);
  if (VQC_Open(iId, &CloseOnAudio, nullptr) != 0) (*pErrors)++;
  // Mixes the five variants across threads within a round: thread 3 in round 4 gets 7 % 5 = 2,
  // where the data of type 2 closes the handle from its callback while the host closes it too.
  int iKind = (iThread + iRound) % 5;
  Module(iId)->RunOnWorker([iKind](VQStream* pStream) {
    uint8_t aPacket[16] = {};
    for (int i = 0; i < 3; ++i) pStream->DeliverData(1, aPacket, sizeof(aPacket));
    if (iKind == 1) pStream->PostMessage(1, const_cast<char*>("lost"), 4);
    if (iKind == 2) pStream->DeliverData(2, aPacket, sizeof(aPacket));
    // 21 is the length of the text without its terminator.
    if (iKind == 3) pStream->PostMessage(4, const_cast<char*>("RtpPort:1,RtcpPort:2;"), 21);
  });
  switch (iKind) {
    case 0:
      VQC_ChangeScale(iId, 2.0f);
      // Close results are not counted, as the handle may have been closed from elsewhere first.
      // This variant opens it again and leaves it open for the destroy.
      VQC_Close(iId);
      VQC_Open(iId, &CloseOnAudio, nullptr);
      break;
    case 1:
    case 2:
      VQC_Close(iId);
      break;
    // Variants 3 and 4 skip the close, so VQC_Destroy has to deal with a handle that may still be
    // open.
    default:
      break;
  }
  if (VQC_Destroy(iId) != 0) (*pErrors)++;
}

TEST(CoreConcurrency, ThreadsCreateOpenCloseAndDestroyAtOnce) {
  UseFakeModules();
  HostRecorder host;
  std::atomic<int> nErrors{0};
  std::vector<std::thread> vThreads;
  for (int t = 0; t < kThreads; ++t) {
    vThreads.emplace_back([t, &host, &nErrors] {
      for (int i = 0; i < 60; ++i) LifeCycle(t, i, &host, &nErrors);
    });
  }
  for (std::thread& th : vThreads) th.join();
  EXPECT_EQ(0, nErrors.load());
  EXPECT_TRUE(WaitUntil(AllEntriesFree));
  // Pending event loop work must finish before the violations are read, and before host, which the
  // handles were given as user pointer, goes out of scope.
  FlushEventLoop();
  EXPECT_EQ(0, ModuleBehaviour::Get().iViolations.load());
}

TEST(CoreConcurrency, ThreadsFillTheTableAndEmptyIt) {
  UseFakeModules();
  // Sized before the threads start and not resized afterwards, so each thread can fill its own
  // element without a lock.
  std::vector<std::vector<int32_t>> vIds(kThreads);
  std::atomic<int> nOtherErrors{0};
  std::vector<std::thread> vThreads;
  for (int t = 0; t < kThreads; ++t) {
    vThreads.emplace_back([t, &vIds, &nOtherErrors] {
      for (;;) {
        int32_t iId = VQC_Create("rtsp://127.0.0.1:8554/live", 1);
        // No thread destroys anything in this phase, so a full table stays full and each thread
        // can stop at its first refusal.
        if (iId == VQC_ERR_NO_STREAM) return;
        if (iId < 0) {
          nOtherErrors++;
          return;
        }
        vIds[t].push_back(iId);
      }
    });
  }
  for (std::thread& th : vThreads) th.join();
  std::set<int32_t> ids;
  size_t uTotal = 0;
  for (auto& v : vIds) {
    uTotal += v.size();
    ids.insert(v.begin(), v.end());
  }
  EXPECT_EQ(0, nOtherErrors.load());
  EXPECT_EQ(static_cast<size_t>(VelqonMgr::kMaxHandles), uTotal);
  // The set drops duplicates, so an id given to two threads would make it smaller than the total.
  EXPECT_EQ(uTotal, ids.size()) << "no id handed out twice";

  vThreads.clear();
  for (int t = 0; t < kThreads; ++t) {
    vThreads.emplace_back([t, &vIds] {
      // Each thread destroys just the ids it created, so every call must succeed.
      for (int32_t iId : vIds[t]) EXPECT_EQ(0, VQC_Destroy(iId));
    });
  }
  for (std::thread& th : vThreads) th.join();
  EXPECT_TRUE(AllEntriesFree());
  int32_t iId = VQC_Create("rtsp://127.0.0.1:8554/live", 1);
  // With the table empty again, numbering starts from 0.
  EXPECT_EQ(0, iId);
  VQC_Destroy(iId);
}

}  // namespace
