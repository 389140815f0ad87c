#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/ErrorCodeReporter.h"

namespace {

struct Delivered {
  uint32_t uCode;
  uint32_t uTextSize;
  std::string strText;
};

void RecordReport(void* pRecord, void* pUser) {
  const ErrorCodeRecord* pError = static_cast<const ErrorCodeRecord*>(pRecord);
  static_cast<std::vector<Delivered>*>(pUser)->push_back({pError->uCode, pError->uTextSize, pError->pszText});
}

class ErrorReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { m_reporter.SetCallback(1, RecordReport, &m_delivered); }

  // One host call: the reported flag is cleared, then every code is reported.
  void HostCall(const std::vector<uint32_t>& codes) {
    ErrorCodeReporter::Reset(&m_reporter, 0);
    for (uint32_t uCode : codes) ErrorCodeReporter::Report(&m_reporter, 1, uCode, "[id:%d]code %#x", 3, uCode);
  }

  std::vector<uint32_t> DeliveredCodes() const {
    std::vector<uint32_t> codes;
    for (const Delivered& stDelivered : m_delivered) codes.push_back(stDelivered.uCode);
    return codes;
  }

  ErrorCodeReporter m_reporter;
  std::vector<Delivered> m_delivered;
};

TEST_F(ErrorReporterTest, NothingUntilTheFirstHostCallThenOnePerCall) {
  ErrorCodeReporter::Report(&m_reporter, 1, 0x81000001u, "before any call");
  EXPECT_TRUE(m_delivered.empty());

  HostCall({0x81000002u, 0x81000003u, 0x81000004u});
  HostCall({0x83000005u, 0x83000006u});
  EXPECT_EQ(DeliveredCodes(), (std::vector<uint32_t>{0x81000002u, 0x83000005u}));
  ASSERT_EQ(m_delivered.size(), 2u);
  EXPECT_EQ(m_delivered[0].strText, "[id:3]code 0x81000002");
  EXPECT_EQ(m_delivered[0].uTextSize, 1080u);
}

TEST_F(ErrorReporterTest, SameCodeInARowReportsThreeTimes) {
  const uint32_t A = 0x80030001u;
  const uint32_t B = 0x80030002u;
  struct Case {
    std::vector<uint32_t> calls;  // one code per host call
    std::vector<uint32_t> expected;
  } aCases[] = {
      {{A, A, A, A}, {A, A, A}},
      {{A, A, A, A, B, B}, {A, A, A, B, B}},
      {{A, A, B, A, A, A}, {A, A, B, A, A, A}},
  };
  for (const Case& stCase : aCases) {
    ErrorCodeReporter reporter;
    m_delivered.clear();
    reporter.SetCallback(1, RecordReport, &m_delivered);
    for (uint32_t uCode : stCase.calls) {
      ErrorCodeReporter::Reset(&reporter, 0);
      ErrorCodeReporter::Report(&reporter, 1, uCode, "code %#x", uCode);
    }
    EXPECT_EQ(DeliveredCodes(), stCase.expected);
  }
}

TEST_F(ErrorReporterTest, LevelDecidesWhetherReportsArrive) {
  struct Case {
    int32_t iLevel;
    size_t nExpected;
  } aCases[] = {{0, 1}, {1, 1}, {2, 0}};
  for (const Case& stCase : aCases) {
    ErrorCodeReporter reporter;
    m_delivered.clear();
    reporter.SetCallback(stCase.iLevel, RecordReport, &m_delivered);
    ErrorCodeReporter::Reset(&reporter, 0);
    ErrorCodeReporter::Report(&reporter, 1, 0x82000001u, "refused");
    EXPECT_EQ(m_delivered.size(), stCase.nExpected) << "level " << stCase.iLevel;
  }
}

TEST_F(ErrorReporterTest, LongTextIsCutAndEmptyTextDropped) {
  std::string strLong(3000, 'z');
  HostCall({});
  ErrorCodeReporter::Report(&m_reporter, 1, 0x84000001u, "%s", "");
  ErrorCodeReporter::Report(&m_reporter, 1, 0x84000002u, "%s", strLong.c_str());
  ASSERT_EQ(m_delivered.size(), 1u);
  EXPECT_EQ(m_delivered[0].uCode, 0x84000002u);
  EXPECT_EQ(m_delivered[0].strText, std::string(1079, 'z'));
}

TEST_F(ErrorReporterTest, MacroPrefixesLineAndCaller) {
  HostCall({});
  int nLine = __LINE__ + 1;
  VQC_REPORT(&m_reporter, 0x88000001u, "[id:%d]connect failed", 7);
  ASSERT_EQ(m_delivered.size(), 1u);
  EXPECT_EQ(m_delivered[0].strText, "<[" + std::to_string(nLine) +
                                        "] - ErrorReporterTest_MacroPrefixesLineAndCaller_Test::TestBody> "
                                        "[id:7]connect failed");
}

TEST(ErrorReporterEdgeTest, NullReporterAndMissingCallbackDoNothing) {
  ErrorCodeReporter::Reset(nullptr, 0);
  ErrorCodeReporter::Report(nullptr, 1, 1, "ignored");
  ErrorCodeReporter reporter;
  ErrorCodeReporter::Reset(&reporter, 0);  // no callback yet: the flag stays set
  std::vector<Delivered> delivered;
  reporter.SetCallback(1, RecordReport, &delivered);
  ErrorCodeReporter::Report(&reporter, 1, 1, "still before the first call");
  EXPECT_TRUE(delivered.empty());
}

// Host calls and reports from several threads at once: no report is torn and
// every one that arrives is well formed.
TEST(ErrorReporterConcurrencyTest, RacingReportsStayWellFormed) {
  ErrorCodeReporter reporter;
  std::atomic<int> nDelivered{0};
  std::atomic<int> nMalformed{0};
  struct Counters {
    std::atomic<int>* pDelivered;
    std::atomic<int>* pMalformed;
  } stCounters = {&nDelivered, &nMalformed};
  reporter.SetCallback(
      1,
      [](void* pRecord, void* pUser) {
        const ErrorCodeRecord* pError = static_cast<const ErrorCodeRecord*>(pRecord);
        Counters* pCounters = static_cast<Counters*>(pUser);
        if (pError->uTextSize != 1080 || strncmp(pError->pszText, "worker ", 7) != 0) pCounters->pMalformed->fetch_add(1);
        pCounters->pDelivered->fetch_add(1);
      },
      &stCounters);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&reporter, t] {
      for (uint32_t i = 0; i < 500; ++i) {
        ErrorCodeReporter::Reset(&reporter, 0);
        ErrorCodeReporter::Report(&reporter, 1, 0x81000000u + (i % 5), "worker %u step %u", t, i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(nDelivered.load(), 0);
  EXPECT_EQ(nMalformed.load(), 0);
}

}  // namespace
