#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/lib/tracelib/TracelibRecord.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogCallbackTesting.h"
#include "foundation/log/Logger.h"
#include "foundation/log/QualifiedName.h"
#include "unit/zrt_test_platform.h"
#include "vqc.h"

namespace {

const int32_t kResultInvalidParam = VQC_ERR_PARAM;
const int32_t kResultAlreadySet = VQC_ERR_CREATE;
const int32_t kResultNoLogger = VQC_ERR_IO;

// The path of a logging-library stand-in, named by its stem ("tracelib_noinit").
std::string FixtureLibrary(const char* pszStem) {
  const std::string strName = SharedLibraryFileName(pszStem);
  const char* pszDir = getenv("VQC_FIXTURE_LIB_DIR");
  if (!pszDir) {
    ADD_FAILURE() << "VQC_FIXTURE_LIB_DIR is not set: run through ctest, or point it at <build>/tests/fixtures/lib";
    return "/nonexistent/" + strName;
  }
  return std::string(pszDir) + "/" + strName;
}

std::string Masked(const char* pszUrl) {
  char* pszMasked = MaskUrlCredentials(pszUrl);
  std::string strResult = pszMasked ? pszMasked : "<null>";
  delete[] pszMasked;
  return strResult;
}

// Host callback that keeps every line it gets.
struct HostLine {
  int32_t iLevel;
  std::string strTag;
  std::string strText;
};
std::mutex g_hostLinesMutex;
std::vector<HostLine> g_hostLines;

void RecordHostLine(int32_t iLevel, const char* pszTag, const char* pszFormat, va_list args, void* pUser) {
  char szText[1024];
  vsnprintf(szText, sizeof(szText), pszFormat, args);
  std::lock_guard<std::mutex> lock(g_hostLinesMutex);
  g_hostLines.push_back({iLevel, pszTag, szText});
  if (pUser) static_cast<std::atomic<int>*>(pUser)->fetch_add(1);
}

void OtherHostCallback(int32_t, const char*, const char*, va_list, void*) {}

// Every test starts without host callback and without logging library.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLogState(); }
  void TearDown() override { ResetLogState(); }

  static void ResetLogState() {
    ResetLogCallbackForTesting();
    if (Logger::Instance()->IsLoaded()) Logger::Instance()->Unload();
    std::lock_guard<std::mutex> lock(g_hostLinesMutex);
    g_hostLines.clear();
  }
};

TEST(MaskUrlCredentialsTest, MasksUserInfoAndSecretQueryValues) {
  struct Case {
    const char* pszUrl;
    const char* pszExpected;
  } aCases[] = {
      {"rtsp://admin:secret@192.168.1.2:554/live", "rtsp://*****:******@192.168.1.2:554/live"},
      {"rtsp://user@host", "rtsp://****@host"},
      {"rtsp://u:p@ss@host/a@b", "rtsp://*:****@host/a@b"},
      {"rtsp://host/path@x", "rtsp://host/path@x"},
      {"rtsp://host:554/live", "rtsp://host:554/live"},
      {"host/only", "host/only"},
      {"", ""},
      // A password may contain '/'.
      {"rtsp://admin:pa/ss@host/live", "rtsp://*****:*****@host/live"},
      {"rtsp://admin:a/b/c@host", "rtsp://*****:*****@host"},
      // Secret query values, names matched whole and without case.
      {"http://host/a.m3u8?token=abc123&x=1", "http://host/a.m3u8?token=******&x=1"},
      {"http://h/p?Key=k1&SIG=s2;auth=a3&password=p4&signature=s5#token=frag",
       "http://h/p?Key=**&SIG=**;auth=**&password=**&signature=**#token=frag"},
      {"http://h/p?tokenx=1&mytoken=2&token", "http://h/p?tokenx=1&mytoken=2&token"},
      {"http://u:pw@h/p?token=t", "http://*:**@h/p?token=*"},
      {"seg1.ts?sig=abc", "seg1.ts?sig=***"},
      {"rtsp://host?token=abc", "rtsp://host?token=***"},
      {"rtsp://u:p?w@host/s?auth=x", "rtsp://*:***@host/s?auth=*"},
      {"rtsp://host:554/p?email=a@b&token=x", "rtsp://****:*************@b&token=*"},
      {"rtsp://u:pa/s?s@host/x?token=1", "rtsp://*:******@host/x?token=*"},
      {"http://h/p?next=/a?sig=1", "http://h/p?next=/a?sig=*"},
  };
  for (const Case& stCase : aCases) {
    EXPECT_EQ(Masked(stCase.pszUrl), stCase.pszExpected) << stCase.pszUrl;
  }
  EXPECT_EQ(MaskUrlCredentials(nullptr), nullptr);
}

