// Message dispatch: which messages close the handle on the event loop and
// which reach the host at once, the one-pending-task rule, deferred tasks
// against re-created handles, and hosts that close or destroy a handle from
// inside its own callbacks.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/MsgHandler.h"
#include "core_test_support.h"

namespace {

using namespace coretest;

// Each test opens handles backed by a FakeModule, feeds messages or packets into the handle's
// VQStream, and compares two records: what HostRecorder received and which operations ModuleLog
// saw. The log and ModuleBehaviour are process-wide, so SetUp clears what an earlier test left in
// them. Deferred work is made predictable by EventLoopBlocker, which keeps tasks queued while a
// test changes state, and by FlushEventLoop, which lets tasks due at once run before an absence is
// checked. CreateOpen registers each handle for TearDown, so a test whose callback destroys the
// handle empties m_vHandles itself.
class CoreMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFakeModules();
    ModuleLog::Get().Clear();
    // Reset, which UseFakeModules runs, leaves iViolations alone; without this line one violation
    // would fail every later test too.
    ModuleBehaviour::Get().iViolations = 0;
  }
  void TearDown() override {
    // The handles go first so that a violation during the closes they cause is still counted by
    // the check below, and while m_host, their callback target, still exists.
    for (int32_t iId : m_vHandles) VQC_Destroy(iId);
    EXPECT_EQ(0, ModuleBehaviour::Get().iViolations.load());
    ModuleBehaviour::Get().Reset();
  }
  int32_t CreateOpen(int32_t iProtocol, const char* pszUrl = "rtsp://127.0.0.1:8554/test") {
    int32_t iId = CreateHandle(iProtocol, &m_host, pszUrl);
    EXPECT_GE(iId, 0);
    EXPECT_EQ(0, OpenHandle(iId, &m_host));
    m_vHandles.push_back(iId);
    return iId;
  }
  // Calls the stream directly on the calling thread, as a module would; the length leaves out the
  // terminator, so "lost" is sent as 4.
  static void Post(int32_t iId, uint32_t uType, const char* pszText) {
    Stream(iId)->PostMessage(uType, const_cast<char*>(pszText), static_cast<uint32_t>(strlen(pszText)));
  }

  HostRecorder m_host;
  std::vector<int32_t> m_vHandles;
};

TEST_F(CoreMessagesTest, RoutingByProtocolAndType) {
  enum Action { kClose, kForward, kDrop };
  struct Case {
    int32_t iProtocol;
    uint32_t uType;
    Action eAction;
  } aCases[] = {
      {1, 1, kClose},   {2, 1, kClose},   {4, 1, kClose},   {3, 1, kForward}, {5, 1, kForward},
      {6, 1, kForward}, {1, 2, kClose},   {4, 2, kClose},   {2, 2, kForward}, {3, 2, kForward},
      {6, 2, kForward}, {1, 3, kForward}, {2, 3, kDrop},    {4, 3, kDrop},    {1, 4, kForward},
      {3, 5, kForward}, {4, 6, kForward}, {2, 7, kForward}, {1, 9, kDrop},    {4, 0, kDrop},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE("protocol " + std::to_string(c.iProtocol) + " message " + std::to_string(c.uType));
    // Handles stay alive until TearDown, so every row has its own id and counts by id never mix
    // rows.
    int32_t iId = CreateOpen(c.iProtocol);
    Post(iId, c.uType, "module text");
    if (c.eAction == kDrop) {
      // A wrongly deferred message would arrive only later, so the loop is drained before its
      // absence is checked.
      FlushEventLoop();
      EXPECT_EQ(0, m_host.CountMessages(iId, c.uType));
      EXPECT_TRUE(Entry(iId)->IsOpen());
      continue;
    }
    ASSERT_TRUE(m_host.WaitMessage(iId, c.uType));
    std::string strText;
    for (auto& m : m_host.Messages()) {
      if (m.iId == iId && m.uType == c.uType) strText = m.strData;
    }
    bool bClosed = c.eAction == kClose;
    // There is no flush between the message and this check, so the close must already be complete
    // when the host is told of it.
    EXPECT_EQ(bClosed, !Entry(iId)->IsOpen());
    EXPECT_EQ(bClosed ? 1 : 0, ModuleLog::Get().Count(iId, "close"));
    if (bClosed) {
      EXPECT_EQ(c.uType == 1 ? kStreamClosedText : kTrackClosedText, strText) << "the core's own text";
    } else {
      EXPECT_EQ("module text", strText);
    }
  }
}

