// Sockets and addresses: connect with a time-out, whole sends and timed
// receives, IPv6 literals and scopes, text round trips, name lookup, the
// interface list, and refusal of bad arguments.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zrt.h"
#include "zrt_test_platform.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A listening TCP socket on a loopback address with a port of the system's choice.
struct Listener {
  explicit Listener(int iFamily = ZRT_AF_INET, const char* pszAddr = "127.0.0.1", int iBacklog = 8) {
    iSock = ZRT_CreateSocket(iFamily, ZRT_SOCK_STREAM, 0);
    if (iSock == ZRT_INVALID_SOCKET) return;
    if (ZRT_MakeAddrByString(iFamily, pszAddr, 0, &stAddr) != ZRT_OK || ZRT_Bind(iSock, &stAddr) != ZRT_OK ||
        listen(iSock, iBacklog) != 0 || ZRT_GetAddrBySockFd(iSock, &stAddr, nullptr) != ZRT_OK) {
      ZRT_CloseSocket(iSock);
      iSock = ZRT_INVALID_SOCKET;
    }
  }
  ~Listener() {
    if (iSock != ZRT_INVALID_SOCKET) ZRT_CloseSocket(iSock);
  }
  ZRT_SOCKET iSock = ZRT_INVALID_SOCKET;
  ZRT_SockAddr stAddr = {};
};

struct Connection {
  ZRT_SOCKET iClient = ZRT_INVALID_SOCKET;
  ZRT_SOCKET iServer = ZRT_INVALID_SOCKET;
  ~Connection() {
    if (iClient != ZRT_INVALID_SOCKET) ZRT_CloseSocket(iClient);
    if (iServer != ZRT_INVALID_SOCKET) CloseRawSocket(iServer);
  }
};

void Connect(const Listener& listener, int iFamily, Connection* pConn) {
  ASSERT_NE(listener.iSock, ZRT_INVALID_SOCKET);
  pConn->iClient = ZRT_CreateSocket(iFamily, ZRT_SOCK_STREAM, 0);
  ASSERT_NE(pConn->iClient, ZRT_INVALID_SOCKET);
  ASSERT_EQ(ZRT_ConnectWithTimeOut(pConn->iClient, &listener.stAddr, 5000), ZRT_OK);
  pConn->iServer = AcceptRawSocket(listener.iSock);
  ASSERT_NE(pConn->iServer, ZRT_INVALID_SOCKET);
}

bool HasIpv6Loopback() {
  Listener probe(ZRT_AF_INET6, "::1");
  return probe.iSock != ZRT_INVALID_SOCKET;
}

TEST(ZrtConnect, RefusedPortFailsQuicklyWithTheSystemsReason) {
  uint16_t uPort;
  {
    Listener unused;  // a port that was just free and now has no listener
    uPort = ZRT_GetAddrPort(&unused.stAddr);
  }
  ZRT_SockAddr stAddr;
  ASSERT_EQ(ZRT_MakeAddrByString(ZRT_AF_INET, "127.0.0.1", uPort, &stAddr), ZRT_OK);
  ZRT_SOCKET s = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_STREAM, 0);
  ASSERT_NE(s, ZRT_INVALID_SOCKET);
  SteadyClock::time_point tStart = SteadyClock::now();
  EXPECT_EQ(ZRT_ConnectWithTimeOut(s, &stAddr, 30000), ZRT_ERR_SYSTEM);
  EXPECT_EQ(ZRT_GetSystemLastError(), kErrConnRefused);
  EXPECT_TRUE(ZRT_IsConnectRefused(ZRT_GetSystemLastError()));
  EXPECT_FALSE(ZRT_IsConnectRefused(kErrTimedOut));
  EXPECT_FALSE(ZRT_IsConnectRefused(0));
  EXPECT_LT(SteadyClock::now() - tStart, std::chrono::seconds(15)) << "a refusal must not wait for the time-out";
  EXPECT_EQ(ZRT_CloseSocket(s), ZRT_OK);
}