TEST(QualifiedNameTest, KeepsClassAndMethodOnly) {
  struct Case {
    const char* pszPretty;
    const char* pszExpected;
  } aCases[] = {
      {"int32_t CRtspClient::Open(const char*, int)", "CRtspClient::Open"},
      {"virtual void Foo_Test::TestBody()", "Foo_Test::TestBody"},
      {"int WriteLog(int, const char*)", "WriteLog"},
      {"Foo::Foo()", "Foo::Foo"},
      {"const char* ns::Box<T>::Get() const [with T = int]", "ns::Box<T>::Get"},
      {"std::map<int, int> Foo::Make(std::pair<int, int>)", "Foo::Make"},
      {"bool Foo::operator()(int)", "Foo::operator()"},
      {"bool Foo::operator<(const Foo&) const", "Foo::operator<"},
      {"Foo::operator bool() const", "Foo::operator bool"},
      {"void {anonymous}::Helper::Run()", "Helper::Run"},
      {"", ""},
  };
  for (const Case& stCase : aCases) {
    EXPECT_STREQ(QualifiedName(stCase.pszPretty).Get(), stCase.pszExpected) << stCase.pszPretty;
  }
}

TEST_F(LogTest, StandardOutputCarriesTagLineAndCallerName) {
  testing::internal::CaptureStdout();
  int nLine = __LINE__ + 1;
  VQC_LOG(2, "RTSPC", "value %u id[%03d]", 7u, 4);
  std::string strOut = testing::internal::GetCapturedStdout();
  EXPECT_EQ(strOut, "[VQC][RTSPC ]<[" + std::to_string(nLine) +
                        "] - LogTest_StandardOutputCarriesTagLineAndCallerName_Test::TestBody> <value 7 id[004]>\n");
}

TEST_F(LogTest, StandardOutputLineIsCutAt512Bytes) {
  std::string strLong(1000, 'x');
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteLog(5, "VQC", "%s", strLong.c_str()), kResultNoLogger);
  std::string strOut = testing::internal::GetCapturedStdout();
  EXPECT_EQ(strOut, "[VQC][VQC   ]" + std::string(511 - 8, 'x') + "\n");
}

