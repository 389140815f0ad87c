// The TCP request object over loopback: the connect walk (IPv4, IPv6, scope
// by interface name, refused and hanging addresses, one time-out budget),
// message 7, disconnect, and the blocking and asynchronous operations on a
// real completion queue.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/INetStream.h"
#include "core/VQCObject.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "net/CompletionGuard.h"
#include "net/INetRequest.h"
#include "net/Manage.h"
#include "unit/zrt_test_platform.h"
#include "vqc.h"
#include "zrt.h"

namespace {


// Takes every log line and drops it. Installed as the log callback so that the failures these
// tests provoke on purpose do not fill the test output.
void DiscardLogLine(int32_t, const char*, const char*, va_list, void*) {}

class QuietLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetLogCallback(&DiscardLogLine, nullptr); }
};
// The registration runs during static initialization, before any test. GoogleTest takes ownership
// of the environment and deletes it, so this pointer must not be deleted here.
const ::testing::Environment* const g_pQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLogEnvironment);

template <typename Pred>
bool WaitFor(Pred pred, int iMaxMs = 10000) {
  // Polls about once per millisecond, so the limit counts sleeps and not exact time: 10000 rounds
  // take at least ten seconds, and longer when sleeps overrun. The predicate is tested once more
  // after the last sleep, so a change during that sleep still counts.
  for (int i = 0; i < iMaxMs; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// ---- loopback peers (plain sockets, independent of the code under test) ---------

struct Endpoint {
  std::string strAddr;
  // Kept in host byte order, so it compares directly with the ports in the connection record and
  // can be passed on to a connect.
  uint32_t uPort = 0;
};

// Turns a socket address into text and a host-order port. Any family other than AF_INET is read as
// IPv6, so callers pass one of the two. The scope id of an IPv6 address is not carried over.
Endpoint EndpointOf(const sockaddr_storage& stAddr) {
  char szText[INET6_ADDRSTRLEN] = {};
  Endpoint stEnd;
  if (stAddr.ss_family == AF_INET) {
    const sockaddr_in* pIn = reinterpret_cast<const sockaddr_in*>(&stAddr);
    inet_ntop(AF_INET, &pIn->sin_addr, szText, sizeof(szText));
    stEnd.uPort = ntohs(pIn->sin_port);
  } else {
    const sockaddr_in6* pIn6 = reinterpret_cast<const sockaddr_in6*>(&stAddr);
    inet_ntop(AF_INET6, &pIn6->sin6_addr, szText, sizeof(szText));
    stEnd.uPort = ntohs(pIn6->sin6_port);
  }
  stEnd.strAddr = szText;
  return stEnd;
}

// The remote end as the socket layer sees it. On an accepted socket this is the client's own local
// address and port, which gives a second view to check the request's report against.
Endpoint PeerOf(ZRT_SOCKET iFd) {
  sockaddr_storage stAddr = {};
  socklen_t uLen = sizeof(stAddr);
  getpeername(iFd, reinterpret_cast<sockaddr*>(&stAddr), &uLen);
  return EndpointOf(stAddr);
}

bool MakeAddr(const char* pszAddr, uint16_t uPort, sockaddr_storage* pAddr, socklen_t* pLen) {
  memset(pAddr, 0, sizeof(*pAddr));
  sockaddr_in* pIn = reinterpret_cast<sockaddr_in*>(pAddr);
  sockaddr_in6* pIn6 = reinterpret_cast<sockaddr_in6*>(pAddr);
  if (inet_pton(AF_INET, pszAddr, &pIn->sin_addr) == 1) {
    pIn->sin_family = AF_INET;
    pIn->sin_port = htons(uPort);
    *pLen = sizeof(sockaddr_in);
    return true;
  }
  if (inet_pton(AF_INET6, pszAddr, &pIn6->sin6_addr) == 1) {
    pIn6->sin6_family = AF_INET6;
    pIn6->sin6_port = htons(uPort);
    *pLen = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// A plain connect with a time-out: true when it connected.
bool PlainConnect(const char* pszAddr, uint16_t uPort, ZRT_SOCKET* piFd, int iTimeoutMs = 1000) {
  sockaddr_storage stAddr;
  socklen_t uLen;
  if (!MakeAddr(pszAddr, uPort, &stAddr, &uLen)) return false;
  ZRT_SOCKET iFd = OpenRawSocket(stAddr.ss_family, SOCK_STREAM | kSocketCloseOnExec);
  if (iFd == ZRT_INVALID_SOCKET) return false;
  // Non-blocking, so that connect returns at once and the wait below can enforce the time-out. The
  // socket stays in this mode when it is handed to the caller.
  ZRT_SetNonBlock(iFd, ZRT_TRUE);
  int nRet = connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), uLen);
  if (nRet != 0 && LastSocketError() == kErrConnectInProgress) {
    // Preset to a time-out: if the socket does not become writable in time, this value stays and
    // the attempt counts as failed.
    int iError = static_cast<int>(kErrTimedOut);
    if (WaitWritableFor(iFd, iTimeoutMs)) {
      socklen_t uErrLen = sizeof(iError);
      // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
      // otherwise the reason it failed.
      getsockopt(iFd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&iError), &uErrLen);
    }
    nRet = iError == 0 ? 0 : -1;
  }
  if (nRet != 0) {
    CloseRawSocket(iFd);
    return false;
  }
  // With an output pointer the caller becomes the owner of the socket. Without one the call is
  // just a probe, and the connection is closed again right away.
  if (piFd) {
    *piFd = iFd;
  } else {
    CloseRawSocket(iFd);
  }
  return true;
}

// Owns a listening socket and the connections made through it, and closes them all in its
// destructor. A failed setup does not throw; it leaves the socket invalid, which Ok() reports.
class Listener {
 public:
  Listener(const char* pszAddr, int iBacklog = 8) {
    sockaddr_storage stAddr;
    socklen_t uLen;
    // Port 0 lets the system pick a free port, so tests do not collide on a fixed number. The
    // chosen port is read back with getsockname below.
    if (!MakeAddr(pszAddr, 0, &stAddr, &uLen)) return;
    m_iFd = OpenRawSocket(stAddr.ss_family, SOCK_STREAM | kSocketCloseOnExec);
    if (m_iFd == ZRT_INVALID_SOCKET) return;
    if (bind(m_iFd, reinterpret_cast<sockaddr*>(&stAddr), uLen) != 0 || listen(m_iFd, iBacklog) != 0) {
      CloseRawSocket(m_iFd);
      m_iFd = ZRT_INVALID_SOCKET;
      return;
    }
    sockaddr_storage stBound = {};
    socklen_t uBoundLen = sizeof(stBound);
    getsockname(m_iFd, reinterpret_cast<sockaddr*>(&stBound), &uBoundLen);
    m_stEnd = EndpointOf(stBound);
  }
  ~Listener() {
    for (ZRT_SOCKET iFd : m_accepted) CloseRawSocket(iFd);
    for (ZRT_SOCKET iFd : m_fillers) CloseRawSocket(iFd);
    if (m_iFd != ZRT_INVALID_SOCKET) CloseRawSocket(m_iFd);
  }
  // A copy would hold the same descriptors, and both destructors would close them.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool Ok() const { return m_iFd != ZRT_INVALID_SOCKET; }
  uint16_t Port() const { return static_cast<uint16_t>(m_stEnd.uPort); }
  const Endpoint& End() const { return m_stEnd; }

  // The next connection, or ZRT_INVALID_SOCKET after the wait.
  ZRT_SOCKET Accept(int iWaitMs = 2000) {
    if (!WaitReadableFor(m_iFd, iWaitMs)) return ZRT_INVALID_SOCKET;
    ZRT_SOCKET iFd = AcceptRawSocket(m_iFd);
    // The listener keeps ownership, so tests use the returned socket but do not close it. It stays
    // open until the listener goes out of scope.
    if (iFd != ZRT_INVALID_SOCKET) m_accepted.push_back(iFd);
    return iFd;
  }

  // Fills the accept queue (never accepted) so that further connects hang.
  bool FillAcceptQueue() {
    ZRT_SOCKET iFd = ZRT_INVALID_SOCKET;
    if (!PlainConnect(m_stEnd.strAddr.c_str(), Port(), &iFd)) return false;
    // Kept open on purpose: this connection has to go on occupying the queue while the test runs.
    m_fillers.push_back(iFd);
    // Checks the effect instead of assuming it. With the filler in place, a second connect must
    // fail to complete within 300 ms; if it still gets through, the queue was not full and the
    // result is false.
    return !PlainConnect(m_stEnd.strAddr.c_str(), Port(), nullptr, 300);
  }

 private:
  ZRT_SOCKET m_iFd = ZRT_INVALID_SOCKET;
  Endpoint m_stEnd;
  std::vector<ZRT_SOCKET> m_accepted;
  std::vector<ZRT_SOCKET> m_fillers;
};

// ---- the stream record and what reaches the host ---------------------------------

class NullModule : public INetStream {
 public:
  // Opening and closing succeed without doing anything, so a stream can be created in these tests
  // without a media module doing network work of its own.
  int32_t Open(int64_t) override { return 0; }
  int32_t Close() override { return 0; }
};
INetStream* MakeNullModule(VQStream*, int32_t) { return new NullModule; }

// Collects what the host callbacks deliver: report codes and connection records. Callbacks and
// test code may run on different threads, so both vectors are touched under the mutex, and the
// readers hand out copies, not references.
struct HostView {
  std::mutex mutex;
  std::vector<uint32_t> reports;
  struct ConnInfo {
    uint32_t uKind;
    Endpoint stLocal;
    Endpoint stPeer;
  };
  std::vector<ConnInfo> connInfos;

  static void OnError(VQC_ERROR_INFO* pInfo, void* pUser) {
    HostView* pSelf = static_cast<HostView*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->mutex);
    pSelf->reports.push_back(pInfo->uCode);
  }
  static void OnMessage(int32_t, uint32_t uMsgType, void* pData, uint32_t uLen, void* pUser) {
    // Other message types are ignored. The size check comes before the cast, so a record of
    // another size is not read as VQC_CONN_INFO.
    if (uMsgType != VQC_MSG_CONN_INFO || uLen != sizeof(VQC_CONN_INFO)) return;
    const VQC_CONN_INFO* pRecord = static_cast<const VQC_CONN_INFO*>(pData);
    HostView* pSelf = static_cast<HostView*>(pUser);
    ConnInfo stInfo;
    stInfo.uKind = pRecord->uKind;
    // Copied by explicit length, so the text needs no terminator, and the stored entry does not
    // depend on the record's pointers after the callback returns.
    stInfo.stLocal.strAddr.assign(pRecord->pszLocalAddr, pRecord->uLocalAddrLen);
    stInfo.stLocal.uPort = pRecord->uLocalPort;
    stInfo.stPeer.strAddr.assign(pRecord->pszPeerAddr, pRecord->uPeerAddrLen);
    stInfo.stPeer.uPort = pRecord->uPeerPort;
    std::lock_guard<std::mutex> lock(pSelf->mutex);
    pSelf->connInfos.push_back(stInfo);
  }
  std::vector<uint32_t> Reports() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  }
  size_t CountReports(uint32_t uCode) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (uint32_t u : reports) n += u == uCode ? 1 : 0;
    return n;
  }
  std::vector<ConnInfo> ConnInfos() {
    std::lock_guard<std::mutex> lock(mutex);
    return connInfos;
  }
};