TEST(ZrtConnect, UnansweredConnectEndsWithTimeOut) {
  // A listener whose accept queue is full drops further handshakes.
  Listener listener(ZRT_AF_INET, "127.0.0.1", 0);
  ASSERT_NE(listener.iSock, ZRT_INVALID_SOCKET);
  std::vector<ZRT_SOCKET> vecFillers;
  bool bTimedOut = false;
  for (int i = 0; i < 8 && !bTimedOut; ++i) {
    ZRT_SOCKET s = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_STREAM, 0);
    ASSERT_NE(s, ZRT_INVALID_SOCKET);
    vecFillers.push_back(s);
    int nRet = ZRT_ConnectWithTimeOut(s, &listener.stAddr, 300);
    if (nRet == ZRT_ERR_TIMEOUT) {
      bTimedOut = true;
      EXPECT_EQ(ZRT_GetLastError(), static_cast<uint32_t>(ZRT_ERR_TIMEOUT));
    } else {
      EXPECT_EQ(nRet, ZRT_OK);
    }
  }
  for (ZRT_SOCKET s : vecFillers) EXPECT_EQ(ZRT_CloseSocket(s), ZRT_OK);
  if (!bTimedOut) GTEST_SKIP() << "this kernel accepts handshakes beyond a full accept queue";
}

TEST(ZrtSocketIo, SendnWritesEverythingAndRecvWithTimeOutTakesWhatArrives) {
  Listener listener;
  Connection conn;
  Connect(listener, ZRT_AF_INET, &conn);
  std::vector<uint8_t> vecOut(4 << 20);
  for (size_t i = 0; i < vecOut.size(); ++i) vecOut[i] = static_cast<uint8_t>(i * 131);
  std::vector<uint8_t> vecIn;
  std::thread reader([&] {
    std::vector<uint8_t> vecBuf(65536);
    for (;;) {
      int n = ZRT_RecvWithTimeOut(conn.iServer, vecBuf.data(), static_cast<uint32_t>(vecBuf.size()), 20000);
      if (n <= 0) break;
      vecIn.insert(vecIn.end(), vecBuf.begin(), vecBuf.begin() + n);
    }
  });
  EXPECT_EQ(ZRT_Sendn(conn.iClient, vecOut.data(), static_cast<uint32_t>(vecOut.size()), 20000),
            static_cast<int>(vecOut.size()));
  ShutdownSending(conn.iClient);
  reader.join();
  EXPECT_TRUE(vecIn == vecOut);

  // Nothing there: the wait ends with a time-out; after the peer's close, 0.
  char aBuf[16];
  EXPECT_EQ(ZRT_RecvWithTimeOut(conn.iClient, aBuf, sizeof(aBuf), 50), ZRT_ERR_TIMEOUT);
  EXPECT_EQ(ZRT_RecvWithTimeOut(conn.iClient, aBuf, sizeof(aBuf), 0), ZRT_ERR_TIMEOUT);
  ShutdownSending(conn.iServer);
  EXPECT_EQ(ZRT_RecvWithTimeOut(conn.iClient, aBuf, sizeof(aBuf), 5000), 0);
}

TEST(ZrtSocketIo, SendnToAPeerThatDoesNotReadTimesOut) {
  Listener listener;
  Connection conn;
  Connect(listener, ZRT_AF_INET, &conn);
  // 64 MiB is far more than the socket buffers are expected to take while the server end stays
  // open but unread, so the send stalls part way. Sendn then returns the time-out code and not a
  // byte count, so its caller cannot learn from the result how much went out.
  std::vector<uint8_t> vecOut(64 << 20);
  EXPECT_EQ(ZRT_Sendn(conn.iClient, vecOut.data(), static_cast<uint32_t>(vecOut.size()), 100), ZRT_ERR_TIMEOUT);
}