TEST_F(CoreMessagesTest, TwoQuickCloseMessagesGiveOneClose) {
  int32_t iId = CreateOpen(1);
  {
    // With the loop held, no task can run between the three posts, so the second and third surely
    // find the first still pending.
    EventLoopBlocker blocker;
    Post(iId, 1, "lost");
    Post(iId, 1, "lost again");
    Post(iId, 3, "announce while a close is pending");
  }
  ASSERT_TRUE(m_host.WaitMessage(iId, 1));
  FlushEventLoop();
  EXPECT_EQ(1, m_host.CountMessages(iId, 1));
  // The announce is dropped rather than queued: it does not turn up even after the close has been
  // carried out.
  EXPECT_EQ(0, m_host.CountMessages(iId, 3));
  EXPECT_EQ(1, ModuleLog::Get().Count(iId, "close"));
  // A closed handle ignores close messages until it is opened again.
  Post(iId, 1, "after close");
  FlushEventLoop();
  EXPECT_EQ(1, m_host.CountMessages(iId, 1));
  ASSERT_EQ(0, OpenHandle(iId, &m_host));
  Post(iId, 1, "after reopen");
  // The log is not cleared in between, so 2 means the first close plus one for the reopened
  // handle.
  EXPECT_TRUE(ModuleLog::Get().WaitCount(iId, "close", 2));
}

TEST_F(CoreMessagesTest, ANullHostUserStillReceivesDeferredMessages) {
  HostRecorder::s_pDefault = &m_host;
  int32_t iId = CreateOpen(1);
  // Replaces the registration made by CreateOpen; with a null user, OnMessage finds the recorder
  // through s_pDefault.
  ASSERT_EQ(0, VQC_SetMsgCallBack(iId, &HostRecorder::OnMessage, nullptr));
  Post(iId, 1, "lost");
  EXPECT_TRUE(m_host.WaitMessage(iId, 1));
  HostRecorder::s_pDefault = nullptr;
}

TEST_F(CoreMessagesTest, AnnounceText) {
  int32_t iId = CreateOpen(1);
  std::string strLong(5000, 'a');
  Post(iId, 3, strLong.c_str());
  ASSERT_TRUE(m_host.WaitMessage(iId, 3));
  // Of the 5000 characters sent, the host gets the first 4095; nothing else was posted, so the
  // last message is the announce.
  EXPECT_EQ(std::string(4095, 'a'), m_host.Messages().back().strData);
  EXPECT_TRUE(Entry(iId)->IsOpen()) << "an ANNOUNCE does not close";

  // A missing text with a length is refused; the pending slot stays free.
  Stream(iId)->PostMessage(3, nullptr, 100);
  FlushEventLoop();
  EXPECT_EQ(1, m_host.CountMessages(iId, 3));
  // This close would be discarded if the refused message had kept the pending slot.
  Post(iId, 1, "lost");
  EXPECT_TRUE(m_host.WaitMessage(iId, 1));
}

TEST_F(CoreMessagesTest, ATaskNeverActsOnARecreatedHandle) {
  int32_t iOld = CreateOpen(1);
  int32_t iNew;
  {
    EventLoopBlocker blocker;
    Post(iOld, 1, "lost");
    ASSERT_EQ(0, VQC_Destroy(iOld));
    // The new handle is expected to get the same id, and CreateOpen adds it again; keeping the old
    // entry would make TearDown destroy that id twice.
    m_vHandles.clear();
    iNew = CreateOpen(1);
    // The test proves something only if both records share the id, so a different id ends it here.
    ASSERT_EQ(iOld, iNew) << "the id is reused";
  }
  FlushEventLoop();
  EXPECT_TRUE(Entry(iNew)->IsOpen());
  EXPECT_EQ(0, m_host.CountMessages(iNew, 1));
  // The log is keyed by id and covers both records, so a close of the new one would raise this to
  // 2.
  EXPECT_EQ(1, ModuleLog::Get().Count(iNew, "close")) << "only the destroy of the old record closed";
}