// A request whose address lookup returns a scripted list (each text resolved
// on its own, in order, with the port of the connect).
class ScriptedRequest : public INetRequest {
 public:
  using INetRequest::INetRequest;
  using INetRequest::SetBindPending;

  // May stay empty: the lookup then succeeds with a null list, which is how a test gets a connect
  // with no address to try.
  std::vector<std::string> addrTexts;
  // Passed to each lookup. Setting it to ZRT_SOCK_DGRAM yields entries that a TCP connect cannot
  // use.
  int iSockType = ZRT_SOCK_STREAM;

 protected:
  int LookUpAddresses(const char*, const char* pszPort, int, ZRT_AddrInfo** ppList) override {
    *ppList = nullptr;
    // Points at the link where the next result is to be hung. After each lookup it moves to the
    // end of the chain, so a text that resolves to several nodes keeps them all and the script
    // order is preserved.
    ZRT_AddrInfo** ppTail = ppList;
    for (const std::string& strAddr : addrTexts) {
      ZRT_AddrInfo* pNode = nullptr;
      int nRet = ZRT_GetAddressInfo(strAddr.c_str(), pszPort, 0, iSockType, &pNode);
      // Stops at the first text that fails to resolve. Nodes from earlier texts are already linked
      // into *ppList at that point.
      if (nRet != 0) return nRet;
      *ppTail = pNode;
      while (*ppTail) ppTail = &(*ppTail)->pNext;
    }
    return 0;
  }
};