TEST(ZrtSocketIo, SendnToAResetPeerFailsWithoutSigpipe) {
  Listener listener;
  Connection conn;
  Connect(listener, ZRT_AF_INET, &conn);
  linger stLinger = {1, 0};
  setsockopt(conn.iServer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&stLinger), sizeof(stLinger));
  CloseRawSocket(conn.iServer);
  conn.iServer = ZRT_INVALID_SOCKET;
  char aBuf[4096] = {};
  int nRet = 0;
  for (int i = 0; i < 10 && nRet >= 0; ++i) nRet = ZRT_Sendn(conn.iClient, aBuf, sizeof(aBuf), 1000);
  EXPECT_EQ(nRet, ZRT_ERR_CLOSED);  // the process is still here: no SIGPIPE
}

TEST(ZrtSocketIo, NonBlockingSendAndReceiveSayWhenTheyWouldBlock) {
  Listener listener;
  Connection conn;
  Connect(listener, ZRT_AF_INET, &conn);
  ASSERT_EQ(ZRT_SetNonBlock(conn.iClient, ZRT_TRUE), ZRT_OK);
  char aBuf[64];
  EXPECT_EQ(ZRT_RecvNB(conn.iClient, aBuf, sizeof(aBuf)), ZRT_ERR_WOULDBLOCK);
  EXPECT_EQ(ZRT_GetSystemLastError(), kErrWouldBlock);

  ASSERT_EQ(send(conn.iServer, "abc", 3, 0), 3);
  ASSERT_TRUE(WaitReadable(conn.iClient));
  ASSERT_EQ(ZRT_RecvNB(conn.iClient, aBuf, sizeof(aBuf)), 3);
  EXPECT_EQ(memcmp(aBuf, "abc", 3), 0);

  // A peer that does not read: the send buffer fills, then the send would block.
  std::vector<char> vecChunk(65536, 'x');
  int nRet = 0;
  long long llSent = 0;
  for (int i = 0; i < 10000 && nRet >= 0; ++i) {
    nRet = ZRT_SendNB(conn.iClient, vecChunk.data(), static_cast<uint32_t>(vecChunk.size()));
    if (nRet > 0) llSent += nRet;
  }
  EXPECT_EQ(nRet, ZRT_ERR_WOULDBLOCK);
  EXPECT_GT(llSent, 0);

  ShutdownSending(conn.iServer);
  ASSERT_TRUE(WaitReadable(conn.iClient));
  EXPECT_EQ(ZRT_RecvNB(conn.iClient, aBuf, sizeof(aBuf)), 0);  // orderly close

  // A reset peer: the send fails with no SIGPIPE, the receive fails too.
  linger stLinger = {1, 0};
  setsockopt(conn.iServer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&stLinger), sizeof(stLinger));
  CloseRawSocket(conn.iServer);
  conn.iServer = ZRT_INVALID_SOCKET;
  nRet = 0;
  for (int i = 0; i < 10 && (nRet >= 0 || nRet == ZRT_ERR_WOULDBLOCK); ++i) {
    nRet = ZRT_SendNB(conn.iClient, vecChunk.data(), 16);
  }
  EXPECT_EQ(nRet, ZRT_ERR_CLOSED);

  EXPECT_EQ(ZRT_SendNB(ZRT_INVALID_SOCKET, "a", 1), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_RecvNB(conn.iClient, nullptr, 4), ZRT_ERR_PARAM);
}

TEST(ZrtSocketIo, Ipv6LoopbackLiteralConnectsAndCarriesData) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) on this host";
  Listener listener(ZRT_AF_INET6, "::1");
  Connection conn;
  Connect(listener, ZRT_AF_INET6, &conn);
  EXPECT_EQ(ZRT_Sendn(conn.iClient, "ping", 4, 5000), 4);
  // The zeroed buffer supplies the terminator after the four received bytes, which EXPECT_STREQ
  // needs.
  char aBuf[8] = {};
  EXPECT_EQ(ZRT_RecvWithTimeOut(conn.iServer, aBuf, sizeof(aBuf), 5000), 4);
  EXPECT_STREQ(aBuf, "ping");
  ZRT_SockAddr stLocal, stPeer;
  ASSERT_EQ(ZRT_GetAddrBySockFd(conn.iClient, &stLocal, &stPeer), ZRT_OK);
  EXPECT_EQ(ZRT_GetAddrType(&stLocal), ZRT_AF_INET6);
  EXPECT_EQ(ZRT_GetAddrPort(&stPeer), ZRT_GetAddrPort(&listener.stAddr));
  char aText[64];
  EXPECT_STREQ(ZRT_GetAddrString(&stPeer, aText, sizeof(aText)), "::1");
}