// Unlike a re-created handle, this is the same record opened twice, so the pending task has to
// tell one open from the next.
TEST_F(CoreMessagesTest, ACloseTaskNeverEndsALaterOpen) {
  int32_t iId = CreateOpen(1);
  {
    EventLoopBlocker blocker;
    Post(iId, 1, "lost");
    ASSERT_EQ(0, VQC_Close(iId));
    ASSERT_EQ(0, OpenHandle(iId, &m_host));
  }
  FlushEventLoop();
  EXPECT_TRUE(Entry(iId)->IsOpen());
  EXPECT_EQ(0, m_host.CountMessages(iId, 1));
}

TEST_F(CoreMessagesTest, ALongOpenDoesNotStallTheEventLoop) {
  int32_t iBusy = CreateHandle(1, &m_host);
  m_vHandles.push_back(iBusy);
  int32_t iOther = CreateOpen(1);
  // Set only after iOther is open: its own Open would otherwise spin here on the test thread.
  ModuleBehaviour::Get().bHoldOpen = true;
  std::thread opener([&] { OpenHandle(iBusy, &m_host); });
  ASSERT_TRUE(WaitUntil([] { return ModuleBehaviour::Get().iHeldOpens.load() == 1; }));
  Post(iOther, 1, "lost");
  EXPECT_TRUE(m_host.WaitMessage(iOther, 1)) << "the close of another handle went ahead";
  Post(iBusy, 1, "lost while opening");  // waits for the entry, retried on later ticks
  FlushEventLoop();
  // The flush came back while the open was still held, so the retries for iBusy do not block the
  // loop.
  EXPECT_EQ(1, ModuleBehaviour::Get().iHeldOpens.load());
  // Must come before the join, since the opener thread stays in Open until the flag clears.
  ModuleBehaviour::Get().bHoldOpen = false;
  opener.join();
  EXPECT_TRUE(m_host.WaitMessage(iBusy, 1));
  EXPECT_FALSE(Entry(iBusy)->IsOpen());
}

TEST_F(CoreMessagesTest, DestroyFromInsideTheDataCallback) {
  int32_t iId = CreateOpen(1);
  // Starts at 1 so that a callback that never ran cannot pass for the expected 0.
  std::atomic<int32_t> nResult{1};
  std::atomic<int32_t> nAfter{1};
  m_host.m_fnOnData = [&](int32_t iCbId, uint32_t) {
    nResult = VQC_Destroy(iCbId);
    nAfter = VQC_SetTimeout(iCbId, 1000);  // must not wait for the destroy under way
  };
  FakeModule* pModule = Module(iId);
  pModule->RunOnWorker([](VQStream* pStream) {
    uint8_t aPacket[12] = {};
    pStream->DeliverData(1, aPacket, sizeof(aPacket));
    pStream->DeliverData(1, aPacket, sizeof(aPacket));  // after the destroy: not delivered
  });
  // FakeModule logs "destroy" after joining its worker, so both deliveries are over when the
  // results are read. Had Close run on that worker, TearDown would report a violation.
  EXPECT_TRUE(ModuleLog::Get().WaitCount(iId, "destroy", 1));
  EXPECT_EQ(0, nResult.load());
  EXPECT_EQ(VQC_ERR_NO_STREAM, nAfter.load());
  EXPECT_EQ(1u, m_host.m_uDataCount.load());
  EXPECT_EQ((std::vector<std::string>{"open:0", "close", "destroy"}), ModuleLog::Get().Ops(iId));
  // The module logs its end from its destructor, which may be before the entry lets go of the
  // stream, hence a wait instead of a plain check.
  EXPECT_TRUE(WaitUntil([&] { return Stream(iId) == nullptr; }));
  EXPECT_EQ(VQC_ERR_NO_STREAM, VQC_SetTimeout(iId, 1000));
  m_vHandles.clear();
}

