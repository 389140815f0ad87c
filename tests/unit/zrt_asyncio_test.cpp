// Completion queues: one completion per accepted post, on a worker, never
// inline; ordered whole sends; datagram and stream receive rules; abort on
// unbind, close and destruction; no touch of a buffer or a descriptor number
// after it was given back.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "zrt.h"
#include "zrt_test_platform.h"

namespace {

constexpr auto kWait = std::chrono::seconds(20);  // generous: only a hang runs into it

// Counts completions and lets the test wait for them. A tracker must outlive
// the workers that call it (destroy the queue first).
class Tracker {
 public:
  // Waits for nCount more completions than were waited for before.
  bool WaitForMore(int nCount) {
    // The target accumulates over the test. After WaitForMore(26), a call with 6 waits for a total
    // of 32, so completions that came early are counted and not lost.
    m_nExpected += nCount;
    return WaitFor(m_nExpected);
  }
  void Done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nDone;
    // Notifying under the lock means the waiter cannot see the new count before this call has
    // finished with m_cond.
    m_cond.notify_all();
  }
  bool WaitFor(int nCount) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Extra completions satisfy this wait too. A test that needs an exact number must check Count
    // or the nCalls of its records afterwards, best once the queue is destroyed.
    return m_cond.wait_for(lock, kWait, [&] { return m_nDone >= nCount; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nDone;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  int m_nDone = 0;
  int m_nExpected = 0;  // used by the waiting thread only
};

// Above zero while a RecordCallback is on this thread's stack. Being per thread, it is not
// disturbed by callbacks that run at the same time on other workers.
thread_local int t_iCallbackDepth = 0;

// The context of one posted operation: what its completion said, how often it came.
struct OpRecord {
  explicit OpRecord(Tracker* p = nullptr) : pTracker(p) {}
  Tracker* pTracker;
  std::atomic<int> nCalls{0};
  // The result fields are plain because the callback writes them before Tracker::Done and the test
  // reads them after WaitFor, and both take the same mutex. The start value is not zero, so a
  // completion that never came is not mistaken for a success.
  uint32_t uError = 0xFFFFFFFF;
  uint32_t uBytes = 0xFFFFFFFF;
  std::thread::id idThread;
  bool bNested = false;  // the completion ran inside another callback on the same thread
  std::function<void(OpRecord&)> fnThen;  // runs inside the callback
};

void RecordCallback(uint32_t uError, uint32_t uBytes, void* pContext) {
  OpRecord* pRecord = static_cast<OpRecord*>(pContext);
  // Read before the depth is raised: a callback entered directly from a worker sees 0, one run
  // inline by a post inside another callback sees 1.
  pRecord->bNested = t_iCallbackDepth > 0;
  ++t_iCallbackDepth;
  pRecord->uError = uError;
  pRecord->uBytes = uBytes;
  pRecord->idThread = std::this_thread::get_id();
  // Runs after the results are stored, so the hook can read uBytes, and before the completion is
  // counted, so the test's wait also covers the hook's work.
  if (pRecord->fnThen) pRecord->fnThen(*pRecord);
  pRecord->nCalls.fetch_add(1);
  --t_iCallbackDepth;
  // Must stay the last step. Once Done has counted the completion, the waiting test may destroy
  // the record, so nothing may touch it after this call.
  if (pRecord->pTracker) pRecord->pTracker->Done();
}

ZRT_SockAddr Loopback4(uint16_t uPort) {
  ZRT_SockAddr stAddr;
  EXPECT_EQ(ZRT_MakeAddrByString(ZRT_AF_INET, "127.0.0.1", uPort, &stAddr), ZRT_OK);
  return stAddr;
}

// A UDP socket on 127.0.0.1 with a port of the system's choice.
ZRT_SOCKET MakeUdp(ZRT_SockAddr* pBound) {
  ZRT_SOCKET s = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_DGRAM, 17);
  EXPECT_NE(s, ZRT_INVALID_SOCKET);
  ZRT_SockAddr stAddr = Loopback4(0);
  EXPECT_EQ(ZRT_Bind(s, &stAddr), ZRT_OK);
  // The socket was bound to port 0, so the real port is known only by asking for it. The caller
  // needs it as the address to send to.
  EXPECT_EQ(ZRT_GetAddrBySockFd(s, pBound, nullptr), ZRT_OK);
  return s;
}

// A UDP socket bound to the queue, for statuses to be posted on; returns
// what the binding returned.
int MakeUdpOnQueue(ZRT_HANDLE hQueue, ZRT_SOCKET* pSocket) {
  ZRT_SockAddr stAddr;
  *pSocket = MakeUdp(&stAddr);
  // The socket is handed over before the result of the binding is known, so the caller has to
  // close it even after a refusal.
  return ZRT_AsyncIO_BindIOHandleToQueueEx(*pSocket, hQueue);
}

// Posts nCount statuses for the socket, the i-th of i bytes, each record
// running fnThen in its callback; returns the first refusal, or ZRT_OK.
int PostStatuses(ZRT_HANDLE hQueue, ZRT_SOCKET iSocket, Tracker* pTracker, int nCount,
                 const std::function<void(OpRecord&)>& fnThen, std::vector<std::unique_ptr<OpRecord>>* pRecords) {
  for (int i = 0; i < nCount; ++i) {
    // The records are allocated one by one because the runtime keeps their addresses while the
    // vector grows and moves its elements.
    pRecords->push_back(std::make_unique<OpRecord>(pTracker));
    pRecords->back()->fnThen = fnThen;
    int iRet = ZRT_AsyncIO_PostQueuedCompleteStatusEx(iSocket, hQueue, static_cast<uint32_t>(i),
                                                      pRecords->back().get(), RecordCallback);
    // The record of the refused post stays in the vector although it gets no completion. Waiting
    // for as many completions as there are records would then time out.
    if (iRet != ZRT_OK) return iRet;
  }
  return ZRT_OK;
}

struct TcpPair {
  ZRT_SOCKET iClient = ZRT_INVALID_SOCKET;  // made by the runtime
  ZRT_SOCKET iServer = ZRT_INVALID_SOCKET;  // the accepted peer
};

TcpPair MakeTcpPair() {
  TcpPair pair;
  ZRT_SOCKET iListener = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_STREAM, 0);
  ZRT_SockAddr stAddr = Loopback4(0);
  EXPECT_EQ(ZRT_Bind(iListener, &stAddr), ZRT_OK);
  EXPECT_EQ(listen(iListener, 4), 0);
  EXPECT_EQ(ZRT_GetAddrBySockFd(iListener, &stAddr, nullptr), ZRT_OK);
  pair.iClient = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_STREAM, 0);
  // The connection completes against the listener's backlog, so one thread can connect first and
  // accept afterwards.
  EXPECT_EQ(ZRT_ConnectWithTimeOut(pair.iClient, &stAddr, 5000), ZRT_OK);
  pair.iServer = AcceptRawSocket(iListener);
  EXPECT_NE(pair.iServer, ZRT_INVALID_SOCKET);
  // Closing the listener does not affect the connection already accepted. The caller owns the two
  // remaining sockets: the client is closed through the runtime, the server as a raw socket.
  ZRT_CloseSocket(iListener);
  return pair;
}

void SendDatagram(ZRT_SOCKET iFrom, const ZRT_SockAddr& stTo, const void* pData, size_t nLen) {
  // A failing ASSERT in a helper returns from the helper only. The test goes on and usually fails
  // later, at its wait for the missing datagram.
  ASSERT_EQ(sendto(iFrom, static_cast<const char*>(pData), static_cast<int>(nLen), 0,
                   reinterpret_cast<const sockaddr*>(&stTo), static_cast<int>(ZRT_GetAddrLen(&stTo))),
            static_cast<int>(nLen));
}

// Gives each test its own queue and tracker. Records and buffers are mostly locals of the test
// body and are gone before TearDown runs, so a test must wait for its completions or call
// DestroyQueue before it ends.
class AsyncQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_hQueue = ZRT_AsyncIO_CreateQueueEx2();
    ASSERT_NE(m_hQueue, nullptr);
  }
  void TearDown() override {
    if (m_hQueue) {
      EXPECT_EQ(ZRT_AsyncIO_DestroyQueueEx(m_hQueue), ZRT_OK);
    }
  }
  // Destroying joins the workers: no callback can come afterwards.
  void DestroyQueue() {
    ASSERT_EQ(ZRT_AsyncIO_DestroyQueueEx(m_hQueue), ZRT_OK);
    // Keeps TearDown from destroying the same queue a second time.
    m_hQueue = nullptr;
  }
  Tracker m_tracker;  // declared first: destroyed after TearDown has joined the workers
  ZRT_HANDLE m_hQueue = nullptr;
};

TEST_F(AsyncQueueTest, ReceiveFromGetsOneDatagramAndTheSendersAddress) {
  ZRT_SockAddr stReceiver, stSender;
  ZRT_SOCKET iReceiver = MakeUdp(&stReceiver);
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iReceiver, m_hQueue), ZRT_OK);
  const size_t anSizes[] = {1, 700, 1400, 1400};
  for (size_t i = 0; i < 4; ++i) {
    // Each datagram has its own letter, so the check of the first byte further down also proves
    // the order of arrival.
    std::vector<uint8_t> vecData(anSizes[i], static_cast<uint8_t>('a' + i));
    SendDatagram(iSender, stReceiver, vecData.data(), vecData.size());
  }
  for (size_t i = 0; i < 4; ++i) {
    OpRecord record(&m_tracker);
    // The last receive is shorter than its datagram: it gets the head, the rest is dropped.
    uint32_t uLen = i == 3 ? 100 : 2000;
    // One byte longer than the longest receive, so that the byte just after the received data can
    // be checked even when all 2000 are used.
    std::vector<uint8_t> vecBuf(2001, 0);
    ZRT_SockAddr stFrom;
    memset(&stFrom, 0, sizeof(stFrom));
    ASSERT_EQ(ZRT_AsyncIO_RecvFromEx(iReceiver, vecBuf.data(), uLen, &record, &stFrom, RecordCallback), ZRT_OK);
    ASSERT_TRUE(m_tracker.WaitForMore(1));
    EXPECT_EQ(record.uError, 0u);
    // For the last datagram this is min(100, 1400) = 100; for the others the datagram is the
    // shorter one.
    EXPECT_EQ(record.uBytes, std::min<uint32_t>(uLen, static_cast<uint32_t>(anSizes[i])));
    EXPECT_EQ(vecBuf[0], 'a' + i);
    EXPECT_EQ(vecBuf[record.uBytes], 0) << "nothing beyond the datagram or the posted length";
    EXPECT_EQ(ZRT_GetAddrPort(&stFrom), ZRT_GetAddrPort(&stSender));
    EXPECT_EQ(ZRT_GetAddrType(&stFrom), ZRT_AF_INET);
  }
  EXPECT_EQ(ZRT_CloseSocket(iReceiver), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(iSender), ZRT_OK);
}