// What one end calls local is the peer of the other, so the ports must match crosswise. The last
// call shows that the local address may be left out with null, as Listener leaves out the peer.
TEST(ZrtSocketIo, AddressesOfAConnectionMatchOnBothEnds) {
  Listener listener;
  Connection conn;
  Connect(listener, ZRT_AF_INET, &conn);
  ZRT_SockAddr stClientLocal, stClientPeer, stServerLocal, stServerPeer;
  ASSERT_EQ(ZRT_GetAddrBySockFd(conn.iClient, &stClientLocal, &stClientPeer), ZRT_OK);
  ASSERT_EQ(ZRT_GetAddrBySockFd(conn.iServer, &stServerLocal, &stServerPeer), ZRT_OK);
  EXPECT_EQ(ZRT_GetAddrPort(&stClientLocal), ZRT_GetAddrPort(&stServerPeer));
  EXPECT_EQ(ZRT_GetAddrPort(&stClientPeer), ZRT_GetAddrPort(&stServerLocal));
  EXPECT_EQ(ZRT_GetAddrBySockFd(conn.iClient, nullptr, &stClientPeer), ZRT_OK);
}

// pszOut is the text expected back, which can differ from pszIn, for example in letter case or in
// zeros folded to "::".
struct TextCase {
  int iFamily;
  const char* pszIn;
  const char* pszOut;  // null: refused
};

TEST(ZrtAddress, TextRoundTrips) {
  const std::string strLoName = "fe80::1%" + LoopbackInterfaceName();
  const std::string strLoScoped = "fe80::1%" + std::to_string(if_nametoindex(LoopbackInterfaceName().c_str()));
  const TextCase aCases[] = {
      {ZRT_AF_INET, "127.0.0.1", "127.0.0.1"},
      {ZRT_AF_INET, "10.20.30.40", "10.20.30.40"},
      {ZRT_AF_INET, "", "0.0.0.0"},
      {ZRT_AF_INET, nullptr, "0.0.0.0"},
      {ZRT_AF_INET6, "::1", "::1"},
      {ZRT_AF_INET6, "", "::"},
      {ZRT_AF_INET6, "2001:DB8:0:0::7", "2001:db8::7"},
      {ZRT_AF_INET6, "::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {ZRT_AF_INET6, strLoName.c_str(), strLoScoped.c_str()},
      {ZRT_AF_INET6, "fe80::1%7", "fe80::1%7"},
      {ZRT_AF_INET, "256.1.1.1", nullptr},
      {ZRT_AF_INET, "1.2.3", nullptr},
      {ZRT_AF_INET, "::1", nullptr},
      {ZRT_AF_INET, "localhost", nullptr},
      {ZRT_AF_INET6, "127.0.0.1", nullptr},
      {ZRT_AF_INET6, "fe80::1%no-such-if0", nullptr},
      {ZRT_AF_INET6, "fe80::1%", nullptr},
      {ZRT_AF_INET6, "fe80::1%99999999999", nullptr},
      {ZRT_AF_INET6, "::1::2", nullptr},
      {10, "1.2.3.4", nullptr},  // the system's own AF_INET6 number is not a public family
      {ZRT_AF_UNSPEC, "1.2.3.4", nullptr},
  };
  for (const TextCase& c : aCases) {
    SCOPED_TRACE(std::string(c.pszIn ? c.pszIn : "(null)") + " family " + std::to_string(c.iFamily));
    ZRT_SockAddr stAddr;
    int nRet = ZRT_MakeAddrByString(c.iFamily, c.pszIn, 8554, &stAddr);
    if (!c.pszOut) {
      EXPECT_EQ(nRet, ZRT_ERR_PARAM);
      continue;
    }
    ASSERT_EQ(nRet, ZRT_OK);
    EXPECT_EQ(ZRT_GetAddrType(&stAddr), c.iFamily);
    EXPECT_EQ(ZRT_GetAddrPort(&stAddr), 8554);
    EXPECT_EQ(ZRT_GetAddrLen(&stAddr), c.iFamily == ZRT_AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&stAddr)[2], 8554 >> 8) << "port at bytes 2-3, network order";
    char aText[80];
    ASSERT_NE(ZRT_GetAddrString(&stAddr, aText, sizeof(aText)), nullptr);
    EXPECT_STREQ(aText, c.pszOut);
    ZRT_SockAddr stAgain;
    ASSERT_EQ(ZRT_MakeAddrByString(c.iFamily, aText, 8554, &stAgain), ZRT_OK);
    EXPECT_EQ(memcmp(&stAgain, &stAddr, ZRT_GetAddrLen(&stAddr)), 0);
  }
}

