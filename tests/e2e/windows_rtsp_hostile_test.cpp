// The hostile-server rows (e2e/rtsp_hostile_rows.h) against the Windows
// build: vqcplay.exe under wine opens each row's URL, and its output gives
// the open's result, the time it took and the reports of the error callback.
#include <stdio.h>

#include "e2e/rtsp_hostile_rows.h"
#include "e2e/windows_host.h"

using namespace rtspe2e;
using namespace rtsphostile;

namespace {

// The open's time-out and wine's start, with room to spare.
const int kWineRunSec = 20;
// What vqcplay printed about its open: "open: 0x%08x after N ms" and one
// "error 0x%08x: text" line per report.
struct PlayOutcome {
  bool bOpenSeen = false;
  int32_t iResult = 0;
  long long llOpenMs = 0;
  std::vector<uint32_t> vReports;
};

PlayOutcome ParsePlayOutput(const std::string& strOutput) {
  PlayOutcome outcome;
  std::istringstream in(strOutput);
  for (std::string strLine; std::getline(in, strLine);) {
    unsigned int uCode = 0;
    long long llMs = 0;
    if (sscanf(strLine.c_str(), "open: 0x%x after %lld ms", &uCode, &llMs) == 2) {
      outcome.bOpenSeen = true;
      outcome.iResult = static_cast<int32_t>(uCode);
      outcome.llOpenMs = llMs;
    } else if (sscanf(strLine.c_str(), "error 0x%x:", &uCode) == 1) {
      outcome.vReports.push_back(uCode);
    }
  }
  return outcome;
}

// vqcplay's output for the URL.
int RunVqcplay(const std::string& strUrl, std::string* pstrOutput) {
  e2e::VqcplayRun stRun =
      e2e::RunVqcplay("--timeout " + std::to_string(kOpenTimeoutMs) + " '" + strUrl + "'", "", kWineRunSec);
  *pstrOutput = stRun.strOutput;
  return stRun.iStatus;
}

TEST(WindowsRtspHostileTest, EachFaultEndsTheOpenAtOnceWithItsCode) {
  ServerProcess server(Fixture("rtsp_hostile_server.py"), {});
  ASSERT_NE(server.Port(), 0) << server.Error();
  for (const HostileRow& row : HostileRows(server)) {
    SCOPED_TRACE(row.strUrl);
    std::string strOutput;
    int iStatus = RunVqcplay(row.strUrl, &strOutput);
    PlayOutcome outcome = ParsePlayOutput(strOutput);
    ASSERT_TRUE(outcome.bOpenSeen) << "exit status " << iStatus << ":\n" << strOutput;
    EXPECT_EQ(iStatus, row.iResult == 0 ? 0 : 1) << strOutput;
    EXPECT_EQ(outcome.iResult, row.iResult) << strOutput;
    EXPECT_LT(outcome.llOpenMs, row.tBound.count()) << "ms the open took";
    if (row.uReport != 0) {
      EXPECT_NE(std::find(outcome.vReports.begin(), outcome.vReports.end(), row.uReport), outcome.vReports.end())
          << "no report 0x" << std::hex << row.uReport << ":\n" << strOutput;
    }
  }
}

}  // namespace