// Each row: datagrams waiting before the first post (0: the post comes
// first). Every post completes once with 1..slots datagrams in arrival order,
// also a post made right after a batch that emptied the socket.
TEST_F(AsyncQueueTest, BatchedReceiveTakesWhatWaitsInOrderOnePostOneCompletion) {
  constexpr uint32_t kSlots = 4;
  constexpr uint32_t kSlotLen = 1500;
  ZRT_SockAddr stReceiver, stSender;
  ZRT_SOCKET iReceiver = MakeUdp(&stReceiver);
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iReceiver, m_hQueue), ZRT_OK);
  std::vector<uint8_t> vecSlots(kSlots * kSlotLen);
  // One batch and its slots serve all the posts of this test. That works because a new receive is
  // posted only after the previous one has completed and its slots were checked.
  ZRT_RecvBatch stBatch = {vecSlots.data(), kSlotLen, kSlots, {}, {}};
  uint8_t uSent = 0;  // content of the next datagram sent
  uint8_t uExpected = 0;
  auto sendOne = [&] {
    // Both length and content identify the datagram: number 5 has 105 bytes of value 5. The rows
    // send 1 + 3 + 4 + 9 + 1 + 2 = 20 in all, so the counters stay far from wrapping.
    std::vector<uint8_t> vecData(100u + uSent, uSent);
    SendDatagram(iSender, stReceiver, vecData.data(), vecData.size());
    ++uSent;
  };
  // Nine waiting datagrams need at least three posts of four slots. Four fill the slots exactly,
  // and the row after nine starts with an empty socket and a pending receive.
  for (uint32_t nWaiting : {1u, 3u, 4u, 9u, 0u, 2u}) {
    for (uint32_t i = 0; i < nWaiting; ++i) sendOne();
    uint32_t nTaken = 0;
    do {
      OpRecord record(&m_tracker);
      ASSERT_EQ(ZRT_AsyncIO_RecvFromBatchEx(iReceiver, &stBatch, &record, RecordCallback), ZRT_OK);
      if (nWaiting == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(record.nCalls.load(), 0) << "nothing waits: the receive stays pending";
        sendOne();
        // Ends the row after this one datagram; it also keeps a further pass of the loop from
        // sending again.
        nWaiting = 1;
      }
      ASSERT_TRUE(m_tracker.WaitForMore(1));
      ASSERT_EQ(record.uError, 0u);
      ASSERT_GE(record.uBytes, 1u);
      ASSERT_LE(record.uBytes, kSlots);
      // uExpected runs on across batches and rows, so a datagram that was lost, repeated or out of
      // order shifts all later comparisons.
      for (uint32_t i = 0; i < record.uBytes; ++i, ++uExpected) {
        EXPECT_EQ(stBatch.auLen[i], 100u + uExpected);
        EXPECT_EQ(vecSlots[i * kSlotLen], uExpected);
        EXPECT_EQ(ZRT_GetAddrPort(&stBatch.astFrom[i]), ZRT_GetAddrPort(&stSender));
      }
      nTaken += record.uBytes;
      EXPECT_EQ(record.nCalls.load(), 1);
    } while (nTaken < nWaiting);
    EXPECT_EQ(nTaken, nWaiting);
  }
  EXPECT_EQ(ZRT_CloseSocket(iReceiver), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(iSender), ZRT_OK);
}

// A stream receive that got less than its length emptied the socket; what
// arrives later still completes the next receive, posted before or after, and
// a close that came with the last bytes still completes the receive after them.
TEST_F(AsyncQueueTest, StreamReceiveAfterAShortReadGetsWhatArrivesLater) {
  TcpPair pair = MakeTcpPair();
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(pair.iClient, m_hQueue), ZRT_OK);
  char aBuf[256];
  // Ten bytes into a 256-byte buffer make each read a short one. The four rounds cover data before
  // data after a short read, then a pending receive twice in a row, then data first again.
  for (bool bPostFirst : {false, true, true, false}) {
    OpRecord record(&m_tracker);
    if (!bPostFirst) {
      ASSERT_EQ(send(pair.iServer, "0123456789", 10, 0), 10);
    }
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(pair.iClient, aBuf, sizeof(aBuf), &record, RecordCallback), ZRT_OK);
    if (bPostFirst) {
      // Gives the receive time to find the socket empty and become pending before the data is
      // sent.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(send(pair.iServer, "0123456789", 10, 0), 10);
    }
    ASSERT_TRUE(m_tracker.WaitForMore(1));
    EXPECT_EQ(record.uError, 0u);
    EXPECT_EQ(record.uBytes, 10u);
  }
  ASSERT_EQ(send(pair.iServer, "tail", 4, 0), 4);
  ASSERT_EQ(ShutdownSending(pair.iServer), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // both edges reported before the receives
  // The first receive gets the 4 bytes of "tail" although the close is already known. The second
  // gets 0 bytes without an error, which is how an orderly close is reported.
  for (uint32_t uExpected : {4u, 0u}) {
    OpRecord record(&m_tracker);
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(pair.iClient, aBuf, sizeof(aBuf), &record, RecordCallback), ZRT_OK);
    ASSERT_TRUE(m_tracker.WaitForMore(1));
    EXPECT_EQ(record.uError, 0u);
    EXPECT_EQ(record.uBytes, uExpected);
  }
  EXPECT_EQ(ZRT_CloseSocket(pair.iClient), ZRT_OK);
  CloseRawSocket(pair.iServer);
}

TEST_F(AsyncQueueTest, CompletionsRunOnWorkersAndNeverInsideThePostingCall) {
  ZRT_SockAddr stReceiver, stSender;
  ZRT_SOCKET iReceiver = MakeUdp(&stReceiver);
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iReceiver, m_hQueue), ZRT_OK);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iSender, m_hQueue), ZRT_OK);
  SendDatagram(iSender, stReceiver, "x", 1);  // data is ready before the receive is posted

  // Inside this test the names recv and send are records and hide the socket functions.
  OpRecord recv(&m_tracker), send(&m_tracker), status(&m_tracker);
  char cByte = 0;
  ASSERT_EQ(ZRT_AsyncIO_RecvEx(iReceiver, &cByte, 1, &recv, RecordCallback), ZRT_OK);
  ASSERT_EQ(ZRT_AsyncIO_SendToEx(iSender, "y", 1, &send, &stReceiver, RecordCallback), ZRT_OK);
  ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(iSender, m_hQueue, 7, &status, RecordCallback), ZRT_OK);
  ASSERT_TRUE(m_tracker.WaitForMore(3));
  // All three operations could finish at once, which is where a runtime might be tempted to call
  // back inside the post. A thread other than the posting one proves that it did not.
  for (OpRecord* pRecord : {&recv, &send, &status}) {
    EXPECT_NE(pRecord->idThread, std::this_thread::get_id());
    EXPECT_EQ(pRecord->nCalls.load(), 1);
    EXPECT_EQ(pRecord->uError, 0u);
  }
  EXPECT_EQ(status.uBytes, 7u);

  // From inside a callback: the new completions still wait until the callback returns.
  OpRecord innerStatus(&m_tracker), innerRecv(&m_tracker);
  OpRecord outer(&m_tracker);
  // The hook runs while RecordCallback is on the stack with a depth of 1. A completion run inline
  // by one of these posts would see that depth and set bNested.
  outer.fnThen = [&](OpRecord&) {
    EXPECT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(iSender, m_hQueue, 1, &innerStatus, RecordCallback),
              ZRT_OK);
    EXPECT_EQ(ZRT_AsyncIO_RecvEx(iReceiver, &cByte, 1, &innerRecv, RecordCallback), ZRT_OK);
  };
  // Sent before the outer status is posted, so that the inner receive usually finds data waiting,
  // the case most likely to complete inline.
  SendDatagram(iSender, stReceiver, "z", 1);
  ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(iSender, m_hQueue, 1, &outer, RecordCallback), ZRT_OK);
  ASSERT_TRUE(m_tracker.WaitForMore(3));
  EXPECT_FALSE(innerStatus.bNested);
  EXPECT_FALSE(innerRecv.bNested);
  EXPECT_FALSE(outer.bNested);
  EXPECT_EQ(ZRT_CloseSocket(iReceiver), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(iSender), ZRT_OK);
}

TEST_F(AsyncQueueTest, StatusForASocketNotBoundGoesToTheNamedQueue) {
  ZRT_SockAddr stAddr;
  ZRT_SOCKET s = MakeUdp(&stAddr);
  OpRecord record(&m_tracker);
  // Without a queue handle the status goes to the queue the socket is bound to, and this one has
  // none. The refusal brings no completion, so the same record can be used for the next post.
  EXPECT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(s, nullptr, 9, &record, RecordCallback), ZRT_ERR_STATE);
  ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(s, m_hQueue, 9, &record, RecordCallback), ZRT_OK);
  ASSERT_TRUE(m_tracker.WaitForMore(1));
  EXPECT_EQ(record.uError, 0u);
  EXPECT_EQ(record.uBytes, 9u);
  DestroyQueue();
  // Checked after the queue is gone, when a second completion could no longer arrive unnoticed.
  EXPECT_EQ(record.nCalls.load(), 1);
  EXPECT_EQ(ZRT_CloseSocket(s), ZRT_OK);
}