TEST(ZrtAddress, OverlongTextAndSmallBuffersAreRefused) {
  std::string strLong = "fe80::1%" + std::string(500, 'x');
  ZRT_SockAddr stAddr;
  EXPECT_EQ(ZRT_MakeAddrByString(ZRT_AF_INET6, strLong.c_str(), 1, &stAddr), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_MakeAddrByString(ZRT_AF_INET, std::string(500, '1').c_str(), 1, &stAddr), ZRT_ERR_PARAM);
  ASSERT_EQ(ZRT_MakeAddrByString(ZRT_AF_INET, "192.168.100.200", 1, &stAddr), ZRT_OK);
  char aText[15];  // one short of the text and its terminator
  EXPECT_EQ(ZRT_GetAddrString(&stAddr, aText, sizeof(aText)), nullptr);
  char aFits[16];
  EXPECT_STREQ(ZRT_GetAddrString(&stAddr, aFits, sizeof(aFits)), "192.168.100.200");
}

TEST(ZrtAddress, AddressTextIsOnlyANumericAddressAsItStands) {
  const struct {
    const char* pszText;
    int bAddress;
  } aCases[] = {
      {"127.0.0.1", ZRT_TRUE},    {"::1", ZRT_TRUE},          {"2001:DB8::7", ZRT_TRUE},
      {"::ffff:1.2.3.4", ZRT_TRUE}, {"", ZRT_FALSE},          {nullptr, ZRT_FALSE},
      {"fe80::1%1", ZRT_FALSE},   {"fe80::1%lo", ZRT_FALSE},  {"localhost", ZRT_FALSE},
      {"1.2.3", ZRT_FALSE},       {"256.1.1.1", ZRT_FALSE},   {" 127.0.0.1", ZRT_FALSE},
      {"127.0.0.1 ", ZRT_FALSE},  {"[::1]", ZRT_FALSE},       {"host.example", ZRT_FALSE},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pszText ? c.pszText : "(null)");
    EXPECT_EQ(ZRT_IsAddressText(c.pszText), c.bAddress);
  }
}

TEST(ZrtAddress, ScopeIsSetOnIpv6AddressesOnly) {
  ZRT_SockAddr stAddr;
  ASSERT_EQ(ZRT_MakeAddrByString(ZRT_AF_INET6, "fe80::1", 554, &stAddr), ZRT_OK);
  ASSERT_EQ(ZRT_SetAddrScope(&stAddr, 7), ZRT_OK);
  EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(&stAddr)->sin6_scope_id, 7u);
  char aText[80];
  EXPECT_STREQ(ZRT_GetAddrString(&stAddr, aText, sizeof(aText)), "fe80::1%7");
  EXPECT_EQ(ZRT_GetAddrPort(&stAddr), 554);

  ASSERT_EQ(ZRT_MakeAddrByString(ZRT_AF_INET, "10.0.0.1", 554, &stAddr), ZRT_OK);
  ZRT_SockAddr stBefore = stAddr;
  EXPECT_EQ(ZRT_SetAddrScope(&stAddr, 7), ZRT_ERR_PARAM);
  EXPECT_EQ(memcmp(&stAddr, &stBefore, sizeof(stAddr)), 0);
  EXPECT_EQ(ZRT_SetAddrScope(nullptr, 7), ZRT_ERR_PARAM);
}

