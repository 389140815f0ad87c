// The event loop when its wait fails: POSIX resource limits make poll refuse.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>

#include <gtest/gtest.h>

#include "foundation/log/Log.h"
#include "unit/event_scheduler_test_support.h"

namespace {

using schedtest::Log;
using schedtest::OnSocketReady;
using schedtest::SocketHandlerContext;
using schedtest::SocketHandlerTest;

std::atomic<int> g_iPollFailureLines{0};

// Searches the formatted text, so a match is found whether the words stand in the format or in an
// argument; text beyond 511 characters is cut off first.
void CountPollFailures(int32_t, const char*, const char* pszFormat, va_list args, void*) {
  char szLine[512];
  vsnprintf(szLine, sizeof(szLine), pszFormat, args);
  if (strstr(szLine, "poll() fails") != nullptr) ++g_iPollFailureLines;
}

TEST_F(SocketHandlerTest, FailingPollIsLoggedAndTheLoopGoesOn) {
  static const int32_t s_iLogSet = SetLogCallback(CountPollFailures, nullptr);  // once per process
  ASSERT_EQ(s_iLogSet, 0);
  g_iPollFailureLines = 0;
  // More descriptors than the process may open: poll() refuses with EINVAL.
  const int kHandlers = 64;
  SocketHandlerContext context{&m_recorder, ZRT_INVALID_SOCKET};
  for (int i = 0; i < kHandlers; ++i) {
    m_pScheduler->SetSocketHandler(5000 + i, SOCKET_READABLE, OnSocketReady, &context);
  }
  rlimit stSaved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &stSaved), 0);
  rlimit stLow = stSaved;
  // The soft limit becomes 32, below the 64 descriptors registered. The hard limit stays, so the
  // process may raise the soft one again without privileges.
  stLow.rlim_cur = kHandlers / 2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &stLow), 0);
  Schedule(0, "first");
  Schedule(0, "second");
  // Two steps give two failing waits and run one task each, yet just one line may be logged.
  m_pScheduler->SingleStep(1000);
  m_pScheduler->SingleStep(1000);
  // Restored before the checks, so that later tests do not run with 32 descriptors.
  setrlimit(RLIMIT_NOFILE, &stSaved);

  EXPECT_EQ(m_log.entries, (Log{"first", "second"})) << "tasks still run";
  EXPECT_TRUE(m_recorder.calls.empty());
  EXPECT_EQ(g_iPollFailureLines.load(), 1) << "logged once per run of failures";
}

}  // namespace