TEST_F(AsyncQueueTest, EveryAcceptedPostCompletesExactlyOnce) {
  std::vector<std::unique_ptr<OpRecord>> vecRecords;
  // Returns a plain pointer for the post, while the vector keeps the record alive until the final
  // count.
  auto NewRecord = [&] {
    vecRecords.push_back(std::make_unique<OpRecord>(&m_tracker));
    return vecRecords.back().get();
  };
  ZRT_SockAddr stUnbind, stClose, stSender;
  ZRT_SOCKET iUnbind = MakeUdp(&stUnbind);
  ZRT_SOCKET iClose = MakeUdp(&stClose);
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  TcpPair tcp = MakeTcpPair();
  for (ZRT_SOCKET s : {iUnbind, iClose, tcp.iClient}) ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(s, m_hQueue), ZRT_OK);
  static char s_aBufs[16][64];

  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(tcp.iClient, m_hQueue, i, NewRecord(), RecordCallback), ZRT_OK);
  }
  // Five receives and three datagrams: three complete with data and two stay pending for the
  // unbind to abort. The four on the other socket get no data and are left to the close.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(iUnbind, s_aBufs[i], 64, NewRecord(), RecordCallback), ZRT_OK);
  }
  for (int i = 5; i < 9; ++i) {
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(iClose, s_aBufs[i], 64, NewRecord(), RecordCallback), ZRT_OK);
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ZRT_AsyncIO_SendEx(tcp.iClient, "abc", 3, NewRecord(), RecordCallback), ZRT_OK);
  }
  for (int i = 0; i < 3; ++i) SendDatagram(iSender, stUnbind, "d", 1);
  // This wait must come before the detach. Otherwise receives that were meant to get a datagram
  // could be aborted, and the count of six further down would not hold.
  ASSERT_TRUE(m_tracker.WaitForMore(20 + 3 + 3));  // statuses, sends, three receives with data
  ASSERT_EQ(ZRT_AsyncIO_UnBindIOHandleEx(iUnbind, m_hQueue), ZRT_OK);
  ASSERT_EQ(ZRT_CloseSocket(iClose), ZRT_OK);
  ASSERT_TRUE(m_tracker.WaitForMore(2 + 4));  // the aborted ones

  // Refused posts: negative result, no completion.
  OpRecord refused(&m_tracker);
  // Both sockets answer alike: the unbound one is still open but has no queue, the closed one no
  // longer has a binding.
  EXPECT_EQ(ZRT_AsyncIO_RecvEx(iUnbind, s_aBufs[9], 64, &refused, RecordCallback), ZRT_ERR_STATE);
  EXPECT_EQ(ZRT_AsyncIO_RecvEx(iClose, s_aBufs[9], 64, &refused, RecordCallback), ZRT_ERR_STATE);
  DestroyQueue();

  EXPECT_EQ(refused.nCalls.load(), 0);
  int nAborted = 0;
  for (const auto& pRecord : vecRecords) {
    // In total 20 + 5 + 4 + 3 = 32 records. The queue is destroyed by now, so exactly one call
    // each is final.
    EXPECT_EQ(pRecord->nCalls.load(), 1);
    if (pRecord->uError == ZRT_IOERR_ABORTED) {
      EXPECT_EQ(pRecord->uBytes, 0u);
      ++nAborted;
    }
  }
  EXPECT_EQ(nAborted, 2 + 4);
  EXPECT_EQ(ZRT_CloseSocket(iUnbind), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(iSender), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(tcp.iClient), ZRT_OK);
  CloseRawSocket(tcp.iServer);
}

TEST_F(AsyncQueueTest, DestroyCompletesWhatIsPendingBeforeItReturns) {
  ZRT_SockAddr stUdp;
  ZRT_SOCKET iUdp = MakeUdp(&stUdp);
  TcpPair tcp = MakeTcpPair();
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iUdp, m_hQueue), ZRT_OK);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(tcp.iClient, m_hQueue), ZRT_OK);
  std::vector<std::unique_ptr<OpRecord>> vecRecv;
  static char s_aBuf[9][32];
  // Eight receives on the UDP socket and one on the TCP client. Nothing is sent to either, so
  // these nine can end only by being aborted.
  for (int i = 0; i < 9; ++i) {
    vecRecv.push_back(std::make_unique<OpRecord>(&m_tracker));
    ZRT_SOCKET s = i < 8 ? iUdp : tcp.iClient;
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(s, s_aBuf[i], 32, vecRecv.back().get(), RecordCallback), ZRT_OK);
  }
  OpRecord status(&m_tracker);
  ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(iUdp, m_hQueue, 5, &status, RecordCallback), ZRT_OK);
  // There is no wait on the tracker here, on purpose: the return from the destruction is itself
  // the point by which all callbacks must have run.
  DestroyQueue();

  // Only the number of calls is checked for the status, not its error value.
  EXPECT_EQ(status.nCalls.load(), 1);
  for (const auto& pRecord : vecRecv) {
    EXPECT_EQ(pRecord->nCalls.load(), 1);
    EXPECT_EQ(pRecord->uError, static_cast<uint32_t>(ZRT_IOERR_ABORTED));
    EXPECT_EQ(pRecord->uBytes, 0u);
  }
  // The sockets are unbound now; they may join another queue where the
  // system lets a socket change its queue.
  OpRecord late(&m_tracker);
  // The old binding must not outlive its queue. This record gets a refusal and, as checked below,
  // no completion.
  EXPECT_EQ(ZRT_AsyncIO_RecvEx(iUdp, s_aBuf[0], 32, &late, RecordCallback), ZRT_ERR_STATE);
  ZRT_HANDLE hOther = ZRT_AsyncIO_CreateQueueEx_New(1);
  ASSERT_NE(hOther, nullptr);
  EXPECT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iUdp, hOther), kSocketsChangeQueues ? ZRT_OK : ZRT_ERR_STATE);
  EXPECT_EQ(ZRT_AsyncIO_DestroyQueueEx(hOther), ZRT_OK);
  EXPECT_EQ(late.nCalls.load(), 0);
  EXPECT_EQ(ZRT_CloseSocket(iUdp), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(tcp.iClient), ZRT_OK);
  CloseRawSocket(tcp.iServer);
}

// Callbacks may block (host callbacks, connects): what a blocked callback
// posted must still run on another worker of the shared queue.
TEST_F(AsyncQueueTest, WorkPostedByABlockedCallbackStillRuns) {
  ZRT_SockAddr stReceiver, stSender;
  ZRT_SOCKET iReceiver = MakeUdp(&stReceiver);
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iReceiver, m_hQueue), ZRT_OK);
  // Sent in advance, so the receive posted by the blocked callback has its data and lacks nothing
  // but a worker.
  SendDatagram(iSender, stReceiver, "r", 1);
  std::mutex mutex;
  std::condition_variable cond;
  int nInnerDone = 0;
  bool bSawBoth = false;
  auto MarkDone = [&](OpRecord&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++nInnerDone;
    cond.notify_all();
  };
  OpRecord status(&m_tracker), recv(&m_tracker), outer(&m_tracker);
  status.fnThen = MarkDone;
  recv.fnThen = MarkDone;
  char cByte = 0;
  outer.fnThen = [&](OpRecord&) {
    EXPECT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(iReceiver, m_hQueue, 0, &status, RecordCallback), ZRT_OK);
    EXPECT_EQ(ZRT_AsyncIO_RecvEx(iReceiver, &cByte, 1, &recv, RecordCallback), ZRT_OK);
    std::unique_lock<std::mutex> lock(mutex);
    // Holds this worker until both inner completions have run. If they depended on this worker,
    // the wait would run out after kWait and bSawBoth would stay false.
    bSawBoth = cond.wait_for(lock, kWait, [&] { return nInnerDone == 2; });
  };
  ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(iReceiver, m_hQueue, 0, &outer, RecordCallback), ZRT_OK);
  // Three completions: the two inner ones first, then the outer one, which is counted after its
  // hook returns. After that bSawBoth can be read without the lock.
  ASSERT_TRUE(m_tracker.WaitForMore(3));
  EXPECT_TRUE(bSawBoth);
  EXPECT_EQ(recv.uBytes, 1u);
  EXPECT_EQ(ZRT_CloseSocket(iReceiver), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(iSender), ZRT_OK);
}

// Message on the wire: writer (u32), sequence (u32), length (u32), then bytes
// derived from all three.
constexpr int kWriters = 8;
constexpr int kMessagesPerWriter = 150;

// Wraps at 256. Writer 2, message 3, index 4 gives 62 + 21 + 4 = 87. Moving to another writer or
// message shifts the pattern, so bytes from a foreign message stand out.
uint8_t PatternByte(uint32_t uWriter, uint32_t uSeq, uint32_t uIndex) {
  return static_cast<uint8_t>(uWriter * 31 + uSeq * 7 + uIndex);
}

std::vector<uint8_t> MakeMessage(uint32_t uWriter, uint32_t uSeq) {
  // Body lengths lie between 1 and 60000 and vary strongly from message to message. Writer 0,
  // message 0 gets 1 byte; writer 1, message 1 gets 1 + 112648 % 60000 = 52649.
  uint32_t uBodyLen = 1 + (uWriter * 7919 + uSeq * 104729) % 60000;
  std::vector<uint8_t> vecMsg(12 + uBodyLen);
  // The header is copied in the machine's own byte order, which is enough because both ends of the
  // connection live in this process.
  uint32_t aHeader[3] = {uWriter, uSeq, uBodyLen};
  memcpy(vecMsg.data(), aHeader, sizeof(aHeader));
  for (uint32_t i = 0; i < uBodyLen; ++i) vecMsg[12 + i] = PatternByte(uWriter, uSeq, i);
  return vecMsg;
}