TEST(ZrtAddress, SameHostIgnoresPortsAndScopesAndMatchesMappedIpv4) {
  const struct {
    int iFamilyA;
    const char* pszA;
    int iFamilyB;
    const char* pszB;
    bool bSame;
  } aCases[] = {
      {ZRT_AF_INET, "10.0.0.1", ZRT_AF_INET, "10.0.0.1", true},
      {ZRT_AF_INET, "10.0.0.1", ZRT_AF_INET, "10.0.0.2", false},
      {ZRT_AF_INET, "10.0.0.1", ZRT_AF_INET6, "::ffff:10.0.0.1", true},
      {ZRT_AF_INET6, "::ffff:10.0.0.1", ZRT_AF_INET, "10.0.0.1", true},
      {ZRT_AF_INET6, "::ffff:10.0.0.1", ZRT_AF_INET6, "::ffff:10.0.0.1", true},
      {ZRT_AF_INET6, "::ffff:10.0.0.1", ZRT_AF_INET, "10.0.0.2", false},
      {ZRT_AF_INET6, "::10.0.0.1", ZRT_AF_INET, "10.0.0.1", false},  // IPv4-compatible is no mapped form
      {ZRT_AF_INET6, "::1", ZRT_AF_INET, "127.0.0.1", false},
      {ZRT_AF_INET6, "2001:db8::7", ZRT_AF_INET6, "2001:db8::7", true},
      {ZRT_AF_INET6, "2001:db8::7", ZRT_AF_INET6, "2001:db8::8", false},
      {ZRT_AF_INET6, "fe80::1%1", ZRT_AF_INET6, "fe80::1", true},
      {ZRT_AF_INET6, "0:0:0:0:0:ffff:0:0", ZRT_AF_INET, "0.0.0.0", true},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(std::string(c.pszA) + " / " + c.pszB);
    ZRT_SockAddr stA;
    ZRT_SockAddr stB;
    ASSERT_EQ(ZRT_MakeAddrByString(c.iFamilyA, c.pszA, 554, &stA), ZRT_OK);
    ASSERT_EQ(ZRT_MakeAddrByString(c.iFamilyB, c.pszB, 6970, &stB), ZRT_OK);
    EXPECT_EQ(ZRT_IsSameHost(&stA, &stB), c.bSame ? ZRT_TRUE : ZRT_FALSE);
  }
  ZRT_SockAddr stIp;
  ASSERT_EQ(ZRT_MakeAddrByString(ZRT_AF_INET, "0.0.0.0", 0, &stIp), ZRT_OK);
  ZRT_SockAddr stOther = {};
  stOther.ss_family = AF_UNIX;  // all zero after the family, like the IPv4 address
  EXPECT_EQ(ZRT_IsSameHost(&stOther, &stOther), ZRT_FALSE);
  EXPECT_EQ(ZRT_IsSameHost(&stIp, &stOther), ZRT_FALSE);
  EXPECT_EQ(ZRT_IsSameHost(&stIp, nullptr), ZRT_FALSE);
  EXPECT_EQ(ZRT_IsSameHost(nullptr, &stIp), ZRT_FALSE);
}

