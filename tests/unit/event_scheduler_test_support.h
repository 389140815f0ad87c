// Test support for the event loop: a scheduler on an injected clock that the
// test moves, tasks that record their names, and loopback datagram sockets
// whose handlers record what they were called with.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/event/BasicTaskScheduler.h"
#include "unit/zrt_test_platform.h"

namespace schedtest {

inline std::atomic<int64_t> g_llFakeNow{1000000};
inline int64_t FakeClock() { return g_llFakeNow.load(); }

struct RunLog {
  std::vector<std::string> entries;
};

struct NamedTask {
  RunLog* pLog;
  std::string strName;
};

inline void RecordTask(void* pClientData) {
  auto* pTask = static_cast<NamedTask*>(pClientData);
  pTask->pLog->entries.push_back(pTask->strName);
}

class FakeClockSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_llFakeNow = 1000000;
    m_pScheduler.reset(BasicTaskScheduler::CreateNew(FakeClock));
    ASSERT_NE(m_pScheduler, nullptr);
  }
  int64_t Schedule(int64_t llDelay, const std::string& strName) {
    m_tasks.push_back(std::make_unique<NamedTask>(NamedTask{&m_log, strName}));
    return m_pScheduler->ScheduleDelayedTask(llDelay, RecordTask, m_tasks.back().get());
  }
  // A few steps of at most 1 ms each.
  void Steps(int iSteps) {
    for (int i = 0; i < iSteps; ++i) m_pScheduler->SingleStep(1000);
  }

  std::unique_ptr<BasicTaskScheduler> m_pScheduler;
  std::vector<std::unique_ptr<NamedTask>> m_tasks;
  RunLog m_log;
};

using Log = std::vector<std::string>;

// A non-blocking datagram socket on loopback.
struct UdpSocket {
  UdpSocket() {
    iFd = OpenRawSocket(AF_INET, SOCK_DGRAM);
    ZRT_SetNonBlock(iFd, ZRT_TRUE);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr));
    socklen_t uLen = sizeof(stBound);
    getsockname(iFd, reinterpret_cast<sockaddr*>(&stBound), &uLen);
  }
  ~UdpSocket() { CloseRawSocket(iFd); }
  void SendTo(const UdpSocket& target, char c) const {
    sendto(iFd, &c, 1, 0, reinterpret_cast<const sockaddr*>(&target.stBound), sizeof(target.stBound));
  }
  ZRT_SOCKET iFd;
  sockaddr_in stBound{};
};

struct SocketCall {
  ZRT_SOCKET iFd;
  int iMask;
  char c;
};

struct SocketRecorder {
  std::vector<SocketCall> calls;
};

struct SocketHandlerContext {
  SocketRecorder* pRecorder;
  ZRT_SOCKET iFd;
};

inline void OnSocketReady(void* pClientData, int iMask) {
  auto* pContext = static_cast<SocketHandlerContext*>(pClientData);
  char c = 0;
  ZRT_RecvNB(pContext->iFd, &c, 1);
  pContext->pRecorder->calls.push_back({pContext->iFd, iMask, c});
}

class SocketHandlerTest : public FakeClockSchedulerTest {
 protected:
  // Steps until iCalls handler calls were seen, at most 300 steps.
  void StepUntilCalls(size_t uCalls) {
    for (int i = 0; i < 300 && m_recorder.calls.size() < uCalls; ++i) m_pScheduler->SingleStep(20000);
  }
  SocketRecorder m_recorder;
  UdpSocket m_sender;
};

}  // namespace schedtest