// Reads messages until all arrived; false on a torn or out-of-order message.
bool ReadAndCheckMessages(ZRT_SOCKET iSock, std::string* pWhy) {
  // One counter per writer: messages of different writers may arrive in any mixture, but those of
  // one writer must arrive as 0, 1, 2 and so on.
  std::vector<uint32_t> vecNextSeq(kWriters, 0);
  int nLeft = kWriters * kMessagesPerWriter;
  std::vector<uint8_t> vecBody;
  auto ReadExactly = [&](void* pDst, size_t nLen) {
    size_t nGot = 0;
    while (nGot < nLen) {
      // A stream read may return less than was asked for, so the loop goes on from nGot. A result
      // of zero or less, such as a close or a failure, ends it.
      int n = ZRT_RecvWithTimeOut(iSock, static_cast<char*>(pDst) + nGot, static_cast<uint32_t>(nLen - nGot), 20000);
      if (n <= 0) return false;
      nGot += static_cast<size_t>(n);
    }
    return true;
  };
  while (nLeft-- > 0) {
    uint32_t aHeader[3];
    // The comma expression stores the reason first and then returns false.
    if (!ReadExactly(aHeader, sizeof(aHeader))) return *pWhy = "stream ended early", false;
    // Must come before the header is used: the writer number indexes vecNextSeq on the next line,
    // and the length sizes the body buffer.
    if (aHeader[0] >= kWriters || aHeader[2] > 60000) return *pWhy = "torn header", false;
    if (aHeader[1] != vecNextSeq[aHeader[0]]) return *pWhy = "out of posting order", false;
    ++vecNextSeq[aHeader[0]];
    vecBody.resize(aHeader[2]);
    if (!ReadExactly(vecBody.data(), vecBody.size())) return *pWhy = "body ended early", false;
    for (uint32_t i = 0; i < aHeader[2]; ++i) {
      // A send that was split and mixed with another leaves foreign bytes here even if the header
      // happened to be whole.
      if (vecBody[i] != PatternByte(aHeader[0], aHeader[1], i)) return *pWhy = "interleaved body", false;
    }
  }
  return true;
}

TEST_F(AsyncQueueTest, SendsFromEightThreadsArriveWholeAndInPostingOrder) {
  TcpPair tcp = MakeTcpPair();
  // A small send buffer forces partial writes and waits for output readiness
  // (a small receive buffer would stall loopback TCP on zero-window probes).
  ASSERT_EQ(ZRT_SetBuffSize(tcp.iClient, 8192, 0), ZRT_OK);
  int iNoDelay = 1;  // segments below the loopback MSS must not wait for delayed ACKs
  ASSERT_EQ(setsockopt(tcp.iClient, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&iNoDelay), sizeof(iNoDelay)), 0);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(tcp.iClient, m_hQueue), ZRT_OK);

  // All messages are built before the threads start and stay unchanged until the last completion
  // has been waited for, so the buffers remain valid for the pending sends.
  std::vector<std::vector<std::vector<uint8_t>>> vecMessages(kWriters);
  for (uint32_t w = 0; w < kWriters; ++w) {
    for (uint32_t q = 0; q < kMessagesPerWriter; ++q) vecMessages[w].push_back(MakeMessage(w, q));
  }
  std::vector<std::unique_ptr<OpRecord>> vecRecords;
  // The record for message q of writer w is at w * 150 + q, so writer 2, message 5 uses 305. The
  // vector is complete before the threads start and they only read it.
  for (int i = 0; i < kWriters * kMessagesPerWriter; ++i) vecRecords.push_back(std::make_unique<OpRecord>(&m_tracker));

  std::string strWhy;
  bool bReadOk = false;
  // The reader has to run alongside the writers. With a small send buffer the sends cannot finish
  // unless the other end is drained.
  std::thread reader([&] { bReadOk = ReadAndCheckMessages(tcp.iServer, &strWhy); });
  std::vector<std::thread> vecWriters;
  for (uint32_t w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because the loop variable changes before the thread
    // may have read it. Everything else is shared by reference and outlives the threads.
    vecWriters.emplace_back([&, w] {
      for (uint32_t q = 0; q < kMessagesPerWriter; ++q) {
        std::vector<uint8_t>& vecMsg = vecMessages[w][q];
        OpRecord* pRecord = vecRecords[w * kMessagesPerWriter + q].get();
        // A writer posts its 150 sends without waiting for completions, so many are pending on one
        // socket at the same time. This is what puts the order and the wholeness of the sends to
        // the test.
        EXPECT_EQ(ZRT_AsyncIO_SendEx(tcp.iClient, vecMsg.data(), static_cast<uint32_t>(vecMsg.size()), pRecord,
                                     RecordCallback),
                  ZRT_OK);
      }
    });
  }
  for (std::thread& writer : vecWriters) writer.join();
  // bReadOk and strWhy are plain variables of the reader thread; they may be read only after this
  // join.
  reader.join();
  EXPECT_TRUE(bReadOk) << strWhy;
  if (!bReadOk) ShutdownBoth(tcp.iServer);  // let the remaining sends fail
  ASSERT_TRUE(m_tracker.WaitForMore(kWriters * kMessagesPerWriter));
  for (uint32_t w = 0; w < kWriters; ++w) {
    for (uint32_t q = 0; q < kMessagesPerWriter; ++q) {
      const OpRecord& record = *vecRecords[w * kMessagesPerWriter + q];
      EXPECT_EQ(record.uError, 0u);
      // A completion reports the whole message even when it went out in several partial writes.
      EXPECT_EQ(record.uBytes, vecMessages[w][q].size());
    }
  }
  EXPECT_EQ(ZRT_CloseSocket(tcp.iClient), ZRT_OK);
  CloseRawSocket(tcp.iServer);
}

TEST_F(AsyncQueueTest, StreamReceiveGetsWhatArrivedThenOrderlyCloseThenReset) {
  TcpPair tcp = MakeTcpPair();
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(tcp.iClient, m_hQueue), ZRT_OK);
  char aBuf[1000];
  // Posts the receive first and then lets the peer act, so the result comes from that action. The
  // buffer is shared by all calls, which works because each call waits for its completion. tcp is
  // captured by reference, so the calls after the reassignment below use the new pair.
  auto Receive = [&](std::function<void()> fnPeer) {
    auto pRecord = std::make_unique<OpRecord>(&m_tracker);
    EXPECT_EQ(ZRT_AsyncIO_RecvEx(tcp.iClient, aBuf, sizeof(aBuf), pRecord.get(), RecordCallback), ZRT_OK);
    fnPeer();
    EXPECT_TRUE(m_tracker.WaitForMore(1));
    return pRecord;
  };
  auto pSome = Receive([&] { EXPECT_EQ(send(tcp.iServer, "0123456789", 10, 0), 10); });
  EXPECT_EQ(pSome->uError, 0u);
  EXPECT_EQ(pSome->uBytes, 10u);
  EXPECT_EQ(memcmp(aBuf, "0123456789", 10), 0);

  // Shutting down the sending side is reported as success with 0 bytes, in contrast to the reset
  // below, which is an error.
  auto pClose = Receive([&] { ShutdownSending(tcp.iServer); });
  EXPECT_EQ(pClose->uError, 0u);
  EXPECT_EQ(pClose->uBytes, 0u);
  EXPECT_EQ(ZRT_CloseSocket(tcp.iClient), ZRT_OK);
  CloseRawSocket(tcp.iServer);

  // The first pair is closed before its handles are overwritten. A fresh connection is needed
  // because the old one has already been shut down.
  tcp = MakeTcpPair();
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(tcp.iClient, m_hQueue), ZRT_OK);
  auto pReset = Receive([&] {
    linger stLinger = {1, 0};  // close with RST
    setsockopt(tcp.iServer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&stLinger), sizeof(stLinger));
    CloseRawSocket(tcp.iServer);
  });
  EXPECT_EQ(pReset->uError, static_cast<uint32_t>(ZRT_IOERR_RESET));
  EXPECT_EQ(pReset->uBytes, 0u);

  // Sending to the reset peer fails through the completion, without SIGPIPE.
    OpRecord sendRecord(&m_tracker);
  // The post itself is accepted. The broken connection shows only in the completion, so a caller
  // has to check both places.
  ASSERT_EQ(ZRT_AsyncIO_SendEx(tcp.iClient, aBuf, sizeof(aBuf), &sendRecord, RecordCallback), ZRT_OK);
  ASSERT_TRUE(m_tracker.WaitForMore(1));
  EXPECT_EQ(sendRecord.uError, static_cast<uint32_t>(ZRT_IOERR_RESET));
  EXPECT_EQ(ZRT_CloseSocket(tcp.iClient), ZRT_OK);
}

// The datagrams sent in these tests are plain ASCII text, so no byte of them equals this value and
// a late write cannot hide.
constexpr uint8_t kCanary = 0xA5;

// Overwrites the buffer once its completion has arrived: any later write by
// the runtime would spoil the canary (or, freed, trip the address sanitizer).
struct CanaryRecord : OpRecord {
  explicit CanaryRecord(Tracker* p) : OpRecord(p) {
    // The fill runs inside the callback and before Done, so a test that has waited finds the
    // pattern in place. It also wipes the received data, so such tests can check uBytes but not
    // the content. The lambda keeps this pointer, so the record must stay at its address.
    fnThen = [this](OpRecord&) { memset(aBuf, kCanary, sizeof(aBuf)); };
  }
  uint8_t aBuf[256] = {};
  bool CanaryIntact() const {
    return std::all_of(std::begin(aBuf), std::end(aBuf), [](uint8_t b) { return b == kCanary; });
  }
};

