// Processes and directories the end-to-end tests share: a fixture server run
// under /usr/bin/python3, and a temporary directory removed with its contents.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace e2e {

inline std::string SourceDir() {
  const char* psz = getenv("VQC_SOURCE_DIR");
  return psz ? psz : ".";
}

// The build directory: VQC_BINARY_DIR, else the directory above the one
// that holds this test program (build/tests/...).
inline std::string BinaryDir() {
  const char* psz = getenv("VQC_BINARY_DIR");
  if (psz && *psz) return psz;
  char szExe[4096];
  ssize_t iLen = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
  if (iLen <= 0) return ".";
  std::string strExe(szExe, static_cast<size_t>(iLen));
  size_t uSlash = strExe.rfind('/');
  uSlash = uSlash == std::string::npos || uSlash == 0 ? std::string::npos : strExe.rfind('/', uSlash - 1);
  return uSlash == std::string::npos ? "." : strExe.substr(0, uSlash);
}

inline std::string Fixture(const char* pszName) { return SourceDir() + "/tests/fixtures/" + pszName; }

// Runs a shell command to its end: its exit status, with standard output and
// error collected in *pstrOutput (when given).
inline int RunCommand(const std::string& strCommand, std::string* pstrOutput) {
  FILE* pPipe = popen((strCommand + " 2>&1").c_str(), "r");
  if (!pPipe) return -1;
  char szBuf[4096];
  size_t uRead;
  while ((uRead = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0) {
    if (pstrOutput && pstrOutput->size() < (8u << 20)) pstrOutput->append(szBuf, uRead);
  }
  int iStatus = pclose(pPipe);
  return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

// A fixture script run under /usr/bin/python3. Its first line on standard
// output is its port ("<port>" or "READY <port>"); it stops when its standard
// input closes. Its standard error goes to a log file that a failed start quotes.
class FixtureProcess {
 public:
  // strPackages names what to install when the fixture cannot start.
  FixtureProcess(const std::string& strScript, const std::vector<std::string>& vArgs,
                 const std::string& strPackages) {
    if (access("/usr/bin/python3", X_OK) != 0) {
      m_strError = "/usr/bin/python3 is missing: install python3 " + strPackages;
      return;
    }
    // Close-on-exec, so that a fixture started later holds none of the earlier ones' pipes.
    char szLog[] = "/tmp/vqc-fixture-XXXXXX";
    int iLog = mkostemp(szLog, O_CLOEXEC);
    int aIn[2], aOut[2];
    if (iLog < 0 || pipe2(aIn, O_CLOEXEC) != 0 || pipe2(aOut, O_CLOEXEC) != 0) {
      m_strError = "could not make the fixture's pipes or log file";
      if (iLog >= 0) close(iLog);
      return;
    }
    m_strLogPath = szLog;
    std::vector<std::string> vArgv = {"/usr/bin/python3", strScript};
    vArgv.insert(vArgv.end(), vArgs.begin(), vArgs.end());
    m_pid = fork();
    if (m_pid == 0) {
      dup2(aIn[0], 0);
      dup2(aOut[1], 1);
      dup2(iLog, 2);
      for (int fd : {aIn[0], aIn[1], aOut[0], aOut[1], iLog}) close(fd);
      std::vector<char*> vPtrs;
      for (std::string& str : vArgv) vPtrs.push_back(&str[0]);
      vPtrs.push_back(nullptr);
      execv(vPtrs[0], vPtrs.data());
      _exit(127);
    }
    for (int fd : {aIn[0], aOut[1], iLog}) close(fd);
    m_iStdin = aIn[1];
    std::string strLine = ReadLine(aOut[0]);
    close(aOut[0]);
    if (strLine.rfind("READY ", 0) == 0) strLine = strLine.substr(6);
    m_uPort = static_cast<uint16_t>(atoi(strLine.c_str()));
    if (m_uPort == 0) {
      m_strError = strScript + " did not start (it needs " + strPackages + "): " + strLine + " " + LogText();
      Stop();
    }
  }
  ~FixtureProcess() {
    Stop();
    if (!m_strLogPath.empty()) unlink(m_strLogPath.c_str());
  }
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  void Stop() {
    if (m_iStdin >= 0) close(m_iStdin);
    m_iStdin = -1;
    if (m_pid <= 0) return;
    auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
      if (std::chrono::steady_clock::now() > tDeadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
  }
  uint16_t Port() const { return m_uPort; }
  pid_t Pid() const { return m_pid; }
  const std::string& Error() const { return m_strError; }

 private:
  static std::string ReadLine(int iFd) {
    std::string strLine;
    auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < tDeadline && strLine.size() < 256) {
      pollfd stPoll = {iFd, POLLIN, 0};
      if (poll(&stPoll, 1, 200) <= 0) continue;
      char c;
      if (read(iFd, &c, 1) != 1 || c == '\n') break;
      strLine += c;
    }
    return strLine;
  }
  // The first 4 KiB of the fixture's standard error.
  std::string LogText() const {
    std::ifstream in(m_strLogPath);
    std::string str(4096, '\0');
    in.read(&str[0], static_cast<std::streamsize>(str.size()));
    str.resize(static_cast<size_t>(in.gcount()));
    return str;
  }

  pid_t m_pid = -1;
  int m_iStdin = -1;
  uint16_t m_uPort = 0;
  std::string m_strError;
  std::string m_strLogPath;
};

// A new directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char szTemplate[] = "/tmp/vqc-e2e-XXXXXX";
    const char* psz = mkdtemp(szTemplate);
    m_strPath = psz ? psz : "";
    if (!m_strPath.empty()) chmod(m_strPath.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_strPath; }

 private:
  std::string m_strPath;
};

}  // namespace e2e