TEST_F(CoreMessagesTest, CloseFromInsideTheDataCallback) {
  int32_t iId = CreateOpen(1);
  std::atomic<int32_t> nResult{1};
  std::atomic<int32_t> nReopen{1};
  m_host.m_fnOnData = [&](int32_t iCbId, uint32_t) {
    nResult = VQC_Close(iCbId);
    nReopen = VQC_Open(iCbId, &HostRecorder::OnData, &m_host);  // refused, never waits
  };
  Module(iId)->RunOnWorker([](VQStream* pStream) {
    uint8_t aPacket[12] = {};
    pStream->DeliverData(1, aPacket, sizeof(aPacket));
    pStream->DeliverData(1, aPacket, sizeof(aPacket));
  });
  EXPECT_TRUE(ModuleLog::Get().WaitCount(iId, "close", 1));
  EXPECT_EQ(0, nResult.load());
  EXPECT_EQ(VQC_ERR_STATE, nReopen.load());
  EXPECT_EQ(1u, m_host.m_uDataCount.load()) << "nothing reaches the host after its close";
  // The module logs "close" before its Close returns to the core, so the open state may change
  // slightly later.
  EXPECT_TRUE(WaitUntil([&] { return !Entry(iId)->IsOpen(); }));
  // The handle opens again normally, and delivers again.
  m_host.m_fnOnData = nullptr;
  // The hook has to be gone by now, or the next packet would close the handle again.
  ASSERT_EQ(0, OpenHandle(iId, &m_host));
  uint8_t aPacket[12] = {};
  EXPECT_EQ(0, Stream(iId)->DeliverData(1, aPacket, sizeof(aPacket)));
  EXPECT_EQ(2u, m_host.m_uDataCount.load());
}

// The close asked for runs on the event loop while the callback that asked
// for it still calls into the handle: that call must not wait for the entry
// mutex, which the close holds while it waits for the callback to return.
TEST_F(CoreMessagesTest, CallFromTheCallbackWhileItsCloseIsCarriedOut) {
  int32_t iId = CreateOpen(1);
  std::atomic<int32_t> nInfo{1};
  std::atomic<bool> bCloseRunning{false};
  m_host.m_fnOnData = [&](int32_t iCbId, uint32_t) {
    VQC_Close(iCbId);
    ZRT_Mutex* pMutex = Entry(iCbId)->GetMutex();
    // A failed TryLock shows that the close now holds the entry; a successful one is undone at
    // once so that the close can get in.
    bCloseRunning = WaitUntil([pMutex] {
      if (!pMutex->TryLock()) return true;
      pMutex->Unlock();
      return false;
    });
    VQC_INFO stInfo = {};
    nInfo = VQC_GetInfo(iCbId, &stInfo);
  };
  Module(iId)->RunOnWorker([](VQStream* pStream) {
    uint8_t aPacket[12] = {};
    pStream->DeliverData(1, aPacket, sizeof(aPacket));
  });
  EXPECT_TRUE(ModuleLog::Get().WaitCount(iId, "close", 1));
  EXPECT_TRUE(bCloseRunning.load()) << "the close never held the entry";
  EXPECT_EQ(VQC_ERR_STATE, nInfo.load());
  // The hook refers to locals of this test, while m_host lives on through TearDown.
  m_host.m_fnOnData = nullptr;
}

TEST_F(CoreMessagesTest, DestroyFromInsideTheMessageCallbacks) {
  struct Case {
    const char* pszName;
    uint32_t uType;  // 1: deferred, delivered by the event loop; 4: straight from the module
  } aCases[] = {{"deferred close message", 1}, {"forwarded message", 4}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    // An id can be reused, and a "destroy" logged in the first round would satisfy the wait of the
    // second at once.
    ModuleLog::Get().Clear();
    int32_t iId = CreateOpen(1);
    std::atomic<int32_t> nResult{1};
    m_host.m_fnOnMessage = [&](int32_t iCbId, uint32_t uType) {
      if (uType == c.uType) nResult = VQC_Destroy(iCbId);
    };
    uint32_t uType = c.uType;
    Module(iId)->RunOnWorker([uType](VQStream* pStream) {
      pStream->PostMessage(uType, const_cast<char*>("text"), 4);
    });
    EXPECT_TRUE(ModuleLog::Get().WaitCount(iId, "destroy", 1));
    EXPECT_EQ(0, nResult.load());
    EXPECT_TRUE(WaitUntil([&] { return Stream(iId) == nullptr; }));
    m_host.m_fnOnMessage = nullptr;
    m_vHandles.clear();
  }
}