TEST_F(AsyncQueueTest, NoBufferIsWrittenAfterItsCompletion) {
  ZRT_SockAddr stReceiver, stSender;
  ZRT_SOCKET iReceiver = MakeUdp(&stReceiver);
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iReceiver, m_hQueue), ZRT_OK);
  std::vector<std::unique_ptr<CanaryRecord>> vecDone, vecAborted;
  for (int i = 0; i < 4; ++i) {
    vecDone.push_back(std::make_unique<CanaryRecord>(&m_tracker));
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(iReceiver, vecDone.back()->aBuf, 256, vecDone.back().get(), RecordCallback), ZRT_OK);
  }
  // One datagram for each of the four receives, so none of them is left for the unbinding that
  // follows.
  for (int i = 0; i < 4; ++i) SendDatagram(iSender, stReceiver, "data", 4);
  ASSERT_TRUE(m_tracker.WaitForMore(4));
  // These four find no data and stay pending until the unbind aborts them. Their buffers are the
  // ones that later traffic might wrongly reach.
  for (int i = 0; i < 4; ++i) {
    vecAborted.push_back(std::make_unique<CanaryRecord>(&m_tracker));
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(iReceiver, vecAborted.back()->aBuf, 256, vecAborted.back().get(), RecordCallback),
              ZRT_OK);
  }
  ASSERT_EQ(ZRT_AsyncIO_UnBindIOHandleEx(iReceiver, m_hQueue), ZRT_OK);
  ASSERT_TRUE(m_tracker.WaitForMore(4));
  // More traffic, and a new receive on the re-bound socket that takes it.
  for (int i = 0; i < 4; ++i) SendDatagram(iSender, stReceiver, "late", 4);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iReceiver, m_hQueue), ZRT_OK);
  for (int i = 0; i < 4; ++i) {
        OpRecord fresh(&m_tracker);
    char aFresh[16];
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(iReceiver, aFresh, sizeof(aFresh), &fresh, RecordCallback), ZRT_OK);
    ASSERT_TRUE(m_tracker.WaitForMore(1));
    // The four fresh receives take the four late datagrams. That confirms the traffic really went
    // through the socket while the old buffers were being watched.
    EXPECT_EQ(fresh.uBytes, 4u);
  }
  // With the workers joined, no write can follow the checks below.
  DestroyQueue();
  for (const auto& pRecord : vecDone) EXPECT_TRUE(pRecord->CanaryIntact());
  for (const auto& pRecord : vecAborted) {
    EXPECT_TRUE(pRecord->CanaryIntact());
    EXPECT_EQ(pRecord->uError, static_cast<uint32_t>(ZRT_IOERR_ABORTED));
  }
  EXPECT_EQ(ZRT_CloseSocket(iReceiver), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(iSender), ZRT_OK);
}

TEST_F(AsyncQueueTest, AReusedDescriptorNumberNeverSeesTheOldSocketsOperations) {
  ZRT_SockAddr stSender;
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  for (int iRound = 0; iRound < 50; ++iRound) {
    ZRT_SockAddr stOld, stNew;
    ZRT_SOCKET iOld = MakeUdp(&stOld);
    ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iOld, m_hQueue), ZRT_OK);
    // Nothing was sent to this socket, so the receive is still pending when the close comes.
    auto pOld = std::make_unique<CanaryRecord>(&m_tracker);
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(iOld, pOld->aBuf, 256, pOld.get(), RecordCallback), ZRT_OK);
    ASSERT_EQ(ZRT_CloseSocket(iOld), ZRT_OK);
    ASSERT_TRUE(m_tracker.WaitForMore(1));
    EXPECT_EQ(pOld->uError, static_cast<uint32_t>(ZRT_IOERR_ABORTED));

    // A new socket under the same number.
    ZRT_SOCKET iNew = MakeUdp(&stNew);
    // The system often gives the freed number out again by itself. If it did not, the new socket
    // is moved to it so that each round really tests reuse.
    if (iNew != iOld) iNew = MoveSocketNumber(iNew, iOld);
    OpRecord early(&m_tracker);
    char aNew[16] = {};
    // The number was bound a moment ago, but that binding belonged to the closed socket. The new
    // one is refused until it is bound itself.
    EXPECT_EQ(ZRT_AsyncIO_RecvEx(iNew, aNew, sizeof(aNew), &early, RecordCallback), ZRT_ERR_STATE);
    ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iNew, m_hQueue), ZRT_OK);
    OpRecord fresh(&m_tracker);
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(iNew, aNew, sizeof(aNew), &fresh, RecordCallback), ZRT_OK);
    SendDatagram(iSender, stNew, "new", 3);
    ASSERT_TRUE(m_tracker.WaitForMore(1));
    EXPECT_EQ(fresh.uError, 0u);
    EXPECT_EQ(fresh.uBytes, 3u);
    EXPECT_EQ(memcmp(aNew, "new", 3), 0);
    EXPECT_EQ(early.nCalls.load(), 0);
    // Checked after the new socket has received data, when a leftover operation of the old socket
    // would have had its chance to complete again or to write into its buffer.
    EXPECT_EQ(pOld->nCalls.load(), 1);
    EXPECT_TRUE(pOld->CanaryIntact());
    ASSERT_EQ(ZRT_CloseSocket(iNew), ZRT_OK);
  }
  EXPECT_EQ(ZRT_CloseSocket(iSender), ZRT_OK);
}

// Closing while datagrams arrive and workers run the receives, from several
// threads at once: each receive completes once, with its datagram or aborted.
TEST_F(AsyncQueueTest, CloseRacingWithArrivingDataCompletesEachReceiveOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  constexpr int kRecvs = 3;
  std::vector<std::unique_ptr<Tracker>> vecTrackers;
  // One tracker per thread, because the expected count is meant for a single waiting thread and
  // completions of another thread must not satisfy the wait.
  for (int t = 0; t < kThreads; ++t) vecTrackers.push_back(std::make_unique<Tracker>());
  // The threads count failures here, and the main thread checks the sum after joining them. A
  // fatal assertion would end only the lambda it is in.
  std::atomic<int> nBad{0};
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < kThreads; ++t) {
    vecThreads.emplace_back([&, t] {
      Tracker& tracker = *vecTrackers[t];
      ZRT_SockAddr stSender;
      ZRT_SOCKET iSender = MakeUdp(&stSender);
      for (int r = 0; r < kRounds; ++r) {
        ZRT_SockAddr stAddr;
        ZRT_SOCKET s = MakeUdp(&stAddr);
        if (ZRT_AsyncIO_BindIOHandleToQueueEx(s, m_hQueue) != ZRT_OK) ++nBad;
        std::vector<std::unique_ptr<OpRecord>> vecRecords;
        // Each thread has its own three buffers and reuses them in the next round, after the three
        // completions of this round have been waited for.
        static thread_local char s_aBuf[kRecvs][8];
        for (int i = 0; i < kRecvs; ++i) {
          vecRecords.push_back(std::make_unique<OpRecord>(&tracker));
          if (ZRT_AsyncIO_RecvEx(s, s_aBuf[i], 8, vecRecords.back().get(), RecordCallback) != ZRT_OK) ++nBad;
        }
        // Sends 0, 1, 2 or 3 datagrams in turn. In round 5 it is one, so at least two of the three
        // receives have to be aborted.
        for (int i = 0; i < r % (kRecvs + 1); ++i) SendDatagram(iSender, stAddr, "data", 4);
        // Follows the sends at once, so the close may overtake workers that are just delivering
        // the datagrams.
        if (ZRT_CloseSocket(s) != ZRT_OK) ++nBad;
        if (!tracker.WaitForMore(kRecvs)) ++nBad;
        for (const auto& pRecord : vecRecords) {
          bool bData = pRecord->uError == 0 && pRecord->uBytes == 4;
          bool bAborted = pRecord->uError == ZRT_IOERR_ABORTED && pRecord->uBytes == 0;
          // Both outcomes are allowed because the race decides. A mixture, such as an abort with
          // bytes or success with a different length, is not.
          if (pRecord->nCalls.load() != 1 || !(bData || bAborted)) ++nBad;
        }
      }
      ZRT_CloseSocket(iSender);
    });
  }
  for (std::thread& thread : vecThreads) thread.join();
  DestroyQueue();  // before the trackers go
  EXPECT_EQ(nBad.load(), 0);
}

// Unbinding or closing the socket from inside its own completion: no deadlock
// on a one-worker queue, and the receive posted just before is aborted once.
class DetachFromCallbackTest : public ::testing::TestWithParam<bool> {};

TEST_P(DetachFromCallbackTest, ReturnsAtOnceAndAbortsThePendingReceive) {
  bool bClose = GetParam();
  ZRT_HANDLE hQueue = ZRT_AsyncIO_CreateQueueEx_New(1);
  ASSERT_NE(hQueue, nullptr);
  ZRT_SockAddr stReceiver, stSender;
  ZRT_SOCKET iReceiver = MakeUdp(&stReceiver);
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iReceiver, hQueue), ZRT_OK);
  Tracker tracker;
  OpRecord first(&tracker), second(&tracker);
  char aFirst[8], aSecond[8];
  int nDetachResult = 1;
  first.fnThen = [&](OpRecord&) {
    // Posted on the socket while its own completion is running. No second datagram is sent, so
    // this receive can end only through the detach on the next line.
    EXPECT_EQ(ZRT_AsyncIO_RecvEx(iReceiver, aSecond, sizeof(aSecond), &second, RecordCallback), ZRT_OK);
    // This callback occupies the only worker. A detach that waited here for the second completion
    // would never return, since that completion needs the same worker.
    nDetachResult = bClose ? ZRT_CloseSocket(iReceiver) : ZRT_AsyncIO_UnBindIOHandleEx(iReceiver, hQueue);
  };
  ASSERT_EQ(ZRT_AsyncIO_RecvEx(iReceiver, aFirst, sizeof(aFirst), &first, RecordCallback), ZRT_OK);
  SendDatagram(iSender, stReceiver, "go", 2);
  // The first completion counts only after its hook has returned, so nDetachResult is set by then.
  ASSERT_TRUE(tracker.WaitFor(2));
  EXPECT_EQ(nDetachResult, ZRT_OK);
  EXPECT_EQ(first.uBytes, 2u);
  EXPECT_EQ(second.uError, static_cast<uint32_t>(ZRT_IOERR_ABORTED));
  EXPECT_EQ(ZRT_AsyncIO_DestroyQueueEx(hQueue), ZRT_OK);
  EXPECT_EQ(first.nCalls.load(), 1);
  EXPECT_EQ(second.nCalls.load(), 1);
  // In the closing variant the callback has already closed the socket, and its number may no
  // longer be closed a second time.
  if (!bClose) {
    EXPECT_EQ(ZRT_CloseSocket(iReceiver), ZRT_OK);
  }
  EXPECT_EQ(ZRT_CloseSocket(iSender), ZRT_OK);
}

