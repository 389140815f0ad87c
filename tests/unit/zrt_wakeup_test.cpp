// Wake-ups: a signal given before or during a wait ends it and is consumed,
// signals coalesce, time-outs hold to the microsecond, sockets report their
// conditions as select() does.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zrt.h"
#include "zrt_test_platform.h"

namespace {

const int64_t kPromptUs = 5 * 1000 * 1000;  // a signalled wait ends long before this

class Wake {
 public:
  Wake() : m_hWake(ZRT_WakeUpCreate()) {}
  ~Wake() { ZRT_WakeUpDestroy(m_hWake); }
  ZRT_HANDLE Get() const { return m_hWake; }
  // Waits without sockets, for a time in microseconds: 0 polls and -1 has no limit. The result is
  // ZRT_WAKE_SIGNALLED after a signal and 0 when the time ran out.
  int Wait(int64_t llTimeoutUs) { return ZRT_WakeUpWait(m_hWake, nullptr, 0, llTimeoutUs); }

 private:
  ZRT_HANDLE m_hWake;
};

// A connected pair of local stream or datagram sockets.
struct SocketPair {
  explicit SocketPair(int iType = SOCK_DGRAM) { MakeSocketPair(iType, aFd); }
  // Not copyable, since two copies would close the same socket numbers twice.
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  ~SocketPair() {
    for (ZRT_SOCKET s : aFd) {
      // Invalid entries are skipped, so a test can close one end itself and mark it as gone.
      if (s != ZRT_INVALID_SOCKET) CloseRawSocket(s);
    }
  }
  ZRT_SOCKET aFd[2] = {ZRT_INVALID_SOCKET, ZRT_INVALID_SOCKET};
};

TEST(ZrtWakeUp, SignalsBeforeTheWaitCountAsOneAndAreConsumed) {
  Wake wake;
  ASSERT_NE(wake.Get(), nullptr);
  // A new wake-up starts out unsignalled, so the result below can only come from the two signals.
  EXPECT_EQ(wake.Wait(0), 0);
  ASSERT_EQ(ZRT_WakeUpSignal(wake.Get()), ZRT_OK);
  ASSERT_EQ(ZRT_WakeUpSignal(wake.Get()), ZRT_OK);
  EXPECT_EQ(wake.Wait(-1), ZRT_WAKE_SIGNALLED);
  EXPECT_EQ(wake.Wait(0), 0) << "the wait that saw the signals consumed them";
}

TEST(ZrtWakeUp, SignalFromAnotherThreadEndsAnUnboundedWait) {
  Wake wake;
  std::thread signaller([&wake] {
    ZRT_Sleep(30);
    ZRT_WakeUpSignal(wake.Get());
  });
  const uint64_t ullStart = ZRT_GetTimeTickUs();
  EXPECT_EQ(wake.Wait(-1), ZRT_WAKE_SIGNALLED);
  EXPECT_LT(ZRT_GetTimeTickUs() - ullStart, static_cast<uint64_t>(kPromptUs));
  signaller.join();
}

TEST(ZrtWakeUp, TimeOutsRunNoEarlierThanAskedToTheMicrosecond) {
  Wake wake;
  // Neither value is a whole number of milliseconds: a wait cut down to 1 ms would end 500
  // microseconds early, and one cut to 20 ms 250 early.
  for (int64_t llTimeoutUs : {1500, 20250}) {
    SCOPED_TRACE(llTimeoutUs);
    const uint64_t ullStart = ZRT_GetTimeTickUs();
    EXPECT_EQ(wake.Wait(llTimeoutUs), 0);
    EXPECT_GE(ZRT_GetTimeTickUs() - ullStart, static_cast<uint64_t>(llTimeoutUs));
  }
}

TEST(ZrtWakeUp, SocketsReportTheirConditionsAsSelectDoes) {
  Wake wake;
  SocketPair datagrams(SOCK_DGRAM);
  SocketPair quiet(SOCK_DGRAM);
  SocketPair hungUp(SOCK_STREAM);
  // Taken after the pairs are open; taken earlier, the freed number could have been handed out
  // again to one of their sockets.
  const ZRT_SOCKET iClosedFd = ClosedSocketNumber();
  ASSERT_NE(iClosedFd, ZRT_INVALID_SOCKET);
  ASSERT_EQ(send(datagrams.aFd[1], "x", 1, 0), 1);
  CloseRawSocket(hungUp.aFd[1]);
  // Keeps the destructor from closing this number a second time, when it might already belong to
  // another socket.
  hungUp.aFd[1] = ZRT_INVALID_SOCKET;
  // The 99 in each uReady is a marker the wait must overwrite, even with 0, so a field left
  // untouched cannot pass for a result.
  ZRT_WaitSocket aSockets[] = {
      {datagrams.aFd[0], ZRT_WAIT_READ | ZRT_WAIT_WRITE, 99},
      {quiet.aFd[0], ZRT_WAIT_READ, 99},
      {hungUp.aFd[0], ZRT_WAIT_READ, 99},
      {iClosedFd, ZRT_WAIT_READ | ZRT_WAIT_EXCEPT, 99},
  };
  // The result tells only whether the wake-up was signalled; ready sockets show in uReady and are
  // not counted in it.
  EXPECT_EQ(ZRT_WakeUpWait(wake.Get(), aSockets, 4, 0), 0);
  EXPECT_EQ(aSockets[0].uReady, static_cast<uint32_t>(ZRT_WAIT_READ | ZRT_WAIT_WRITE));
  EXPECT_EQ(aSockets[1].uReady, 0u);
  EXPECT_EQ(aSockets[2].uReady, static_cast<uint32_t>(ZRT_WAIT_READ)) << "a hang-up is readable";
  EXPECT_EQ(aSockets[3].uReady, static_cast<uint32_t>(ZRT_WAIT_READ | ZRT_WAIT_EXCEPT))
      << "a descriptor that is not open shows what was waited for";

  ZRT_WakeUpSignal(wake.Get());
  // The datagram was never read, so the first socket is still ready, and one call must report both
  // the signal and the socket.
  EXPECT_EQ(ZRT_WakeUpWait(wake.Get(), aSockets, 1, -1), ZRT_WAKE_SIGNALLED);
  EXPECT_EQ(aSockets[0].uReady, static_cast<uint32_t>(ZRT_WAIT_READ | ZRT_WAIT_WRITE)) << "both are told";
}

// More sockets than the wait keeps on its stack: only the one with data is ready.
TEST(ZrtWakeUp, ALongSetReportsEachSocketInItsPlace) {
  Wake wake;
  SocketPair pairs[20];
  std::vector<ZRT_WaitSocket> sockets;
  for (const SocketPair& pair : pairs) sockets.push_back({pair.aFd[0], ZRT_WAIT_READ, 99});
  ASSERT_EQ(send(pairs[13].aFd[1], "x", 1, 0), 1);
  // No time limit is needed, as the byte sent to pair 13 is already there to end the wait.
  EXPECT_EQ(ZRT_WakeUpWait(wake.Get(), sockets.data(), static_cast<uint32_t>(sockets.size()), -1), 0);
  for (size_t i = 0; i < sockets.size(); ++i) {
    EXPECT_EQ(sockets[i].uReady, i == 13 ? static_cast<uint32_t>(ZRT_WAIT_READ) : 0u) << "socket " << i;
  }
}

TEST(ZrtWakeUp, NullArgumentsAreRefused) {
  Wake wake;
  EXPECT_EQ(ZRT_WakeUpWait(nullptr, nullptr, 0, 0), ZRT_ERR_PARAM);
  // A null array is refused because the count is 1; with a count of 0, as in Wake::Wait, it is
  // allowed.
  EXPECT_EQ(ZRT_WakeUpWait(wake.Get(), nullptr, 1, 0), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_WakeUpSignal(nullptr), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_WakeUpDestroy(nullptr), ZRT_ERR_PARAM);
}

}  // namespace