TEST_F(CoreMessagesTest, DestroyFromInsideTheErrorCodeCallback) {
  int32_t iId = CreateHandle(1, &m_host);
  ASSERT_GE(iId, 0);
  ASSERT_EQ(0, VQC_SetErrorCodeCallBack(iId, 0, &HostRecorder::OnError, &m_host));
  std::atomic<int32_t> nResult{1};
  // OnError runs this hook with the recorder's mutex held, so it must not call Codes, Messages or
  // CountMessages, which lock it again.
  m_host.m_fnOnError = [&](uint32_t) { nResult = VQC_Destroy(iId); };
  VQC_INFO stBad = {};
  stBad.iProtocol = 1;
  stBad.u.stRtsp.fScale = 3.0f;
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetInfo(iId, &stBad));
  // Read without waiting: the error callback is expected to run inside VQC_SetInfo.
  EXPECT_EQ(0, nResult.load());
  EXPECT_TRUE(ModuleLog::Get().WaitCount(iId, "destroy", 1));
  EXPECT_TRUE(WaitUntil([&] { return Stream(iId) == nullptr; }));
}

TEST_F(CoreMessagesTest, ConnectionInformationRecord) {
  struct Case {
    int32_t iProtocol;
    uint32_t uMode;
    int32_t iFlag;
    int32_t iKind;  // -1: no message
  } aCases[] = {
      {1, 0, 0, 0}, {1, 1, 0, 1}, {1, 1, 1, 2}, {2, 0, 0, 3}, {3, 0, 0, 4},
      {4, 0, 0, 5}, {5, 0, 0, -1}, {6, 0, 0, -1},
  };
  struct Captured {
    VQC_CONN_INFO stInfo;
    std::string strLocal, strPeer;
    int n = 0;
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE("protocol " + std::to_string(c.iProtocol) + " flag " + std::to_string(c.iFlag));
    int32_t iId = CreateOpen(c.iProtocol);
    VQC_TRANSMIT_INFO stMode = {c.uMode, 0, 0, {}};
    if (c.iProtocol == 1) {
      ASSERT_EQ(0, VQC_SetTransmitMode_Ex(iId, &stMode));
    }
    // Static because a lambda used as a plain function pointer cannot capture locals; it is reset
    // for every row.
    static Captured s_captured;
    s_captured = Captured();
    auto onMessage = [](int32_t, uint32_t uType, void* pData, uint32_t uLen, void*) {
      ASSERT_EQ(7u, uType);
      ASSERT_EQ(sizeof(VQC_CONN_INFO), uLen);
      memcpy(&s_captured.stInfo, pData, sizeof(VQC_CONN_INFO));
      // The texts are copied during the callback, so the checks do not depend on the record's
      // pointers afterwards.
      s_captured.strLocal = s_captured.stInfo.pszLocalAddr;
      s_captured.strPeer = s_captured.stInfo.pszPeerAddr;
      s_captured.n++;
    };
    ASSERT_EQ(0, VQC_SetMsgCallBack(iId, onMessage, nullptr));
    StreamConnInfo& info = Stream(iId)->GetConnInfo();
    info.SetFirst("127.0.0.1", 40000);
    info.SetSecond("127.0.0.2", 554);
    info.SetLocalRtpPort(58000);
    info.SetMediaPeer("127.0.0.3", 6970);
    Stream(iId)->NotifyConnectInfo(c.iFlag);
    if (c.iKind < 0) {
      EXPECT_EQ(0, s_captured.n);
      continue;
    }
    ASSERT_EQ(1, s_captured.n);
    bool bMedia = c.iKind == 2;
    EXPECT_EQ(static_cast<uint32_t>(c.iKind), s_captured.stInfo.uKind);
    EXPECT_EQ("127.0.0.1", s_captured.strLocal);
    EXPECT_EQ(9u, s_captured.stInfo.uLocalAddrLen);
    EXPECT_EQ(bMedia ? "127.0.0.3" : "127.0.0.2", s_captured.strPeer);
    EXPECT_EQ(bMedia ? 58000u : 40000u, s_captured.stInfo.uLocalPort);
    EXPECT_EQ(bMedia ? 6970u : 554u, s_captured.stInfo.uPeerPort);
  }
  StreamConnInfo info;
  // Left uninitialised, so BuildRecord itself has to clear every byte, padding included, for kind
  // 6, one past the highest in the table.
  VQC_CONN_INFO stRecord;
  StreamConnInfo::Texts stTexts;
  info.SetFirst("127.0.0.1", 1);
  info.BuildRecord(6, &stRecord, &stTexts);
  const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(&stRecord);
  for (size_t i = 0; i < sizeof(stRecord); ++i) ASSERT_EQ(0, pBytes[i]) << "an unknown kind is all zeros";
}

}  // namespace