INSTANTIATE_TEST_SUITE_P(UnbindOrClose, DetachFromCallbackTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Close" : "Unbind"; });

// Destroying a queue from inside one of its callbacks must not join that worker.
class DestroyFromWorkerTest : public ::testing::TestWithParam<int> {};

TEST_P(DestroyFromWorkerTest, ReturnsAndStillCompletesEverythingOnce) {
  ZRT_HANDLE hQueue = ZRT_AsyncIO_CreateQueueEx_New(GetParam());
  ASSERT_NE(hQueue, nullptr);
  ZRT_SOCKET iUdp = ZRT_INVALID_SOCKET;
  ASSERT_EQ(MakeUdpOnQueue(hQueue, &iUdp), ZRT_OK);
  // Detached workers may still be leaving when the test ends: the tracker stays.
  static Tracker* s_pTracker = new Tracker();
  // The tracker is shared by both instances of this test. WaitForMore therefore waits for a total
  // of 4 in the first and 8 in the second, where WaitFor(4) would return at once.
  Tracker& tracker = *s_pTracker;
  std::vector<std::unique_ptr<OpRecord>> vecRecv;
  static char s_aBuf[3][16];
  for (int i = 0; i < 3; ++i) {
    vecRecv.push_back(std::make_unique<OpRecord>(&tracker));
    ASSERT_EQ(ZRT_AsyncIO_RecvEx(iUdp, s_aBuf[i], 16, vecRecv.back().get(), RecordCallback), ZRT_OK);
  }
  int nDestroyResult = 1;
  OpRecord destroyer(&tracker);
  // Runs on a worker of the queue it destroys. Joining all workers from here would make this
  // thread wait for itself.
  destroyer.fnThen = [&](OpRecord&) { nDestroyResult = ZRT_AsyncIO_DestroyQueueEx(hQueue); };
  ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(iUdp, hQueue, 0, &destroyer, RecordCallback), ZRT_OK);
  // Three aborted receives and the destroying callback, in whatever order they finish. The records
  // are locals, so this wait also keeps them alive until the callbacks are done with them.
  ASSERT_TRUE(tracker.WaitForMore(4));
  EXPECT_EQ(nDestroyResult, ZRT_OK);
  for (const auto& pRecord : vecRecv) {
    EXPECT_EQ(pRecord->uError, static_cast<uint32_t>(ZRT_IOERR_ABORTED));
    EXPECT_EQ(pRecord->nCalls.load(), 1);
  }
  // The handle is gone: the runtime refuses it instead of touching freed memory.
  EXPECT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iUdp, hQueue), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_AsyncIO_DestroyQueueEx(hQueue), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_CloseSocket(iUdp), ZRT_OK);
}

INSTANTIATE_TEST_SUITE_P(Workers, DestroyFromWorkerTest, ::testing::Values(1, 4));

TEST(AsyncQueueWorkers, SharedQueueRunsAtLeastFourAndOnePerCpuCallbacksAtOnce) {
  // hardware_concurrency may return 0 when the number is unknown, and the maximum then gives 4. On
  // a machine with 16 processors the test asks for 16 callbacks at once.
  int nWanted = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
  ZRT_HANDLE hQueue = ZRT_AsyncIO_CreateQueueEx2();
  ASSERT_NE(hQueue, nullptr);
  ZRT_SOCKET iUdp = ZRT_INVALID_SOCKET;
  ASSERT_EQ(MakeUdpOnQueue(hQueue, &iUdp), ZRT_OK);
  // Each callback waits until all of them run at the same time (or gives up).
  std::mutex mutex;
  std::condition_variable cond;
  int nRunning = 0;
  int nMet = 0;
  Tracker tracker;
  std::vector<std::unique_ptr<OpRecord>> vecRecords;
  auto WaitForAll = [&](OpRecord&) {
    std::unique_lock<std::mutex> lock(mutex);
    ++nRunning;
    cond.notify_all();
    // nRunning never goes down, so the condition stays true for late sleepers once all have
    // arrived. With one worker too few, the callbacks that are inside wait out their time and nMet
    // falls short.
    if (cond.wait_for(lock, kWait, [&] { return nRunning >= nWanted; })) ++nMet;
  };
  ASSERT_EQ(PostStatuses(hQueue, iUdp, &tracker, nWanted, WaitForAll, &vecRecords), ZRT_OK);
  ASSERT_TRUE(tracker.WaitFor(nWanted));
  EXPECT_EQ(nMet, nWanted);
  EXPECT_EQ(ZRT_AsyncIO_DestroyQueueEx(hQueue), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(iUdp), ZRT_OK);
}

// Workers start as takeovers need them, never more than the queue was given:
// with three workers all blocked, the fourth and fifth callbacks wait.
TEST(AsyncQueueWorkers, TakeoversStartWorkersUpToTheQueuesNumber) {
  constexpr int kWorkers = 3;
  constexpr int kCallbacks = 5;
  ZRT_HANDLE hQueue = ZRT_AsyncIO_CreateQueueEx_New(kWorkers);
  ASSERT_NE(hQueue, nullptr);
  ZRT_SOCKET iUdp = ZRT_INVALID_SOCKET;
  ASSERT_EQ(MakeUdpOnQueue(hQueue, &iUdp), ZRT_OK);
  std::mutex mutex;
  std::condition_variable cond;
  int nRunning = 0;
  int nMostAtOnce = 0;
  bool bRelease = false;
  Tracker tracker;
  std::vector<std::unique_ptr<OpRecord>> vecRecords;
  auto WaitForRelease = [&](OpRecord&) {
    std::unique_lock<std::mutex> lock(mutex);
    // Counts this callback and records the highest number seen so far in one step, under the lock.
    nMostAtOnce = std::max(nMostAtOnce, ++nRunning);
    cond.notify_all();
    // The callbacks hold their workers here until the test lets them go; the time limit keeps a
    // failed test from blocking forever.
    cond.wait_for(lock, kWait, [&] { return bRelease; });
    --nRunning;
  };
  ASSERT_EQ(PostStatuses(hQueue, iUdp, &tracker, kCallbacks, WaitForRelease, &vecRecords), ZRT_OK);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Three callbacks running at once shows that the queue did start further workers while the
    // first ones were blocked.
    ASSERT_TRUE(cond.wait_for(lock, kWait, [&] { return nRunning == kWorkers; }));
    // Several takeover periods: a fourth worker would have started by now.
    EXPECT_FALSE(cond.wait_for(lock, std::chrono::milliseconds(100), [&] { return nRunning > kWorkers; }));
    // The flag stays set, so the fourth and fifth callbacks find it true and pass straight through
    // when a worker becomes free.
    bRelease = true;
    cond.notify_all();
  }
  ASSERT_TRUE(tracker.WaitFor(kCallbacks));
  EXPECT_EQ(nMostAtOnce, kWorkers);
  EXPECT_EQ(ZRT_AsyncIO_DestroyQueueEx(hQueue), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(iUdp), ZRT_OK);
}

TEST(AsyncQueueWorkers, OneWorkerQueueSerialisesCompletionsInPostingOrder) {
  ZRT_HANDLE hQueue = ZRT_AsyncIO_CreateQueueEx_New(1);
  ASSERT_NE(hQueue, nullptr);
  ZRT_SOCKET iUdp = ZRT_INVALID_SOCKET;
  ASSERT_EQ(MakeUdpOnQueue(hQueue, &iUdp), ZRT_OK);
  std::atomic<int> nInside{0};
  std::atomic<bool> bOverlap{false};
  std::mutex mutex;
  std::vector<uint32_t> vecOrder;
  Tracker tracker;
  std::vector<std::unique_ptr<OpRecord>> vecRecords;
  auto NoteOrder = [&](OpRecord& record) {
    // fetch_add returns the value from before, so anything but 0 means another callback was still
    // inside. The yield that follows gives an overlap more chance to show.
    if (nInside.fetch_add(1) != 0) bOverlap = true;
    std::this_thread::yield();
    {
      std::lock_guard<std::mutex> lock(mutex);
      // PostStatuses gives the i-th status i bytes, so the byte count is the position in posting
      // order.
      vecOrder.push_back(record.uBytes);
    }
    nInside.fetch_sub(1);
  };
  ASSERT_EQ(PostStatuses(hQueue, iUdp, &tracker, 100, NoteOrder, &vecRecords), ZRT_OK);
  ASSERT_TRUE(tracker.WaitFor(100));
  EXPECT_FALSE(bOverlap);
  std::lock_guard<std::mutex> lock(mutex);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(vecOrder[i], i);
  EXPECT_EQ(ZRT_AsyncIO_DestroyQueueEx(hQueue), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(iUdp), ZRT_OK);
}