TEST_F(LogTest, HostCallbackGetsMappedLevelAndRawArgumentsOnly) {
  ASSERT_EQ(SetLogCallback(RecordHostLine, nullptr), 0);
  struct Case {
    int32_t iLevel;
    int32_t iExpected;
  } aCases[] = {{9, 2}, {8, 2}, {-1, 2}, {0, 0}, {1, 1}, {5, 5}, {7, 7}};
  testing::internal::CaptureStdout();
  for (const Case& stCase : aCases) EXPECT_EQ(WriteLog(stCase.iLevel, "HTTPC", "n=%d", stCase.iLevel), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(g_hostLines.size(), sizeof(aCases) / sizeof(aCases[0]));
  for (size_t i = 0; i < g_hostLines.size(); ++i) {
    EXPECT_EQ(g_hostLines[i].iLevel, aCases[i].iExpected) << "level " << aCases[i].iLevel;
    EXPECT_EQ(g_hostLines[i].strTag, "HTTPC");
    EXPECT_EQ(g_hostLines[i].strText, "n=" + std::to_string(aCases[i].iLevel));
  }
}

TEST_F(LogTest, HostCallbackIsSetOnceAndKept) {
  EXPECT_EQ(SetLogCallback(nullptr, nullptr), kResultInvalidParam);
  std::atomic<int> nCalls{0};
  ASSERT_EQ(SetLogCallback(RecordHostLine, &nCalls), 0);
  EXPECT_EQ(SetLogCallback(OtherHostCallback, nullptr), kResultAlreadySet);
  WriteLog(2, "VQC", "kept");
  EXPECT_EQ(nCalls.load(), 1);
}

// Lines written while another thread sets the callback go to exactly one place.
TEST_F(LogTest, CallbackSetWhileThreadsLogLosesNoLine) {
  const int kThreads = 4;
  const int kLinesPerThread = 200;
  std::atomic<int> nHostCalls{0};
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kLinesPerThread; ++i) WriteLog(2, "VQC", "line %d", i);
    });
  }
  SetLogCallback(RecordHostLine, &nHostCalls);
  for (std::thread& thread : threads) thread.join();
  std::string strOut = testing::internal::GetCapturedStdout();
  size_t nStdoutLines = 0;
  for (char c : strOut) nStdoutLines += (c == '\n');
  EXPECT_EQ(nStdoutLines + static_cast<size_t>(nHostCalls.load()), static_cast<size_t>(kThreads * kLinesPerThread));
}

TEST_F(LogTest, LibraryLoadReportsTheFailingStep) {
  struct Case {
    const char* pszLibrary;
    int nErr;
  } aCases[] = {
      {"tracelib_missing", -1},
      {"tracelib_noinit", -2},
      {"tracelib_nofini", -3},
      {"tracelib_noformat", -4},
  };
  for (const Case& stCase : aCases) {
    Logger logger;
    testing::internal::CaptureStdout();
    EXPECT_EQ(logger.Load(FixtureLibrary(stCase.pszLibrary).c_str()), kResultNoLogger) << stCase.pszLibrary;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[VQC]tracelib loaded faild! nErr:" + std::to_string(stCase.nErr) + "\n");
    EXPECT_FALSE(logger.IsLoaded());
  }
}

// The library's record is read through a handle of the test's own, which
// keeps the library mapped while the logger loads and unloads it.
class TracelibHandle {
 public:
  explicit TracelibHandle(const std::string& strPath) : m_hLibrary(ZRT_LoadDSo(strPath.c_str())) {}
  ~TracelibHandle() {
    if (m_hLibrary) ZRT_UnloadDSo(m_hLibrary);
  }
  const TracelibRecord* Record() const {
    if (!m_hLibrary) return nullptr;
    auto pfn = reinterpret_cast<TracelibRecordFunc>(ZRT_GetDsoSym(m_hLibrary, "tracelib_test_record"));
    return pfn ? pfn() : nullptr;
  }

 private:
  ZRT_HANDLE m_hLibrary;
};

TEST_F(LogTest, FailedLoadFinishesWhatWasFound) {
  std::string strPath = FixtureLibrary("tracelib_noformat");
  TracelibHandle handle(strPath);
  const TracelibRecord* pRecord = handle.Record();
  ASSERT_NE(pRecord, nullptr) << strPath;
  Logger logger;
  testing::internal::CaptureStdout();
  EXPECT_EQ(logger.Load(strPath.c_str()), kResultNoLogger);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(pRecord->iInitCalls, 0);
  EXPECT_EQ(pRecord->iFiniCalls, 1);
}