// ---- completion records -------------------------------------------------------------

struct IoCounters {
  // Counts callback runs, while iFreed counts released records. The two differ when a record is
  // reposted: one record received into three times gives three completions and one release.
  std::atomic<int> iCompleted{0};
  std::atomic<int> iFreed{0};
  std::atomic<int> iAccepted{0};
  std::atomic<int> iForeignBytes{0};
  // Starts at a value that is not success, so a check for error 0 cannot pass before a completion
  // has stored its result.
  std::atomic<uint32_t> uLastError{0xffffffff};
  std::atomic<uint32_t> uLastBytes{0};
  // Set once and never cleared by the callback, so a single completion run inside a posting call
  // on the test thread is enough to fail the check.
  std::atomic<bool> bOnPostingThread{false};
  std::thread::id postingThread;
};

// The context of one asynchronous operation, allocated on the heap. The buffer is part of the
// record, so it lives exactly as long as the record that the pending operation points to.
struct IoRecord {
  CompletionOwner stOwner;
  IoCounters* pCounters;
  INetRequest* pRequest;
  bool bRepost;
  // A byte value that must not show up in this record's buffer. The race test sets it to 'B' for
  // records that should see nothing but 'A'.
  char cForeign;
  char aBuf[64];

  static void Free(void* pRecord) {
    IoRecord* pSelf = static_cast<IoRecord*>(pRecord);
    // Counted before the delete, because the pointer to the counters is itself stored in the
    // record.
    pSelf->pCounters->iFreed.fetch_add(1);
    delete pSelf;
  }
};

// The completion callback shared by all asynchronous tests. It notes the result, looks for foreign
// bytes, reposts the receive if the record asks for it, and otherwise leaves the record to the
// guard for release through IoRecord::Free.
void OnIoDone(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext) {
  IoRecord* pRecord = static_cast<IoRecord*>(pContext);
  IoCounters* pCounters = pRecord->pCounters;
  if (std::this_thread::get_id() == pCounters->postingThread) pCounters->bOnPostingThread.store(true);
  CompletionGuard guard(pRecord, pRecord->stOwner, &IoRecord::Free);
  pCounters->uLastError.store(nErrorCode);
  pCounters->uLastBytes.store(nNumberOfBytes);
  // Looks at the buffer only after success and never past its end. For a send, the byte count
  // describes the sender's data and not aBuf, so this scan means something for receives only.
  for (uint32_t i = 0; nErrorCode == 0 && i < nNumberOfBytes && i < sizeof(pRecord->aBuf); ++i) {
    if (pRecord->aBuf[i] == pRecord->cForeign) pCounters->iForeignBytes.fetch_add(1);
  }
  // Zero bytes mean that the peer closed in an orderly way, so the chain of receives ends there,
  // as it does on an error or when the guard no longer counts the owner as live.
  if (guard.IsLive() && pRecord->bRepost && nErrorCode == 0 && nNumberOfBytes > 0) {
    pCounters->iAccepted.fetch_add(1);  // before the post: its completion may come at once
    if (pRecord->pRequest->AsyncRecv(pRecord->aBuf, sizeof(pRecord->aBuf), &OnIoDone, pRecord) == 0) {
      // A post that succeeded has handed the record to its own completion, which may already be
      // running on another worker. The guard must give it up, or the record would be released
      // twice.
      guard.TakeRecord();
    } else {
      // Nothing was posted, so the early count is taken back. The guard still holds the record and
      // releases it.
      pCounters->iAccepted.fetch_sub(1);
    }
  }
  // Goes through the local pointer, since a reposted record may be gone by now. The guard is still
  // in scope here, so iCompleted can rise before the record is freed; tests that need the release
  // wait on iFreed or drain the queue first.
  pCounters->iCompleted.fetch_add(1);
}

// ---- fixture ------------------------------------------------------------------------------

class NetRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VelqonMgr::Init_Inter(), 0);
    // Has to be in place before Create, so that the stream gets the empty module.
    VelqonMgr::SetModuleFactoryForTest(&MakeNullModule);
    m_pStream = new VQStream;
    ASSERT_GE(m_pStream->Create(VQC_PROTOCOL_RTSP, "rtsp://127.0.0.1/net"), 0);
    ASSERT_EQ(m_pStream->SetErrorCodeCallBack(1, &HostView::OnError, &m_host), 0);
    ASSERT_EQ(m_pStream->SetMsgCallBack(&HostView::OnMessage, &m_host), 0);
    m_hQueue = ZRT_AsyncIO_CreateQueueEx_New(2);
    ASSERT_NE(m_hQueue, nullptr);
    Manage::Object()->Register(&m_nManageId, &m_uGeneration);
    ASSERT_GE(m_nManageId, 0);
    // SetUp runs on the same thread as the test body, which does the posting. OnIoDone compares
    // its own thread with this one.
    m_counters.postingThread = std::this_thread::get_id();
  }
  // Also runs when an ASSERT in SetUp has failed, hence the null checks. The queue goes first: its
  // outstanding completions carry the stream pointer and the registry id, so both must still exist
  // while they finish.
  void TearDown() override {
    if (m_hQueue) ZRT_AsyncIO_DestroyQueueEx(m_hQueue);
    if (m_pStream) {
      // As the host's destroy does it: under the entry mutex, which the watchdog also takes.
      VQCObject* pEntry = m_pStream->GetEntry();
      // Held until the end of this block, past the deletion of the stream. That works because the
      // mutex belongs to the entry and not to the stream.
      ZRT_Guard guard(pEntry ? pEntry->GetMutex() : nullptr);
      m_pStream->Destroy();
      if (pEntry) pEntry->Unbind();
      delete m_pStream;
    }
    Manage::Object()->Unregister(m_nManageId);
    // The factory is process-wide state; clearing it keeps the test module out of tests that run
    // later.
    VelqonMgr::SetModuleFactoryForTest(nullptr);
  }

  // The reporter lets one report through per host call; each step here is one.
  void NextCall() { ErrorCodeReporter::Reset(m_pStream->GetReporter(), 0); }

  // Selects the interface by name, the way a host would through the info call. A failing ASSERT in
  // here leaves only this helper, not the calling test.
  void SetNic(const char* pszName) {
    VQC_INFO_V1 stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    stInfo.iProtocol = VQC_PROTOCOL_NIC;
    stInfo.iVersion = 1;
    stInfo.u.stNic.pNICName = const_cast<char*>(pszName);
    ASSERT_EQ(m_pStream->SetInfoV1(&stInfo), 0);
  }

  // Creates a record tied to the fixture's stream and registry entry. The caller owns it until a
  // post returns 0; from then on its completion releases it. After a refused post it still belongs
  // to the caller and may be used again.
  IoRecord* NewRecord(INetRequest* pRequest, bool bRepost = false, char cForeign = '\0') {
    IoRecord* pRecord = new IoRecord{};
    pRecord->stOwner.iStreamId = m_pStream->GetId();
    pRecord->stOwner.pcObject = m_pStream;
    pRecord->stOwner.nManageId = m_nManageId;
    pRecord->stOwner.uManageGeneration = m_uGeneration;
    pRecord->pCounters = &m_counters;
    pRecord->pRequest = pRequest;
    pRecord->bRepost = bRepost;
    pRecord->cForeign = cForeign;
    return pRecord;
  }

  // Destroys the queue: whatever was posted has completed afterwards.
  void DrainQueue() {
    ZRT_AsyncIO_DestroyQueueEx(m_hQueue);
    // Keeps TearDown from destroying the same queue a second time.
    m_hQueue = nullptr;
  }

  HostView m_host;
  VQStream* m_pStream = nullptr;
  ZRT_HANDLE m_hQueue = nullptr;
  int32_t m_nManageId = -1;
  uint32_t m_uGeneration = 0;
  // Outlives every completion, because TearDown destroys the queue before the fixture's members go
  // away.
  IoCounters m_counters;
};

// ---- connect ------------------------------------------------------------------------------

TEST_F(NetRequestTest, ConnectsOverLoopbackAndSendsTheRealAddresses) {
  struct Case {
    const char* pszHost;
    const char* pszListen;
    uint32_t uAf;
  };
  const Case kCases[] = {
      {"127.0.0.1", "127.0.0.1", ZRT_AF_INET},
      {"::1", "::1", ZRT_AF_INET6},
      {"localhost", "127.0.0.1", ZRT_AF_INET},  // a name without ':' looks up IPv4 only
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pszHost);
    Listener listener(c.pszListen);
    ASSERT_TRUE(listener.Ok());
    INetRequest request(m_pStream, m_hQueue);
    // The host view gathers records over all three cases, so each pass checks for one more than
    // before, not for a fixed count.
    size_t uInfosBefore = m_host.ConnInfos().size();
    NextCall();
    // Can succeed before Accept is called, since the system completes the handshake for
    // connections waiting in the listen backlog.
    ASSERT_EQ(request.Connect(c.pszHost, listener.Port(), 2000), 0);
    EXPECT_EQ(request.GetAf(), c.uAf);
    EXPECT_NE(request.GetSockFd(), ZRT_INVALID_SOCKET);
    ZRT_SOCKET iAccepted = listener.Accept();
    ASSERT_NE(iAccepted, ZRT_INVALID_SOCKET);

    std::vector<HostView::ConnInfo> infos = m_host.ConnInfos();
    ASSERT_EQ(infos.size(), uInfosBefore + 1);
    const HostView::ConnInfo& info = infos.back();
    EXPECT_EQ(info.uKind, 0u);  // RTSP over TCP
    // The accepted socket's peer is the request's local end. The system chose that port, so the
    // test can learn it only from the connection itself.
    Endpoint stClient = PeerOf(iAccepted);
    EXPECT_EQ(info.stLocal.strAddr, stClient.strAddr);
    EXPECT_EQ(info.stLocal.uPort, stClient.uPort);
    EXPECT_EQ(info.stPeer.strAddr, listener.End().strAddr);
    EXPECT_EQ(info.stPeer.uPort, listener.End().uPort);
  }
  EXPECT_TRUE(m_host.Reports().empty());
}

TEST_F(NetRequestTest, WalksPastARefusedAddressToAWorkingOne) {
  Listener listener("127.0.0.2");
  ASSERT_TRUE(listener.Ok());
  ASSERT_FALSE(PlainConnect("127.0.0.1", listener.Port(), nullptr)) << "127.0.0.1 must refuse this port";
  ScriptedRequest request(m_pStream, m_hQueue);
  request.addrTexts = {"127.0.0.1", "127.0.0.2"};
  NextCall();
  ASSERT_EQ(request.Connect("walk.test", listener.Port(), 2000), 0);
  // The refused address is reported once although the connect as a whole succeeds.
  EXPECT_EQ(m_host.CountReports(kReportNetConnect), 1u);
  ASSERT_NE(listener.Accept(), ZRT_INVALID_SOCKET);
  std::vector<HostView::ConnInfo> infos = m_host.ConnInfos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].stPeer.strAddr, "127.0.0.2");
  EXPECT_EQ(infos[0].stPeer.uPort, listener.End().uPort);
}

TEST_F(NetRequestTest, NoUsableAddressLeavesNoSocket) {
  struct Case {
    const char* pszName;
    std::vector<std::string> addrs;
    int iSockType;
  };
  const Case kCases[] = {
      {"empty list", {}, ZRT_SOCK_STREAM},
      {"datagram entries only", {"127.0.0.1"}, ZRT_SOCK_DGRAM},
  };
  // A working listener on the requested port: if the datagram entry were tried as TCP after all,
  // the connect would succeed and the test would notice.
  Listener listener("127.0.0.1");
  ASSERT_TRUE(listener.Ok());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pszName);
    ScriptedRequest request(m_pStream, m_hQueue);
    request.addrTexts = c.addrs;
    request.iSockType = c.iSockType;
    NextCall();
    // Running out of addresses gives the same code as running out of time, even if no attempt was
    // made.
    EXPECT_EQ(request.Connect("none.test", listener.Port(), 1000), VQC_ERR_TIMEOUT);
    EXPECT_EQ(request.GetSockFd(), ZRT_INVALID_SOCKET);
  }
  EXPECT_EQ(listener.Accept(100), ZRT_INVALID_SOCKET);
  EXPECT_TRUE(m_host.ConnInfos().empty());
  EXPECT_EQ(m_host.CountReports(kReportNetConnect), 0u);
}