TEST_F(AsyncQueueTest, RefusedCallsReturnTheirCodeAndNeverComplete) {
  ZRT_SockAddr stUdp, stOther;
  ZRT_SOCKET iBound = MakeUdp(&stUdp);
  ZRT_SOCKET iUnbound = MakeUdp(&stOther);
  ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(iBound, m_hQueue), ZRT_OK);
  ZRT_HANDLE hOther = ZRT_AsyncIO_CreateQueueEx_New(1);
  ASSERT_NE(hOther, nullptr);
  // All rows share this record. None of the calls is accepted, so its count must still be 0 at the
  // end.
  OpRecord record(&m_tracker);
  char aBuf[8];
  ZRT_SockAddr stBadFamily;
  memset(&stBadFamily, 0, sizeof(stBadFamily));
  // A genuine address family, but not one of an IP address, so the destination has to be refused
  // by its family.
  stBadFamily.ss_family = AF_UNIX;
  // The address of a local variable serves as a handle that no create call returned. The runtime
  // must recognise it as unknown without reading it as a queue.
  int iUnknownHandle = 0;
  const ZRT_SOCKET iNotSocket = OpenNonSocket();
  struct Case {
    const char* pszWhat;
    std::function<int()> fnCall;
    int nExpected;
  };
  // The rows separate two refusals. ZRT_ERR_PARAM answers a bad argument, such as a null buffer or
  // an unknown queue, and also a queue that is not the one the socket is bound to. ZRT_ERR_STATE
  // answers valid arguments at the wrong time, such as receiving on an unbound socket or binding a
  // bound one.
  const Case aCases[] = {
      {"send null buffer", [&] { return ZRT_AsyncIO_SendEx(iBound, nullptr, 4, &record, RecordCallback); },
       ZRT_ERR_PARAM},
      {"send zero length", [&] { return ZRT_AsyncIO_SendEx(iBound, aBuf, 0, &record, RecordCallback); }, ZRT_ERR_PARAM},
      {"recv zero length", [&] { return ZRT_AsyncIO_RecvEx(iBound, aBuf, 0, &record, RecordCallback); }, ZRT_ERR_PARAM},
      {"recv null callback", [&] { return ZRT_AsyncIO_RecvEx(iBound, aBuf, 8, &record, nullptr); }, ZRT_ERR_PARAM},
      {"recv negative socket", [&] { return ZRT_AsyncIO_RecvEx(ZRT_INVALID_SOCKET, aBuf, 8, &record, RecordCallback); }, ZRT_ERR_PARAM},
      {"recv unbound socket", [&] { return ZRT_AsyncIO_RecvEx(iUnbound, aBuf, 8, &record, RecordCallback); },
       ZRT_ERR_STATE},
      {"recvfrom null address",
       [&] { return ZRT_AsyncIO_RecvFromEx(iBound, aBuf, 8, &record, nullptr, RecordCallback); }, ZRT_ERR_PARAM},
      {"sendto null address", [&] { return ZRT_AsyncIO_SendToEx(iBound, aBuf, 8, &record, nullptr, RecordCallback); },
       ZRT_ERR_PARAM},
      {"sendto bad family",
       [&] { return ZRT_AsyncIO_SendToEx(iBound, aBuf, 8, &record, &stBadFamily, RecordCallback); }, ZRT_ERR_PARAM},
      {"status null callback",
       [&] { return ZRT_AsyncIO_PostQueuedCompleteStatusEx(iBound, m_hQueue, 0, &record, nullptr); }, ZRT_ERR_PARAM},
      {"status other queue",
       [&] { return ZRT_AsyncIO_PostQueuedCompleteStatusEx(iBound, hOther, 0, &record, RecordCallback); },
       ZRT_ERR_PARAM},
      {"status unknown queue",
       [&] { return ZRT_AsyncIO_PostQueuedCompleteStatusEx(iUnbound, &iUnknownHandle, 0, &record, RecordCallback); },
       ZRT_ERR_PARAM},
      {"bind twice", [&] { return ZRT_AsyncIO_BindIOHandleToQueueEx(iBound, m_hQueue); }, ZRT_ERR_STATE},
      {"bind to another queue", [&] { return ZRT_AsyncIO_BindIOHandleToQueueEx(iBound, hOther); }, ZRT_ERR_STATE},
      {"bind unknown queue", [&] { return ZRT_AsyncIO_BindIOHandleToQueueEx(iUnbound, &iUnknownHandle); },
       ZRT_ERR_PARAM},
      {"bind negative socket", [&] { return ZRT_AsyncIO_BindIOHandleToQueueEx(ZRT_INVALID_SOCKET, m_hQueue); }, ZRT_ERR_PARAM},
      {"bind a non-socket", [&] { return ZRT_AsyncIO_BindIOHandleToQueueEx(iNotSocket, m_hQueue); }, ZRT_ERR_PARAM},
      {"unbind unbound", [&] { return ZRT_AsyncIO_UnBindIOHandleEx(iUnbound, m_hQueue); }, ZRT_ERR_STATE},
      {"unbind other queue", [&] { return ZRT_AsyncIO_UnBindIOHandleEx(iBound, hOther); }, ZRT_ERR_PARAM},
      {"destroy null", [&] { return ZRT_AsyncIO_DestroyQueueEx(nullptr); }, ZRT_ERR_PARAM},
      {"destroy unknown", [&] { return ZRT_AsyncIO_DestroyQueueEx(&iUnknownHandle); }, ZRT_ERR_PARAM},
  };
  for (const Case& c : aCases) EXPECT_EQ(c.fnCall(), c.nExpected) << c.pszWhat;
  EXPECT_EQ(ZRT_AsyncIO_CreateQueueEx_New(0), nullptr);
  // A null handle carries no reason, so the code for it is read separately, directly after the
  // failed call.
  EXPECT_EQ(ZRT_GetLastError(), static_cast<uint32_t>(ZRT_ERR_PARAM));
  CloseNonSocket(iNotSocket);
  EXPECT_EQ(ZRT_AsyncIO_DestroyQueueEx(hOther), ZRT_OK);
  // Destroying the queue before the count is read makes sure that a completion posted by mistake
  // would have run by then.
  DestroyQueue();
  EXPECT_EQ(record.nCalls.load(), 0);
  EXPECT_EQ(ZRT_CloseSocket(iBound), ZRT_OK);
  EXPECT_EQ(ZRT_CloseSocket(iUnbound), ZRT_OK);
}

// A callback that blocks holds up its own worker only: the other sockets of
// the queue, including one reported by epoll together with the blocked one,
// keep completing while it blocks.
TEST_F(AsyncQueueTest, ACallbackBlockingForASecondDoesNotStopTheOtherSockets) {
  constexpr int kRoundTrips = 20;
  ZRT_SockAddr stBlocked, stOther, stSender;
  ZRT_SOCKET iBlocked = MakeUdp(&stBlocked);
  ZRT_SOCKET iOther = MakeUdp(&stOther);
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  for (ZRT_SOCKET s : {iBlocked, iOther}) ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(s, m_hQueue), ZRT_OK);
  std::atomic<bool> bReturned{false};
  OpRecord blocker(&m_tracker);
  blocker.fnThen = [&](OpRecord&) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    bReturned = true;
  };
  std::atomic<int> nLate{0};
  // Adds 1 for a completion that ran after the sleeping callback was over. One that had to wait
  // for it would be counted here.
  auto NoteIfLate = [&](OpRecord&) { nLate += bReturned.load(); };
  // Receive 0 and the 20 round trips each use their own buffer, 21 in all.
  char aBlocked[8], aOther[kRoundTrips + 1][8];
  std::vector<std::unique_ptr<OpRecord>> vecOther;
  auto PostOther = [&](int i) {
    vecOther.push_back(std::make_unique<OpRecord>(&m_tracker));
    vecOther.back()->fnThen = NoteIfLate;
    return ZRT_AsyncIO_RecvEx(iOther, aOther[i], 8, vecOther.back().get(), RecordCallback);
  };
  ASSERT_EQ(ZRT_AsyncIO_RecvEx(iBlocked, aBlocked, 8, &blocker, RecordCallback), ZRT_OK);
  // Both receives are pending before either datagram is sent, so the system can report the two
  // sockets together to one worker.
  ASSERT_EQ(PostOther(0), ZRT_OK);
  SendDatagram(iSender, stBlocked, "b", 1);
  SendDatagram(iSender, stOther, "o", 1);
  // One completion is enough: it should be that of the other socket. If it were the sleeper's,
  // bReturned would be set and the check after the loop would fail.
  ASSERT_TRUE(m_tracker.WaitForMore(1));
  for (int i = 1; i <= kRoundTrips; ++i) {
    ASSERT_EQ(PostOther(i), ZRT_OK);
    SendDatagram(iSender, stOther, "o", 1);
    ASSERT_TRUE(m_tracker.WaitForMore(1));
  }
  // All 21 receives of the other socket are complete at this point, and the first callback must
  // still be asleep.
  EXPECT_FALSE(bReturned.load());
  ASSERT_TRUE(m_tracker.WaitForMore(1));  // the blocked one
  EXPECT_EQ(nLate.load(), 0);
  for (const auto& pRecord : vecOther) EXPECT_EQ(pRecord->uBytes, 1u);
  for (ZRT_SOCKET s : {iBlocked, iOther, iSender}) EXPECT_EQ(ZRT_CloseSocket(s), ZRT_OK);
}

