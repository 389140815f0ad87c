// The Windows build's programs run under wine by Linux-side tests: the
// servers run here on loopback, the Windows program plays them, and the test
// checks its exit status, its output and the files it writes.
// VQC_WINDOWS_BUILD_DIR is the Windows build directory (scripts/build-windows).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "fixture_process.h"

namespace e2e {

inline std::string WindowsBuildDir() { return VQC_WINDOWS_BUILD_DIR; }

// The shell command that runs a program of the Windows build under wine, in
// that directory (where its DLLs are), killed after iTimeoutSec.
inline std::string WineCommand(const std::string& strProgram, const std::string& strArgs, int iTimeoutSec) {
  return "cd '" + WindowsBuildDir() + "' && WINEDEBUG=-all timeout -k 5 " + std::to_string(iTimeoutSec) +
         " wine ./" + strProgram + " " + strArgs;
}

// Runs it to its end: its exit status (124 when it timed out), with standard
// output and error in *pstrOutput.
inline int RunUnderWine(const std::string& strProgram, const std::string& strArgs, int iTimeoutSec,
                        std::string* pstrOutput) {
  return RunCommand(WineCommand(strProgram, strArgs, iTimeoutSec), pstrOutput);
}

// The same with the program's output collected through a file. The first
// wine program of a session starts wine's own daemons, which keep the output
// it had: a pipe would stay open while any program of the prefix runs.
inline int RunUnderWineToFile(const std::string& strProgram, const std::string& strArgs, int iTimeoutSec,
                              std::string* pstrOutput) {
  char szPath[] = "/tmp/vqc-wine-output-XXXXXX";
  int iFd = mkstemp(szPath);
  if (iFd < 0) return -1;
  close(iFd);
  int iStatus = RunCommand(WineCommand(strProgram, strArgs, iTimeoutSec) + " >'" + szPath + "' 2>&1", nullptr);
  std::ifstream in(szPath, std::ios::binary);
  pstrOutput->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(szPath);
  return iStatus;
}

}  // namespace e2e
