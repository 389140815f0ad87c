// Sockets on POSIX: the blocking mode as fcntl shows it, option values as the
// kernel keeps them, and the system's own family numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include "zrt.h"
#include "zrt_internal.h"

namespace {

// A listening TCP socket on 127.0.0.1 with a port of the system's choice.
struct Listener {
  Listener() {
    iSock = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_STREAM, 0);
    if (iSock < 0) return;
    if (ZRT_MakeAddrByString(ZRT_AF_INET, "127.0.0.1", 0, &stAddr) != ZRT_OK || ZRT_Bind(iSock, &stAddr) != ZRT_OK ||
        listen(iSock, 8) != 0 || ZRT_GetAddrBySockFd(iSock, &stAddr, nullptr) != ZRT_OK) {
      ZRT_CloseSocket(iSock);
      iSock = -1;
    }
  }
  ~Listener() {
    if (iSock >= 0) ZRT_CloseSocket(iSock);
  }
  int iSock = -1;
  ZRT_SockAddr stAddr = {};
};

TEST(ZrtConnect, KeepsTheCallersBlockingMode) {
  Listener listener;
  for (int bNonBlock : {0, 1}) {
    int s = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(ZRT_SetNonBlock(s, bNonBlock), ZRT_OK);
    ASSERT_EQ(ZRT_ConnectWithTimeOut(s, &listener.stAddr, 5000), ZRT_OK);
    EXPECT_EQ((fcntl(s, F_GETFL) & O_NONBLOCK) != 0, bNonBlock != 0);
    EXPECT_EQ(ZRT_CloseSocket(s), ZRT_OK);
  }
}

TEST(ZrtAddress, FamilyNumbersMapAtTheEdge) {
  const struct {
    int iPublic;
    int iSystem;
  } aPairs[] = {{ZRT_AF_INET, AF_INET}, {ZRT_AF_INET6, AF_INET6}, {ZRT_AF_UNSPEC, AF_UNSPEC}};
  for (const auto& pair : aPairs) {
    EXPECT_EQ(ZrtToSystemFamily(pair.iPublic), pair.iSystem);
    EXPECT_EQ(ZrtFromSystemFamily(pair.iSystem), pair.iPublic);
  }
  EXPECT_EQ(ZrtToSystemFamily(AF_INET6), -1);  // 10 is no public number
  EXPECT_EQ(ZrtFromSystemFamily(23), -1);
  EXPECT_EQ(ZrtToSystemFamily(AF_UNIX), -1);
  EXPECT_EQ(ZrtFromSystemFamily(AF_UNIX), -1);
}

TEST(ZrtSocketOptions, BufferSizesAndTimeOutsReachTheSocket) {
  int s = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_DGRAM, 17);
  ASSERT_GE(s, 0);
  ASSERT_EQ(ZRT_SetBuffSize(s, 0x20000, 0x20000), ZRT_OK);
  int iRecvBuf = 0;
  socklen_t uLen = sizeof(iRecvBuf);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, &iRecvBuf, &uLen), 0);
  EXPECT_GE(iRecvBuf, 0x20000);  // the kernel doubles what it is asked for
  ASSERT_EQ(ZRT_SetTimeOut(s, 3000, 1500), ZRT_OK);
  timeval stTv = {};
  uLen = sizeof(stTv);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &stTv, &uLen), 0);
  EXPECT_EQ(stTv.tv_sec, 1);
  EXPECT_EQ(stTv.tv_usec, 500000);
  EXPECT_EQ(ZRT_CloseSocket(s), ZRT_OK);
}

}  // namespace