TEST(ZrtAddress, LookupOfLiteralsGivesTheirFamilyAndPort) {
  const struct {
    const char* pszHost;
    int iFamily;
  } aCases[] = {{"127.0.0.1", ZRT_AF_INET}, {"::1", ZRT_AF_INET6}};
  for (const auto& c : aCases) {
    ZRT_AddrInfo* pList = nullptr;
    ASSERT_EQ(ZRT_GetAddressInfo(c.pszHost, "554", c.iFamily, ZRT_SOCK_STREAM, &pList), ZRT_OK) << c.pszHost;
    ASSERT_NE(pList, nullptr);
    // A lookup may return several entries, so each is checked for the family, type and port asked
    // for. The list is then freed once, through its head.
    for (ZRT_AddrInfo* p = pList; p; p = p->pNext) {
      EXPECT_EQ(p->iFamily, c.iFamily);
      EXPECT_EQ(p->iSockType, ZRT_SOCK_STREAM);
      EXPECT_EQ(ZRT_GetAddrPort(&p->stAddr), 554);
      EXPECT_EQ(p->uAddrLen, ZRT_GetAddrLen(&p->stAddr));
    }
    ZRT_FreeAddressInfo(pList);
  }
  // Starts as a non-null value that is never dereferenced, so the null check below proves that a
  // failed lookup resets the pointer itself.
  ZRT_AddrInfo* pList = reinterpret_cast<ZRT_AddrInfo*>(1);
  // The arguments are well formed but the literal does not fit the family, so the failure comes
  // from the lookup as ZRT_ERR_SYSTEM, unlike the ZRT_ERR_PARAM cases that follow.
  EXPECT_EQ(ZRT_GetAddressInfo("::1", "554", ZRT_AF_INET, ZRT_SOCK_STREAM, &pList), ZRT_ERR_SYSTEM);
  EXPECT_EQ(pList, nullptr);
  EXPECT_EQ(ZRT_GetAddressInfo(nullptr, "554", ZRT_AF_INET, ZRT_SOCK_STREAM, &pList), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_GetAddressInfo("127.0.0.1", "554", ZRT_AF_INET, ZRT_SOCK_STREAM, nullptr), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_GetAddressInfo("127.0.0.1", "554", 10, ZRT_SOCK_STREAM, &pList), ZRT_ERR_PARAM);
  ZRT_FreeAddressInfo(nullptr);
}

TEST(ZrtAddress, AdapterListHasLoopbackWithItsIndex) {
  ZRT_AdapterInfo* pList = nullptr;
  ASSERT_EQ(ZRT_GetAdapterInfo(&pList), ZRT_OK);
  bool bFound = false;
  for (ZRT_AdapterInfo* p = pList; p; p = p->pNext) {
    EXPECT_TRUE(p->iFamily == ZRT_AF_INET || p->iFamily == ZRT_AF_INET6);
    EXPECT_EQ(ZRT_GetAddrType(&p->stAddr), p->iFamily);
    if (p->szAdapterName == LoopbackInterfaceName()) {
      bFound = true;
      EXPECT_EQ(p->iIndex, if_nametoindex(p->szAdapterName));
    }
  }
  EXPECT_TRUE(bFound);
  ZRT_FreeAdapterInfo(pList);
  EXPECT_EQ(ZRT_GetAdapterInfo(nullptr), ZRT_ERR_PARAM);
}

