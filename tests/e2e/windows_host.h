// The Windows build's programs run under wine by Linux-side tests: the
// servers run here on loopback, the Windows program plays them, and the test
// checks its exit status, its output and the files it writes.
// VQC_WINDOWS_BUILD_DIR is the Windows build directory (scripts/build-windows).
#pragma once

#include <stdlib.h>
#include <unistd.h>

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

// As RunUnderWine, with the program's output gathered in a file first. A
// program that starts wine's session (no wineserver running) starts its
// processes (services.exe, explorer.exe, ...) too; they inherit its standard
// output and outlive it, so a pipe read to its end would wait for them.
inline int RunUnderWineViaFile(const std::string& strProgram, const std::string& strArgs, int iTimeoutSec,
                               std::string* pstrOutput) {
  char szPath[] = "/tmp/vqc-wine-XXXXXX";
  int iFd = mkstemp(szPath);
  if (iFd < 0) return -1;
  close(iFd);
  std::string strFile = std::string("'") + szPath + "'";
  int iStatus = RunCommand(WineCommand(strProgram, strArgs, iTimeoutSec) + " >" + strFile + " 2>&1; s=$?; cat " +
                               strFile + "; exit $s",
                           pstrOutput);
  unlink(szPath);
  return iStatus;
}

}  // namespace e2e