TEST_F(LogTest, LoadedLibraryGetsEveryLineWithFixedTag) {
  std::string strPath = FixtureLibrary("tracelib");
  TracelibHandle handle(strPath);
  const TracelibRecord* pRecord = handle.Record();
  ASSERT_NE(pRecord, nullptr) << strPath;

  testing::internal::CaptureStdout();
  ASSERT_EQ(Logger::Instance()->Load(strPath.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[VQC]tracelib loaded success!\n");
  EXPECT_EQ(pRecord->iInitCalls, 1);
  EXPECT_STREQ(pRecord->szInitConfig, "log4cxx.properties");
  EXPECT_EQ(pRecord->iInitFlags, 0);

  testing::internal::CaptureStdout();
  std::string strLong(600, 'y');
  EXPECT_EQ(WriteLog(3, "HLSC", "n=%d", 5), static_cast<int32_t>(strlen("[HLSC  ]n=5")));
  EXPECT_EQ(pRecord->iLastLevel, 3);
  EXPECT_STREQ(pRecord->szLastTag, "VQC");
  EXPECT_STREQ(pRecord->szLastText, "[HLSC  ]n=5");
  WriteLog(4, "RTMPC", "%s", strLong.c_str());
  EXPECT_EQ(strlen(pRecord->szLastText), 511u);
  EXPECT_EQ(pRecord->iFormatCalls, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SleepWhileRunningTest, EndsSoonAfterTheFlagIsCleared) {
  using Clock = std::chrono::steady_clock;
  volatile uint32_t uRunning = 1;
  Clock::time_point tStart = Clock::now();
  std::thread clearer([&uRunning] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    __atomic_store_n(&uRunning, 0u, __ATOMIC_RELEASE);
  });
  SleepWhileRunning(20000, &uRunning);
  clearer.join();
  auto nElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStart).count();
  EXPECT_GE(nElapsedMs, 200);
  EXPECT_LT(nElapsedMs, 10000);  // one step of 1 s after the flag, not the full 20 s
}

TEST(SleepWhileRunningTest, SleepsTheWholeTimeWhileRunningAndNotAtAllWhenStopped) {
  using Clock = std::chrono::steady_clock;
  volatile uint32_t uRunning = 1;
  Clock::time_point tStart = Clock::now();
  SleepWhileRunning(50, &uRunning);
  EXPECT_GE(Clock::now() - tStart, std::chrono::milliseconds(50));

  uRunning = 0;
  tStart = Clock::now();
  SleepWhileRunning(20000, &uRunning);
  SleepWhileRunning(20000, nullptr);
  EXPECT_LT(Clock::now() - tStart, std::chrono::seconds(10));
}

TEST(TimeFunctionsTest, TimeOfDayAndTimeText) {
  TimeOfDay stNow = {0, 0};
  time_t tBefore = time(nullptr);
  ASSERT_EQ(GetTimeOfDay(&stNow, nullptr), 0);
  EXPECT_LE(static_cast<time_t>(stNow.tv_sec) + 0, time(nullptr) + 1);
  EXPECT_GE(static_cast<time_t>(stNow.tv_sec) + 1, tBefore);
  EXPECT_LT(stNow.tv_usec, 1000000u);
  EXPECT_EQ(GetTimeOfDay(nullptr, nullptr), -1);

  ZRT_ExpTime stTime = {};
  stTime.tm_year = 124;
  stTime.tm_mon = 1;
  stTime.tm_mday = 3;
  stTime.tm_hour = 4;
  stTime.tm_min = 5;
  stTime.tm_sec = 6;
  stTime.tm_usec = 7;
  char szText[64];
  EXPECT_EQ(FormatTimeString(&stTime, szText, sizeof(szText)), 33);
  EXPECT_STREQ(szText, "Time: 2024-02-03 04:05:06.000007\n");
  char szShort[8];
  FormatTimeString(&stTime, szShort, sizeof(szShort));
  EXPECT_STREQ(szShort, "Time: 2");
  EXPECT_EQ(FormatTimeString(nullptr, szText, sizeof(szText)), -1);
}

TEST(TimeFunctionsTest, SemTimedWaitRefusesNullAndPassesThrough) {
  EXPECT_EQ(SemTimedWait(nullptr, 10), -1);
  ZRT_HANDLE hSem = ZRT_SemCreate(1);
  ASSERT_NE(hSem, nullptr);
  EXPECT_EQ(SemTimedWait(hSem, 10), 0);
  EXPECT_NE(SemTimedWait(hSem, 10), 0);
  ZRT_SemDestroy(hSem);
}

}  // namespace