TEST(ZrtSocketArgs, BadArgumentsAndClosedSocketsGiveTheirCodes) {
  ZRT_SOCKET iUdp = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_DGRAM, 17);
  ASSERT_NE(iUdp, ZRT_INVALID_SOCKET);
  // Closed last, so that no socket below takes its number again.
  ZRT_SOCKET iClosed = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_STREAM, 0);
  ASSERT_NE(iClosed, ZRT_INVALID_SOCKET);
  ASSERT_EQ(ZRT_CloseSocket(iClosed), ZRT_OK);
  char aBuf[8] = {};
  ZRT_SockAddr stAddr;
  ASSERT_EQ(ZRT_MakeAddrByString(ZRT_AF_INET, "127.0.0.1", 0, &stAddr), ZRT_OK);
  ZRT_SockAddr stScratch;
  const struct {
    const char* pszWhat;
    int nGot;
    int nExpected;
  } aCases[] = {
      {"create bad family", ZRT_CreateSocket(10, ZRT_SOCK_STREAM, 0) == ZRT_INVALID_SOCKET, 1},
      {"create bad type", ZRT_CreateSocket(ZRT_AF_INET, 3, 0) == ZRT_INVALID_SOCKET, 1},
      {"close negative", ZRT_CloseSocket(ZRT_INVALID_SOCKET), ZRT_ERR_PARAM},
      {"close twice", ZRT_CloseSocket(iClosed), ZRT_ERR_PARAM},
      {"bind null", ZRT_Bind(iUdp, nullptr), ZRT_ERR_PARAM},
      {"bind closed", ZRT_Bind(iClosed, &stAddr), ZRT_ERR_PARAM},
      {"connect null", ZRT_ConnectWithTimeOut(iUdp, nullptr, 10), ZRT_ERR_PARAM},
      {"connect closed", ZRT_ConnectWithTimeOut(iClosed, &stAddr, 10), ZRT_ERR_PARAM},
      {"sendn null", ZRT_Sendn(iUdp, nullptr, 4, 10), ZRT_ERR_PARAM},
      {"sendn zero length", ZRT_Sendn(iUdp, aBuf, 0, 10), ZRT_ERR_PARAM},
      {"sendn closed", ZRT_Sendn(iClosed, aBuf, 4, 10), ZRT_ERR_PARAM},
      {"recv null", ZRT_RecvWithTimeOut(iUdp, nullptr, 4, 10), ZRT_ERR_PARAM},
      {"recv zero length", ZRT_RecvWithTimeOut(iUdp, aBuf, 0, 10), ZRT_ERR_PARAM},
      {"recv closed", ZRT_RecvWithTimeOut(iClosed, aBuf, 4, 10), ZRT_ERR_PARAM},
      {"recv negative", ZRT_RecvWithTimeOut(-5, aBuf, 4, 10), ZRT_ERR_PARAM},
      {"nonblock closed", ZRT_SetNonBlock(iClosed, 1), ZRT_ERR_PARAM},
      {"buffers closed", ZRT_SetBuffSize(iClosed, 1024, 1024), ZRT_ERR_PARAM},
      {"reuse closed", ZRT_SetReuseAddr(iClosed, 1), ZRT_ERR_PARAM},
      {"time-outs closed", ZRT_SetTimeOut(iClosed, 10, 10), ZRT_ERR_PARAM},
      {"addresses closed", ZRT_GetAddrBySockFd(iClosed, &stScratch, nullptr), ZRT_ERR_PARAM},
      {"make address null out", ZRT_MakeAddrByString(ZRT_AF_INET, "1.2.3.4", 1, nullptr), ZRT_ERR_PARAM},
      {"type of null", ZRT_GetAddrType(nullptr), 0},
      {"port of null", ZRT_GetAddrPort(nullptr), 0},
      {"length of null", static_cast<int>(ZRT_GetAddrLen(nullptr)), 0},
  };
  for (const auto& c : aCases) EXPECT_EQ(c.nGot, c.nExpected) << c.pszWhat;
  EXPECT_EQ(ZRT_GetAddrString(nullptr, aBuf, sizeof(aBuf)), nullptr);
  EXPECT_EQ(ZRT_GetAddrString(&stAddr, nullptr, 16), nullptr);
  EXPECT_EQ(ZRT_GetAddrString(&stAddr, aBuf, 0), nullptr);
  EXPECT_EQ(ZRT_Bind(iUdp, &stAddr), ZRT_OK);
  EXPECT_EQ(ZRT_Bind(iUdp, &stAddr), ZRT_ERR_STATE);  // already bound
  EXPECT_EQ(ZRT_CloseSocket(iUdp), ZRT_OK);
}

// Looks at the first byte in memory, which must be the most significant one (0x01 of 0x01020304)
// whatever the host's own order, and then converts back.
TEST(ZrtByteOrder, ConvertsToAndFromNetworkOrder) {
  uint32_t uNet = ZRT_Htonl(0x01020304);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&uNet)[0], 0x01);
  EXPECT_EQ(ZRT_Ntohl(uNet), 0x01020304u);
  uint16_t usNet = ZRT_Htons(0x0A0B);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&usNet)[0], 0x0A);
  EXPECT_EQ(ZRT_Ntohs(usNet), 0x0A0B);
}

}  // namespace