TEST_F(NetRequestTest, NullHostIsRefused) {
  INetRequest request(m_pStream, m_hQueue);
  EXPECT_EQ(request.Connect(nullptr, 80, 1000), VQC_ERR_PARAM);
  EXPECT_EQ(request.GetSockFd(), ZRT_INVALID_SOCKET);
}

TEST_F(NetRequestTest, InterfaceNameGivesTheIpv6Scope) {
  INetRequest request(m_pStream, m_hQueue);
  uint32_t uScope = 0;
  const std::string strLoopback = LoopbackInterfaceName();
  std::string strUpper = strLoopback;
  for (char& c : strUpper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(request.GetIpv6ScopeIdByNic(strLoopback.c_str(), &uScope), 0);
  // The expected index comes straight from the system, not from the code under test.
  EXPECT_EQ(uScope, if_nametoindex(strLoopback.c_str()));
  EXPECT_EQ(request.GetIpv6ScopeIdByNic("nosuchnic0", &uScope), VQC_ERR_CREATE);
  EXPECT_EQ(request.GetIpv6ScopeIdByNic(strUpper.c_str(), &uScope), VQC_ERR_CREATE);  // exact, case-sensitive

  Listener listener("::1");
  ASSERT_TRUE(listener.Ok());
  SetNic(strLoopback.c_str());
  // Lets a report through again, so the count of zero at the end is not just the reporter holding
  // one back.
  NextCall();
  ASSERT_EQ(request.Connect("::1", listener.Port(), 2000), 0);
  ASSERT_NE(listener.Accept(), ZRT_INVALID_SOCKET);

  // An unknown interface skips the address without a connect attempt.
  SetNic("nosuchnic0");
  NextCall();
  EXPECT_EQ(request.Connect("::1", listener.Port(), 2000), VQC_ERR_TIMEOUT);
  // The request was still connected from the step above, so this also shows that a failed
  // reconnect does not leave the earlier socket behind.
  EXPECT_EQ(request.GetSockFd(), ZRT_INVALID_SOCKET);
  EXPECT_EQ(listener.Accept(200), ZRT_INVALID_SOCKET);
  EXPECT_EQ(m_host.CountReports(kReportNetConnect), 0u);
}

TEST_F(NetRequestTest, HangingAddressesShareOneTimeOut) {
  if (!kFullAcceptQueueLeavesConnectsHanging) GTEST_SKIP() << "no hanging peer: a full accept queue refuses or blocks";
  // Backlog 0 keeps the accept queue as small as the system allows, so that a single connection is
  // enough to fill it.
  Listener listener("127.0.0.1", 0);
  ASSERT_TRUE(listener.Ok());
  ASSERT_TRUE(listener.FillAcceptQueue()) << "a full accept queue should leave connects hanging";

  INetRequest plain(m_pStream, m_hQueue);
  NextCall();
  EXPECT_EQ(plain.Connect("127.0.0.1", listener.Port(), 300), VQC_ERR_TIMEOUT);
  EXPECT_EQ(plain.GetSockFd(), ZRT_INVALID_SOCKET);
  EXPECT_EQ(m_host.CountReports(kReportNetConnect), 1u);

  // Eight hanging entries with 400 ms in all: with a time-out per entry the
  // walk would take 3.2 s.
  ScriptedRequest walk(m_pStream, m_hQueue);
  walk.addrTexts.assign(8, "127.0.0.1");
  NextCall();
  auto tStart = std::chrono::steady_clock::now();
  EXPECT_EQ(walk.Connect("hang.test", listener.Port(), 400), VQC_ERR_TIMEOUT);
  auto llElapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
  // Far above the 400 ms budget, to leave room for a slow machine, yet below the 3200 ms that
  // eight separate time-outs would need.
  EXPECT_LT(llElapsedMs, 2400);
  EXPECT_EQ(walk.GetSockFd(), ZRT_INVALID_SOCKET);
  EXPECT_TRUE(m_host.ConnInfos().empty());
}

// ---- disconnect and reconnect ---------------------------------------------------------------

TEST_F(NetRequestTest, DisConnectAbortsThePendingReceiveOnce) {
  Listener listener("127.0.0.1");
  INetRequest request(m_pStream, m_hQueue);
  request.SetManageId(m_nManageId);
  EXPECT_EQ(request.DisConnect(), 0);  // nothing to close
  ASSERT_EQ(request.Connect("127.0.0.1", listener.Port(), 2000), 0);
  IoRecord* pRecord = NewRecord(&request);
  // The first post also binds the socket to the queue. The peer never sends, so this receive stays
  // pending until the disconnect aborts it.
  ASSERT_EQ(request.AsyncRecv(pRecord->aBuf, sizeof(pRecord->aBuf), &OnIoDone, pRecord), 0);
  EXPECT_TRUE(request.IsBound());
  EXPECT_EQ(request.DisConnect(), 0);
  EXPECT_EQ(request.GetSockFd(), ZRT_INVALID_SOCKET);
  EXPECT_FALSE(request.IsBound());
  // Waits for the release, not just for the callback: the error and byte count are stored before
  // the record is freed, so they are final when this holds.
  ASSERT_TRUE(WaitFor([&] { return m_counters.iFreed.load() == 1; }));
  EXPECT_EQ(m_counters.uLastError.load(), static_cast<uint32_t>(ZRT_IOERR_ABORTED));
  EXPECT_EQ(m_counters.uLastBytes.load(), 0u);
  EXPECT_EQ(request.DisConnect(), 0);
  DrainQueue();
  // Checked after the drain, when no late second completion can follow. Together with the repeated
  // DisConnect this shows that the receive was aborted exactly once.
  EXPECT_EQ(m_counters.iCompleted.load(), 1);
  EXPECT_FALSE(m_counters.bOnPostingThread.load());
}

TEST_F(NetRequestTest, FailedDisConnectStillReleasesTheSocket) {
  Listener listener("127.0.0.1");
  INetRequest request(m_pStream, m_hQueue);
  request.SetManageId(m_nManageId);
  ASSERT_EQ(request.Connect("127.0.0.1", listener.Port(), 2000), 0);
  IoRecord* pRecord = NewRecord(&request);
  ASSERT_EQ(request.AsyncRecv(pRecord->aBuf, 8, &OnIoDone, pRecord), 0);
  // Remembered here because the request forgets the descriptor when it disconnects, and the test
  // still has to check that it was closed.
  ZRT_SOCKET iSock = request.GetSockFd();
  DrainQueue();  // the socket is no longer bound anywhere: the unbind fails
  NextCall();
  EXPECT_EQ(request.DisConnect(), VQC_ERR_IO);
  EXPECT_EQ(m_host.CountReports(kReportNetUnbind), 1u);
  EXPECT_EQ(request.GetSockFd(), ZRT_INVALID_SOCKET);
  EXPECT_FALSE(request.IsBound());
  EXPECT_TRUE(IsClosedSocket(iSock)) << "the descriptor was closed";
  // The record was completed by the drain, before the disconnect; the failed unbind neither loses
  // it nor completes it again.
  EXPECT_EQ(m_counters.iFreed.load(), 1);
}

TEST_F(NetRequestTest, ReconnectUnbindsAndThePlainFormsBindAgain) {
  Listener listener("127.0.0.1");
  INetRequest request(m_pStream, m_hQueue);
  request.SetManageId(m_nManageId);
  ASSERT_EQ(request.Connect("127.0.0.1", listener.Port(), 2000), 0);
  std::vector<IoRecord*> records = {NewRecord(&request), NewRecord(&request), NewRecord(&request)};
  NextCall();
  ASSERT_EQ(request.AsyncRecv(records[0]->aBuf, 8, &OnIoDone, records[0]), 0);
  ASSERT_EQ(request.AsyncRecv(records[1]->aBuf, 8, &OnIoDone, records[1]), 0);  // binds once
  EXPECT_TRUE(request.IsBound());

  // Connects again without a DisConnect in between. The request has to let go of the old socket
  // itself, which aborts the two receives still pending on it.
  ASSERT_EQ(request.Connect("127.0.0.1", listener.Port(), 2000), 0);
  EXPECT_FALSE(request.IsBound());
  ASSERT_TRUE(WaitFor([&] { return m_counters.iFreed.load() == 2; }));  // both aborted
  NextCall();
  // The new socket starts out unbound, and the plain form binds it without being told to.
  ASSERT_EQ(request.AsyncRecv(records[2]->aBuf, 8, &OnIoDone, records[2]), 0);
  EXPECT_TRUE(request.IsBound());
  EXPECT_NE(request.GetSockFd(), ZRT_INVALID_SOCKET);
  EXPECT_EQ(m_host.CountReports(kReportNetBind), 0u);
  EXPECT_EQ(m_host.CountReports(kReportNetRecv), 0u);
  // The third receive is still pending here. It ends through this disconnect, at the latest when
  // TearDown destroys the queue.
  request.DisConnect();
}

TEST_F(NetRequestTest, ExtendedFormsBindOnlyWhenABindIsPending) {
  Listener listener("127.0.0.1");
  ScriptedRequest request(m_pStream, m_hQueue);
  request.addrTexts = {"127.0.0.1"};
  request.SetManageId(m_nManageId);
  ASSERT_EQ(request.Connect("ext.test", listener.Port(), 2000), 0);
  IoRecord* pFirst = NewRecord(&request);
  // After the first connect a bind is pending, so the extended form carries it out and clears the
  // mark.
  ASSERT_EQ(request.AsyncRecvExt(pFirst->aBuf, 8, &OnIoDone, pFirst), 0);
  EXPECT_TRUE(request.IsBound());
  EXPECT_FALSE(request.IsBindPending());

  ASSERT_EQ(request.Connect("ext.test", listener.Port(), 2000), 0);
  IoRecord* pRefused = NewRecord(&request);
  NextCall();
  // The reconnect left the new socket unbound with no bind pending. Unlike AsyncRecv, the extended
  // form does not make up for that, and the post fails with a report.
  EXPECT_EQ(request.AsyncRecvExt(pRefused->aBuf, 8, &OnIoDone, pRefused), VQC_ERR_IO);  // not bound
  EXPECT_EQ(m_host.CountReports(kReportNetRecv), 1u);
  EXPECT_FALSE(request.IsBound());

  request.SetBindPending();
  // The same record is used again, since the refused post did not take it over.
  EXPECT_EQ(request.AsyncRecvExt(pRefused->aBuf, 8, &OnIoDone, pRefused), 0);
  EXPECT_TRUE(request.IsBound());
  request.DisConnect();
  DrainQueue();
  // One release for each record: the first was aborted by the reconnect, the second by the final
  // disconnect.
  EXPECT_EQ(m_counters.iFreed.load(), 2);
}

// ---- posts that are refused ------------------------------------------------------------------

TEST_F(NetRequestTest, RefusedPostsPostNothing) {
  Listener listener("127.0.0.1");
  INetRequest connected(m_pStream, m_hQueue);
  connected.SetManageId(m_nManageId);
  ASSERT_EQ(connected.Connect("127.0.0.1", listener.Port(), 2000), 0);
  INetRequest disconnected(m_pStream, m_hQueue);
  disconnected.SetManageId(m_nManageId);
  // Connected, but never given a registry id, so that the missing id is the sole reason for a
  // refusal.
  INetRequest unregistered(m_pStream, m_hQueue);
  ASSERT_EQ(unregistered.Connect("127.0.0.1", listener.Port(), 2000), 0);
  INetRequest noQueue(m_pStream, nullptr);
  noQueue.SetManageId(m_nManageId);
  ASSERT_EQ(noQueue.Connect("127.0.0.1", listener.Port(), 2000), 0);

  // One record serves every case in the table. This works only because each post is refused; an
  // accepted one would complete and free the record while later cases still use it.
  IoRecord* pRecord = NewRecord(&connected);
  char* pBuf = pRecord->aBuf;
  struct Case {
    const char* pszName;
    INetRequest* pRequest;
    int iOp;  // 0 recv, 1 send, 2 recv ext, 3 send ext, 4 recv step, 5 post destroy
    char* pBuf;
    void* pContext;
    int32_t nExpected;
  };
  const Case kCases[] = {
      {"recv, disconnected", &disconnected, 0, pBuf, pRecord, VQC_ERR_CREATE},
      {"send, disconnected", &disconnected, 1, pBuf, pRecord, VQC_ERR_CREATE},
      {"recv ext, disconnected", &disconnected, 2, pBuf, pRecord, VQC_ERR_CREATE},
      {"send ext, disconnected", &disconnected, 3, pBuf, pRecord, VQC_ERR_CREATE},
      {"post destroy, disconnected", &disconnected, 5, nullptr, pRecord, VQC_ERR_CREATE},
      {"recv, null context", &connected, 0, pBuf, nullptr, VQC_ERR_CREATE},
      {"recv, null buffer", &connected, 0, nullptr, pRecord, VQC_ERR_CREATE},
      {"recv ext, null context", &connected, 2, pBuf, nullptr, VQC_ERR_CREATE},
      {"recv step, null context", &connected, 4, pBuf, nullptr, VQC_ERR_CREATE},
      {"send, null buffer", &connected, 1, nullptr, pRecord, VQC_ERR_PARAM},
      {"send ext, null buffer", &connected, 3, nullptr, pRecord, VQC_ERR_PARAM},
      {"recv, no registry id", &unregistered, 0, pBuf, pRecord, VQC_ERR_CREATE},
      {"send, no registry id", &unregistered, 1, pBuf, pRecord, VQC_ERR_CREATE},
      {"post destroy, no registry id", &unregistered, 5, nullptr, pRecord, VQC_ERR_CREATE},
      {"recv, no queue", &noQueue, 0, pBuf, pRecord, VQC_ERR_CREATE},
      {"send, no queue", &noQueue, 1, pBuf, pRecord, VQC_ERR_CREATE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pszName);
    int32_t nRet = 0;
    switch (c.iOp) {
      case 0: nRet = c.pRequest->AsyncRecv(c.pBuf, 8, &OnIoDone, c.pContext); break;
      case 1: nRet = c.pRequest->AsyncSend(c.pBuf, 8, &OnIoDone, c.pContext); break;
      case 2: nRet = c.pRequest->AsyncRecvExt(c.pBuf, 8, &OnIoDone, c.pContext); break;
      case 3: nRet = c.pRequest->AsyncSendExt(c.pBuf, 8, &OnIoDone, c.pContext); break;
      case 4: nRet = c.pRequest->AsyncRecvIner(c.pBuf, 8, &OnIoDone, c.pContext); break;
      default: nRet = c.pRequest->PostDestroy(&OnIoDone, c.pContext); break;
    }
    EXPECT_EQ(nRet, c.nExpected);
  }
  // Anything posted would complete (aborted) by the disconnects and the queue's end.
  connected.DisConnect();
  unregistered.DisConnect();
  noQueue.DisConnect();
  DrainQueue();
  EXPECT_EQ(m_counters.iCompleted.load(), 0);
  // Released by hand, since no completion took it over. The count of completions was checked above
  // and is not affected.
  IoRecord::Free(pRecord);  // still the caller's
}

// ---- data --------------------------------------------------------------------------------------

TEST_F(NetRequestTest, AsyncSendAndReceiveOverLoopback) {
  Listener listener("127.0.0.1");
  INetRequest request(m_pStream, m_hQueue);
  request.SetManageId(m_nManageId);
  ASSERT_EQ(request.Connect("127.0.0.1", listener.Port(), 2000), 0);
  ZRT_SOCKET iPeer = listener.Accept();
  ASSERT_NE(iPeer, ZRT_INVALID_SOCKET);

  // Static storage, so the bytes remain valid for as long as the asynchronous send may read them.
  static const char kHello[] = "hello";
  IoRecord* pSend = NewRecord(&request);
  ASSERT_EQ(request.AsyncSend(kHello, 5, &OnIoDone, pSend), 0);
  ASSERT_TRUE(WaitFor([&] { return m_counters.iFreed.load() == 1; }));
  EXPECT_EQ(m_counters.uLastError.load(), 0u);
  EXPECT_EQ(m_counters.uLastBytes.load(), 5u);
  char szGot[8] = {};
  // MSG_WAITALL waits for all five bytes even if they arrive in pieces. The zeroed eight-byte
  // buffer leaves a terminator after them for the string comparison.
  ASSERT_EQ(recv(iPeer, szGot, 5, MSG_WAITALL), 5);
  EXPECT_STREQ(szGot, "hello");

  IoRecord* pRecv = NewRecord(&request);
  ASSERT_EQ(request.AsyncRecv(pRecv->aBuf, sizeof(pRecv->aBuf), &OnIoDone, pRecv), 0);
  ASSERT_EQ(send(iPeer, "world", 5, kSendNoSignal), 5);
  // The counters run on through the whole test: the send was the first completion, this receive is
  // the second and the close below the third.
  ASSERT_TRUE(WaitFor([&] { return m_counters.iCompleted.load() == 2; }));
  EXPECT_EQ(m_counters.uLastError.load(), 0u);
  EXPECT_EQ(m_counters.uLastBytes.load(), 5u);

  // An orderly close completes a receive with 0 bytes.
  IoRecord* pClosed = NewRecord(&request);
  ASSERT_EQ(request.AsyncRecv(pClosed->aBuf, sizeof(pClosed->aBuf), &OnIoDone, pClosed), 0);
  ShutdownSending(iPeer);
  ASSERT_TRUE(WaitFor([&] { return m_counters.iCompleted.load() == 3; }));
  EXPECT_EQ(m_counters.uLastBytes.load(), 0u);
  EXPECT_FALSE(m_counters.bOnPostingThread.load());
  EXPECT_TRUE(m_host.Reports().empty());
  request.DisConnect();
}

TEST_F(NetRequestTest, PostDestroyRunsTheCallbackOnAWorker) {
  Listener listener("127.0.0.1");
  INetRequest request(m_pStream, m_hQueue);
  request.SetManageId(m_nManageId);
  ASSERT_EQ(request.Connect("127.0.0.1", listener.Port(), 2000), 0);
  IoRecord* pRecv = NewRecord(&request);
  // The peer never sends, so this receive stays pending throughout. The first release counted
  // below can therefore only be that of the destroy record.
  ASSERT_EQ(request.AsyncRecv(pRecv->aBuf, 8, &OnIoDone, pRecv), 0);  // binds
  IoRecord* pDestroy = NewRecord(&request);
  ASSERT_EQ(request.PostDestroy(&OnIoDone, pDestroy), 0);
  ASSERT_TRUE(WaitFor([&] { return m_counters.iFreed.load() == 1; }));
  EXPECT_EQ(m_counters.uLastError.load(), 0u);
  EXPECT_EQ(m_counters.uLastBytes.load(), 0u);
  EXPECT_FALSE(m_counters.bOnPostingThread.load());
  request.DisConnect();
  // The disconnect aborts the receive that PostDestroy left untouched, which brings the total to
  // two.
  ASSERT_TRUE(WaitFor([&] { return m_counters.iFreed.load() == 2; }));
}

TEST_F(NetRequestTest, SyncSendAndReceive) {
  INetRequest request(m_pStream, m_hQueue);
  char szBuf[8] = {};
  // Without a connection both blocking calls fail with -1.
  EXPECT_EQ(request.SyncSend("x", 1, 100), -1);
  EXPECT_EQ(request.SyncRecv(szBuf, sizeof(szBuf), 100), -1);

  Listener listener("127.0.0.1");
  ASSERT_EQ(request.Connect("127.0.0.1", listener.Port(), 2000), 0);
  ZRT_SOCKET iPeer = listener.Accept();
  ASSERT_NE(iPeer, ZRT_INVALID_SOCKET);
  EXPECT_EQ(request.SyncSend("ping", 4, 1000), 4);
  ASSERT_EQ(recv(iPeer, szBuf, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(szBuf, 4), "ping");
  EXPECT_LT(request.SyncRecv(szBuf, sizeof(szBuf), 50), 0);  // nothing arrives in time
  ASSERT_EQ(send(iPeer, "pong", 4, kSendNoSignal), 4);
  memset(szBuf, 0, sizeof(szBuf));
  // Works after the receive above ran out of time, so a time-out does not cost the connection.
  // Asking for exactly four bytes lets the call finish once "pong" is there.
  EXPECT_EQ(request.SyncRecv(szBuf, 4, 2000), 4);
  EXPECT_EQ(std::string(szBuf, 4), "pong");
  EXPECT_EQ(request.DisConnect(), 0);
}

// Receive callbacks repost while another thread disconnects the request and
// connects a second one on the same queue (which may get the same descriptor
// number). A repost never lands on the second request's socket (its bytes
// never reach the first request's records), and every accepted post
// completes once.
TEST_F(NetRequestTest, RepostingCallbacksRaceDisConnect) {
  Listener listenerA("127.0.0.1");
  Listener listenerB("127.0.0.1");
  const int kRounds = 40;
  for (int iRound = 0; iRound < kRounds; ++iRound) {
    INetRequest requestA(m_pStream, m_hQueue);
    requestA.SetManageId(m_nManageId);
    ASSERT_EQ(requestA.Connect("127.0.0.1", listenerA.Port(), 2000), 0);
    ZRT_SOCKET iPeerA = listenerA.Accept();
    ASSERT_NE(iPeerA, ZRT_INVALID_SOCKET);
    // Reposts itself on every successful receive. Peer A sends only 'A' and peer B only 'B', so a
    // 'B' in this buffer would mean that a repost had reached the second request's socket.
    IoRecord* pRecord = NewRecord(&requestA, true, 'B');
    ASSERT_EQ(requestA.AsyncRecv(pRecord->aBuf, sizeof(pRecord->aBuf), &OnIoDone, pRecord), 0);
    // Counting after the post is enough here, because the two counters are not compared until both
    // requests have posted.
    m_counters.iAccepted.fetch_add(1);

    std::atomic<bool> bStop{false};
    std::thread feeder([&] {
      // Bounded to 2000 sends of 4 bytes, 8000 in all, and it ends early when the disconnect makes
      // a send fail or when bStop is set.
      for (int i = 0; i < 2000 && !bStop.load(); ++i) {
        if (send(iPeerA, "AAAA", 4, kSendNoSignal) != 4) break;
      }
    });
    // Moves the disconnect to a different point of the receive chain: 0, 1, 2 and 3 ms in turn, so
    // round 5 waits 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(iRound % 4));
    EXPECT_EQ(requestA.DisConnect(), 0);
    // Opened while the feeder and A's callbacks may still be active, which is when the system can
    // hand out A's old descriptor number again.
    INetRequest requestB(m_pStream, m_hQueue);
    ASSERT_EQ(requestB.Connect("127.0.0.1", listenerB.Port(), 2000), 0);
    requestB.SetManageId(m_nManageId);
    ZRT_SOCKET iPeerB = listenerB.Accept();
    ASSERT_NE(iPeerB, ZRT_INVALID_SOCKET);
    IoRecord* pRecordB = NewRecord(&requestB);  // binds B's socket to the same queue
    m_counters.iAccepted.fetch_add(1);
    ASSERT_EQ(requestB.AsyncRecv(pRecordB->aBuf, sizeof(pRecordB->aBuf), &OnIoDone, pRecordB), 0);
    ASSERT_EQ(send(iPeerB, "BBBB", 4, kSendNoSignal), 4);
    bStop.store(true);
    // The feeder uses bStop and iPeerA by reference, so it has to end before this round's
    // variables go out of scope.
    feeder.join();
    // Callbacks reach requestA through a raw pointer, so the round may not end while one could
    // still repost. A repost is counted before its callback counts itself as completed, so the two
    // numbers cannot match while a receive is outstanding.
    ASSERT_TRUE(WaitFor([&] { return m_counters.iCompleted.load() == m_counters.iAccepted.load(); }));
    requestB.DisConnect();
  }
  DrainQueue();
  EXPECT_EQ(m_counters.iCompleted.load(), m_counters.iAccepted.load());
  // Two records per round, one for each request, make 80 releases after 40 rounds, however many
  // times A's record was reposted. It is checked after the drain, when the last guards have
  // finished.
  EXPECT_EQ(m_counters.iFreed.load(), 2 * kRounds);
  EXPECT_EQ(m_counters.iForeignBytes.load(), 0);
}

}  // namespace