// 200 sockets become readable at once: each posted receive completes once,
// with the datagram of its place in the socket's order.
TEST_F(AsyncQueueTest, TwoHundredSocketsCompletingAtOnceCompleteEachPostOnce) {
  constexpr int kSockets = 200;
  constexpr int kRecvsEach = 3;
  // Says which socket and which turn it was meant for, so each buffer can be checked against its
  // own place.
  struct Datagram {
    uint32_t uSocket;
    uint32_t uSeq;
  };
  // Keeps a socket together with the memory its operations use. Each one is allocated separately,
  // so the addresses given to the runtime stay valid while the vector grows.
  struct Receiver {
    ZRT_SOCKET s = ZRT_INVALID_SOCKET;
    ZRT_SockAddr stAddr;
    Datagram aBufs[kRecvsEach];
    ZRT_SockAddr aFrom[kRecvsEach];
    OpRecord aRecords[kRecvsEach];
    OpRecord status;
  };
  std::vector<std::unique_ptr<Receiver>> vecReceivers;
  for (int i = 0; i < kSockets; ++i) {
    vecReceivers.push_back(std::make_unique<Receiver>());
    Receiver& receiver = *vecReceivers.back();
    receiver.s = MakeUdp(&receiver.stAddr);
    ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(receiver.s, m_hQueue), ZRT_OK);
    for (int k = 0; k < kRecvsEach; ++k) {
      receiver.aRecords[k].pTracker = &m_tracker;
      ASSERT_EQ(ZRT_AsyncIO_RecvFromEx(receiver.s, &receiver.aBufs[k], sizeof(Datagram), &receiver.aRecords[k],
                                       &receiver.aFrom[k], RecordCallback),
                ZRT_OK);
    }
  }
  ZRT_SockAddr stSender;
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  // The turn is the outer loop: all 200 sockets get their first datagram before any gets its
  // second, so many become readable at nearly the same time.
  for (uint32_t k = 0; k < kRecvsEach; ++k) {
    for (uint32_t i = 0; i < kSockets; ++i) {
      Datagram stDatagram = {i, k};
      SendDatagram(iSender, vecReceivers[i]->stAddr, &stDatagram, sizeof(stDatagram));
    }
  }
  for (auto& pReceiver : vecReceivers) {
    pReceiver->status.pTracker = &m_tracker;
    // No queue is named, so the status goes to the one the socket is bound to.
    ASSERT_EQ(ZRT_AsyncIO_PostQueuedCompleteStatusEx(pReceiver->s, nullptr, 7, &pReceiver->status, RecordCallback),
              ZRT_OK);
  }
  // 200 sockets with three receives and one status each make 800 completions. With all of them in,
  // the close below has nothing left to abort.
  ASSERT_TRUE(m_tracker.WaitForMore(kSockets * (kRecvsEach + 1)));
  for (auto& pReceiver : vecReceivers) EXPECT_EQ(ZRT_CloseSocket(pReceiver->s), ZRT_OK);
  DestroyQueue();
  // The wait above would also accept more than 800. This exact count, taken after the queue is
  // destroyed, rules out any extra completion.
  EXPECT_EQ(m_tracker.Count(), kSockets * (kRecvsEach + 1));
  for (uint32_t i = 0; i < kSockets; ++i) {
    const Receiver& receiver = *vecReceivers[i];
    for (uint32_t k = 0; k < kRecvsEach; ++k) {
      EXPECT_EQ(receiver.aRecords[k].nCalls.load(), 1);
      EXPECT_EQ(receiver.aRecords[k].uBytes, sizeof(Datagram));
      EXPECT_EQ(receiver.aBufs[k].uSocket, i);
      // Receive k holds datagram k, even though different workers may have run the callbacks of
      // one socket.
      EXPECT_EQ(receiver.aBufs[k].uSeq, k);
    }
    EXPECT_EQ(receiver.status.nCalls.load(), 1);
    EXPECT_EQ(receiver.status.uBytes, 7u);
  }
  EXPECT_EQ(ZRT_CloseSocket(iSender), ZRT_OK);
}

// A socket that receives without pause (each completion posts the next
// receive) while another thread posts statuses on it, unbound or closed in
// the middle: every accepted post completes once, and the chain of receives
// ends once (its pending receive aborted, or its next post refused).
struct RacingSocket {
  static constexpr uint32_t kSlots = 4;
  ZRT_SOCKET s = ZRT_INVALID_SOCKET;
  char aBuf[64];
  bool bBatch = false;  // receives take several datagrams at once
  uint8_t aSlots[kSlots][64];
  // Points into the object itself, so a RacingSocket must stay where it was created.
  ZRT_RecvBatch stBatch = {&aSlots[0][0], sizeof(aSlots[0]), kSlots, {}, {}};
  std::atomic<int> nAccepted{0};
  std::atomic<int> nCompleted{0};
  std::atomic<int> nChainEnds{0};
  std::atomic<int> nBad{0};

  // Counts the post as accepted first, so that a completion never runs ahead of it.
  bool Post(bool bReceive) {
    ++nAccepted;
    int nRet = !bReceive ? ZRT_AsyncIO_PostQueuedCompleteStatusEx(s, nullptr, 0, this, &RacingSocket::OnStatus)
               : bBatch  ? ZRT_AsyncIO_RecvFromBatchEx(s, &stBatch, this, &RacingSocket::OnReceive)
                         : ZRT_AsyncIO_RecvEx(s, aBuf, sizeof(aBuf), this, &RacingSocket::OnReceive);
    if (nRet == ZRT_OK) return true;
    // Takes the count back after a refusal, since no completion will follow for it.
    --nAccepted;
    return false;
  }
  void Count(uint32_t uError, uint32_t uBytes) {
    bool bAborted = uError == ZRT_IOERR_ABORTED && uBytes == 0;
    if (uError != 0 && !bAborted) ++nBad;
    // Must be the last access to the object. When the completed count reaches the accepted one,
    // the test may let the object go out of scope.
    ++nCompleted;
  }
  bool WholeBatch(uint32_t uDatagrams) const {
    // For a batched receive the byte count is the number of datagrams, here 1 to 4. Each must be a
    // whole "flood" of 5 bytes in a slot of its own.
    if (uDatagrams < 1 || uDatagrams > kSlots) return false;
    for (uint32_t i = 0; i < uDatagrams; ++i) {
      if (stBatch.auLen[i] != 5 || memcmp(aSlots[i], "flood", 5) != 0) return false;
    }
    return true;
  }
  static void OnReceive(uint32_t uError, uint32_t uBytes, void* pContext) {
    RacingSocket* pSelf = static_cast<RacingSocket*>(pContext);
    if (uError == 0 && pSelf->bBatch && !pSelf->WholeBatch(uBytes)) ++pSelf->nBad;
    // The next receive is posted before this one is counted. From the first completion the counts
    // go to 2 accepted and 1 completed, so they cannot become equal while the chain is alive. An
    // aborted receive or a refused post ends the chain.
    if (uError != 0 || !pSelf->Post(true)) ++pSelf->nChainEnds;
    pSelf->Count(uError, uBytes);
  }
  static void OnStatus(uint32_t uError, uint32_t uBytes, void* pContext) {
    static_cast<RacingSocket*>(pContext)->Count(uError, uBytes);
  }
};

// Unbind or close; single or batched receives.
class DetachRacingCompletionsTest : public AsyncQueueTest,
                                    public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(DetachRacingCompletionsTest, EveryAcceptedPostCompletesOnce) {
  constexpr int kRounds = 30;
  constexpr int kDatagramsBeforeDetach = 50;
  // The two parameters give four variants: unbind or close, each with single and with batched
  // receives.
  bool bClose = std::get<0>(GetParam());
  ZRT_SockAddr stSender;
  ZRT_SOCKET iSender = MakeUdp(&stSender);
  for (int r = 0; r < kRounds; ++r) {
    RacingSocket racing;
    racing.bBatch = std::get<1>(GetParam());
    ZRT_SockAddr stAddr;
    racing.s = MakeUdp(&stAddr);
    ASSERT_EQ(ZRT_AsyncIO_BindIOHandleToQueueEx(racing.s, m_hQueue), ZRT_OK);
    // Starts the chain; from here each successful completion posts its successor by itself.
    racing.Post(true);
    std::atomic<bool> bStop{false};
    std::thread flooder([&] {
      while (!bStop) SendDatagram(iSender, stAddr, "flood", 5);
    });
    std::thread poster([&] {
      while (!bStop) racing.Post(false);
    });
    auto tEnd = std::chrono::steady_clock::now() + kWait;
    // Makes sure that the traffic is in full flow before the detach. Receives and statuses both
    // count towards the 50.
    while (racing.nCompleted < kDatagramsBeforeDetach && std::chrono::steady_clock::now() < tEnd) {
      std::this_thread::yield();
    }
    // Runs while the flooder sends, the poster posts and workers complete, so it can hit any point
    // of a post or a callback.
    EXPECT_EQ(bClose ? ZRT_CloseSocket(racing.s) : ZRT_AsyncIO_UnBindIOHandleEx(racing.s, m_hQueue), ZRT_OK);
    bStop = true;
    // Both threads have to end before the counts are compared, as the poster could still raise
    // nAccepted. They also use the socket and the address of this round.
    flooder.join();
    poster.join();
    // Shares the deadline of the first loop, so a lost completion ends in a failed comparison
    // below and not in a hang.
    while (racing.nCompleted < racing.nAccepted && std::chrono::steady_clock::now() < tEnd) {
      std::this_thread::yield();
    }
    EXPECT_EQ(racing.nCompleted.load(), racing.nAccepted.load());
    EXPECT_GE(racing.nCompleted.load(), kDatagramsBeforeDetach);
    // Exactly one: a chain that ended twice would mean that a receive completed twice, and none
    // that it was lost.
    EXPECT_EQ(racing.nChainEnds.load(), 1);
    EXPECT_EQ(racing.nBad.load(), 0);
    if (!bClose) {
      EXPECT_EQ(ZRT_CloseSocket(racing.s), ZRT_OK);
    }
  }
  DestroyQueue();  // no callback may come after the records go
  EXPECT_EQ(ZRT_CloseSocket(iSender), ZRT_OK);
}

INSTANTIATE_TEST_SUITE_P(UnbindOrClose, DetachRacingCompletionsTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           // Builds names such as CloseBatched or UnbindSingle, so a failing
                           // variant can be read from the test's name.
                           return std::string(std::get<0>(info.param) ? "Close" : "Unbind") +
                                  (std::get<1>(info.param) ? "Batched" : "Single");
                         });

}  // namespace
