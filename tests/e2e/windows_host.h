// The Windows build's programs run under wine by Linux-side tests: the
// servers run here on loopback, the Windows program plays them, and the test
// checks its exit status, its output and the files it writes.
// VQC_WINDOWS_BUILD_DIR is the Windows build directory (scripts/build-windows).
#pragma once

#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture_process.h"

namespace e2e {

inline std::string WindowsBuildDir() { return VQC_WINDOWS_BUILD_DIR; }

// The shell command that runs a program of the Windows build under wine, in
// that directory (where its DLLs are), killed after iTimeoutSec. It runs in
// the build's own wine prefix, the one its unit tests use, through
// cmake/wine-run.sh: the output goes through a file (wine's own processes,
// started by the first program of a session, outlive it holding what it
// had, and would hold a pipe open), and a program that failed before it
// wrote a word is run once more.
inline std::string WineCommand(const std::string& strProgram, const std::string& strArgs, int iTimeoutSec) {
  return "cd '" + WindowsBuildDir() + "' && timeout -k 5 " + std::to_string(iTimeoutSec) + " env WINEPREFIX='" +
         WindowsBuildDir() + "/wine-prefix' '" + SourceDir() + "/cmake/wine-run.sh' ./" + strProgram + " " + strArgs;
}

// Runs it to its end: its exit status (124 when it timed out), with standard
// output and error in *pstrOutput, line ends as on Linux.
inline int RunUnderWine(const std::string& strProgram, const std::string& strArgs, int iTimeoutSec,
                        std::string* pstrOutput) {
  int iStatus = RunCommand(WineCommand(strProgram, strArgs, iTimeoutSec), pstrOutput);
  pstrOutput->erase(std::remove(pstrOutput->begin(), pstrOutput->end(), '\r'), pstrOutput->end());
  return iStatus;
}

// One record of `vqcplay --out FILE`: the data type and the bytes of one piece.
struct VqcplayRecord {
  uint32_t uType = 0;
  std::string strData;
};

// The records of a `vqcplay --out` file, in order (u32 type, u32 length,
// little-endian, then the bytes); false when the file is missing or ends
// inside a record.
inline bool ReadVqcplayRecords(const std::string& strPath, std::vector<VqcplayRecord>* pvRecords) {
  std::ifstream in(strPath, std::ios::binary);
  if (!in) return false;
  const std::string strAll((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto Le32 = [&](size_t uPos) {
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = u << 8 | static_cast<uint8_t>(strAll[uPos + static_cast<size_t>(i)]);
    return u;
  };
  pvRecords->clear();
  size_t uPos = 0;
  while (uPos < strAll.size()) {
    if (strAll.size() - uPos < 8) return false;
    VqcplayRecord stRecord;
    stRecord.uType = Le32(uPos);
    const uint32_t uLen = Le32(uPos + 4);
    uPos += 8;
    if (strAll.size() - uPos < uLen) return false;
    stRecord.strData = strAll.substr(uPos, uLen);
    uPos += uLen;
    pvRecords->push_back(std::move(stRecord));
  }
  return true;
}

// The bytes of the records of one data type, joined in order.
inline std::string JoinedRecords(const std::vector<VqcplayRecord>& vRecords, uint32_t uType) {
  std::string str;
  for (const VqcplayRecord& stRecord : vRecords) {
    if (stRecord.uType == uType) str += stRecord.strData;
  }
  return str;
}

// One run of vqcplay.exe under wine: its exit status, its output, and the
// records of its --out file when it was given one.
struct VqcplayRun {
  int iStatus = -1;
  std::string strOutput;
  bool bRecordsRead = false;
  std::vector<VqcplayRecord> vRecords;
};

// wine's words when it lost its wine server (seen now and then while other
// programs come and go in the shared prefix).
const char kWineServerCrashed[] = "wineserver crashed";
const int kVqcplayTries = 3;
// timeout(1)'s status for a program it stopped, and for one it had to kill.
const int kTimedOut = 124;
const int kKilledAtTimeOut = 137;

// vqcplay's first line, "url: ..." or "push: ...": without it the program
// never ran (wine lost its server, or exited with 0 and said nothing).
inline bool VqcplayRan(const std::string& strOutput) {
  return strOutput.find(kWineServerCrashed) == std::string::npos &&
         (strOutput.rfind("url: ", 0) == 0 || strOutput.find("\nurl: ") != std::string::npos ||
          strOutput.rfind("push: ", 0) == 0 || strOutput.find("\npush: ") != std::string::npos);
}

// Runs vqcplay.exe with strArgs, and --out strOutFile first unless it is
// empty; again (up to kVqcplayTries runs) while it did not run.
inline VqcplayRun RunVqcplay(const std::string& strArgs, const std::string& strOutFile, int iTimeoutSec) {
  VqcplayRun stRun;
  const std::string strOut = strOutFile.empty() ? "" : "--out '" + strOutFile + "' ";
  for (int iTry = 0; iTry < kVqcplayTries; ++iTry) {
    if (!strOutFile.empty()) unlink(strOutFile.c_str());  // no records of an earlier run
    stRun.strOutput.clear();
    stRun.iStatus = RunUnderWine("vqcplay.exe", strOut + strArgs, iTimeoutSec, &stRun.strOutput);
    // A run killed at its time-out did run (its last output may be lost with it).
    if (VqcplayRan(stRun.strOutput) || stRun.iStatus == kTimedOut || stRun.iStatus == kKilledAtTimeOut) break;
  }
  if (!strOutFile.empty()) stRun.bRecordsRead = ReadVqcplayRecords(strOutFile, &stRun.vRecords);
  return stRun;
}

}  // namespace e2e
