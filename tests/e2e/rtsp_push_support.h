// Support for the RTSP push end-to-end tests: ffmpeg as a RECORD server on a
// loopback port, a push handle driven through the C interface, and a relay
// that pulls one URL and pushes every packet it receives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>

#include "e2e/rtsp_play_support.h"

namespace rtspe2e {

// A TCP (or UDP) port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreeLoopbackPort(int iType = SOCK_STREAM) {
  // The port in stAddr stays 0, which makes bind pick a free one; getsockname then reads it back.
  // A failure of any of the three calls returns 0, which callers can tell from a real port.
  int iSock = socket(AF_INET, iType, 0);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t uLen = sizeof(stAddr);
  if (iSock < 0 || bind(iSock, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
      getsockname(iSock, reinterpret_cast<sockaddr*>(&stAddr), &uLen) != 0) {
    if (iSock >= 0) close(iSock);
    return 0;
  }
  close(iSock);
  return ntohs(stAddr.sin_port);
}

// True when a socket listens on the loopback port (without connecting: a
// server that takes one client only would take the probe).
inline bool PortListening(uint16_t uPort) {
  // Each row holds slot, local address, remote address and state, with state 0A meaning LISTEN.
  // Ports are four uppercase hex digits, so 8554 is searched for as ":216A" at the end of the
  // local address. The heading row drops out because its fourth word is not 0A. Only IPv4 sockets
  // are listed in this table.
  std::ifstream in("/proc/net/tcp");
  std::string strLine;
  char szPort[8];
  snprintf(szPort, sizeof(szPort), ":%04X", uPort);
  while (std::getline(in, strLine)) {
    std::istringstream ss(strLine);
    std::string strSlot, strLocal, strRemote, strState;
    ss >> strSlot >> strLocal >> strRemote >> strState;
    if (strState == "0A" && strLocal.size() > 5 && strLocal.compare(strLocal.size() - 5, 5, szPort) == 0) return true;
  }
  return false;
}

// A child process with its output in a log file; killed at the end.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& vArgv, const std::string& strLog) : m_strLog(strLog) {
    // If fork fails, m_pid is -1, and the other methods then act as if the process had already
    // ended.
    m_pid = fork();
    if (m_pid == 0) {
      int iLog = open(strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int iNull = open("/dev/null", O_RDONLY);
      // Standard input comes from /dev/null, so the child cannot wait on or consume the terminal
      // of the test run.
      dup2(iNull, 0);
      dup2(iLog, 1);
      dup2(iLog, 2);
      // execvp wants writable char pointers and a null at the end of the list, so the strings are
      // copied and the pointers refer to the copies.
      std::vector<std::string> vCopy = vArgv;
      std::vector<char*> vPtrs;
      for (std::string& str : vCopy) vPtrs.push_back(&str[0]);
      vPtrs.push_back(nullptr);
      execvp(vPtrs[0], vPtrs.data());
      // Reached only when execvp fails. _exit leaves without running the parent's exit handlers or
      // flushing its copied stdio buffers; 127 is the shell's status for a command not found.
      _exit(127);
    }
  }
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True when the process ended by itself within the limit.
  bool WaitExit(std::chrono::milliseconds tLimit) {
    // A process that was already reaped, or never started, counts as ended. The exit status is
    // dropped, so true says nothing about success.
    if (m_pid <= 0) return true;
    bool bEnded = WaitFor([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, tLimit);
    // The pid is forgotten once waitpid has reaped it, because the system may give the number to
    // another process that Kill would then hit.
    if (bEnded) m_pid = -1;
    return bEnded;
  }
  void Signal(int iSignal) {
    // The guard matters: kill with pid -1 would signal every process the user is allowed to
    // signal.
    if (m_pid > 0) kill(m_pid, iSignal);
  }
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends soon; it reaps the child, which would
    // otherwise stay behind as a zombie.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  std::string Log() const {
    // Reads the file afresh on each call, so it also works while the child runs and then returns
    // the output so far.
    std::ifstream in(m_strLog);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  pid_t m_pid = -1;
  std::string m_strLog;
};

// ffmpeg listening for one RECORD session on a loopback port, writing what
// it receives to a file.
class FfmpegRecordServer {
 public:
  // Members are initialised in the order of their declaration: both ports must come before
  // m_process, whose arguments use them directly and through Url(). The UDP port is rounded down
  // to an even number, as RTP takes the even port and RTCP the next odd one: 50001 becomes 50000.
  FfmpegRecordServer(const std::string& strOutFile, const std::string& strLog, const std::string& strTransport)
      : m_uPort(FreeLoopbackPort()),
        m_uRtpPort(static_cast<uint16_t>(FreeLoopbackPort(SOCK_DGRAM) & ~1u)),
        m_process({"ffmpeg", "-nostdin", "-v", "info", "-rtsp_flags", "listen", "-rtsp_transport", strTransport,
                   "-min_port", std::to_string(m_uRtpPort), "-max_port", std::to_string(m_uRtpPort + 16),
                   "-analyzeduration", "4000000", "-timeout", "20", "-i", Url(), "-map", "0:v", "-c", "copy", "-y",
                   strOutFile},
                  strLog) {
    // When ffmpeg cannot start or does not listen within 10 seconds, m_bReady stays false; the
    // constructor reports nothing else, so Ready() has to be checked before the URL is used.
    m_bReady = WaitFor([&] { return PortListening(m_uPort); }, std::chrono::seconds(10));
  }
  bool Ready() const { return m_bReady; }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_uPort) + "/live"; }
  ChildProcess& Process() { return m_process; }

 private:
  uint16_t m_uPort;
  uint16_t m_uRtpPort;
  ChildProcess m_process;
  bool m_bReady = false;
};

// One push handle: its messages, detailed codes and the packets accepted.
class RtspPusher {
 public:
  // uSrcType 0: pInfo is SDP text; 1: a 40-byte media information header.
  RtspPusher(const std::string& strUrl, uint32_t uSrcType, const std::string& strInfo, uint32_t uTransmit) {
    LogLines::Get();
    m_iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_RTSP);
    // A failed create leaves m_iSetInfo at -1 too, so SetInfoResult() also shows it.
    if (m_iId < 0) return;
    // The callbacks get the address of this object, which is why it cannot be copied and why the
    // destructor closes the handle.
    VQC_SetMsgCallBack(m_iId, &RtspPusher::OnMessage, this);
    VQC_SetErrorCodeCallBack(m_iId, 1, &RtspPusher::OnErrorCode, this);
    VQC_SetTransmitMode(m_iId, uTransmit, 0);
    // The description is kept in a member so that the pointer put into stInfo stays valid for the
    // life of the pusher, not just for this constructor.
    m_strInfo = strInfo;
    VQC_STREAM_INFO stInfo = {};
    stInfo.iProtocol = VQC_PROTOCOL_RTSP;
    stInfo.StreamType = 1;
    stInfo.uSrcInfoType = uSrcType;
    stInfo.uSrcInfoLen = static_cast<uint32_t>(m_strInfo.size());
    stInfo.pSrcInfo = &m_strInfo[0];
    m_iSetInfo = VQC_SetStreamInfo(m_iId, &stInfo);
  }
  ~RtspPusher() { Destroy(); }
  RtspPusher(const RtspPusher&) = delete;
  RtspPusher& operator=(const RtspPusher&) = delete;

  int32_t Id() const { return m_iId; }
  int32_t SetInfoResult() const { return m_iSetInfo; }
  int32_t Open() { return VQC_Open(m_iId, &RtspPusher::OnData, this); }
  int32_t Input(uint32_t uType, const uint8_t* pData, uint32_t uLen) {
    int32_t iRet = VQC_InputData(m_iId, uType, const_cast<uint8_t*>(pData), uLen);
    // Only a result of 0 counts as accepted. The counter is atomic because Input can also run
    // inside a relay's data callback while a test reads Accepted().
    if (iRet == 0) ++m_uAccepted;
    return iRet;
  }
  uint32_t Accepted() const { return m_uAccepted.load(); }
  // May be called more than once: the id becomes -1 after the first call, so the destructor does
  // nothing after an explicit Destroy. Messages and error codes already collected can still be
  // read.
  void Destroy() {
    if (m_iId < 0) return;
    VQC_Close(m_iId);
    VQC_Destroy(m_iId);
    m_iId = -1;
  }
  bool HasMessage(uint32_t uType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_vMessages.begin(), m_vMessages.end(), [&](const MessageSeen& m) { return m.uType == uType; });
  }
  bool HasError(uint32_t uCode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_vErrors.begin(), m_vErrors.end(), [&](const auto& e) { return e.first == uCode; });
  }
  std::string ErrorCodes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string str;
    char sz[16];
    for (const auto& e : m_vErrors) {
      snprintf(sz, sizeof(sz), "0x%08x ", e.first);
      str += sz;
    }
    return str;
  }
  void ClearErrors() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vErrors.clear();
  }

 private:
  static void OnData(int32_t, uint32_t, uint8_t*, uint32_t, void*) {}
  static void OnMessage(int32_t, uint32_t uMsgType, void* pData, uint32_t uLen, void* pUser) {
    RtspPusher* pSelf = static_cast<RtspPusher*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    std::string strText;
    // Connection information is not taken as text; its type is still recorded, with an empty
    // string, so HasMessage finds it.
    if (pData && uMsgType != VQC_MSG_CONN_INFO) strText.assign(static_cast<char*>(pData), uLen);
    pSelf->m_vMessages.push_back({uMsgType, strText});
  }
  static void OnErrorCode(VQC_ERROR_INFO* pInfo, void* pUser) {
    RtspPusher* pSelf = static_cast<RtspPusher*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    pSelf->m_vErrors.push_back({pInfo->uCode, pInfo->pszText ? pInfo->pszText : ""});
  }

  int32_t m_iId = -1;
  int32_t m_iSetInfo = -1;
  std::string m_strInfo;
  std::atomic<uint32_t> m_uAccepted{0};
  // Guards m_vMessages and m_vErrors, which the callbacks fill while the test reads them.
  std::mutex m_mutex;
  std::vector<MessageSeen> m_vMessages;
  std::vector<std::pair<uint32_t, std::string>> m_vErrors;
};

// Pulls a URL and, once the push handle is open, pushes every RTP packet it
// receives; the video packets pushed are kept in the vqcplay --out format.
class RtspRelay {
 public:
  explicit RtspRelay(const std::string& strSourceUrl) {
    LogLines::Get();
    m_iPull = VQC_Create(strSourceUrl.c_str(), VQC_PROTOCOL_RTSP);
    if (m_iPull >= 0) VQC_SetTransmitMode(m_iPull, VQC_TRANSMIT_TCP, 0);
  }
  ~RtspRelay() { Stop(); }
  RtspRelay(const RtspRelay&) = delete;
  RtspRelay& operator=(const RtspRelay&) = delete;

  int32_t OpenSource() { return VQC_Open(m_iPull, &RtspRelay::OnData, this); }
  std::string Sdp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strSdp;
  }
  // The relay does not own the pusher. OnData loads the pointer for each packet, so pushing can
  // begin while the source is already running; packets that came before are dropped and appear in
  // neither counter.
  void StartPushing(RtspPusher* pPusher) { m_pPusher.store(pPusher); }
  void StopPushing() { m_pPusher.store(nullptr); }
  void Stop() {
    // Forwarding ends before the pull handle is closed, so packets that arrive during the close
    // are not pushed.
    StopPushing();
    if (m_iPull < 0) return;
    VQC_Close(m_iPull);
    VQC_Destroy(m_iPull);
    m_iPull = -1;
  }
  uint32_t Pushed() const { return m_uPushed.load(); }
  uint32_t Refused() const { return m_uRefused.load(); }
  int32_t LastRefusal() const { return m_iLastRefusal.load(); }
  // The pushed video packets as data-type/length records.
  bool WriteVideo(const std::string& strPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::ofstream out(strPath, std::ios::binary);
    out.write(m_strVideo.data(), static_cast<std::streamsize>(m_strVideo.size()));
    // False when the file could not be opened or the write failed.
    return static_cast<bool>(out);
  }

 private:
  static void OnData(int32_t, uint32_t uDataType, uint8_t* pData, uint32_t uLen, void* pUser) {
    RtspRelay* pSelf = static_cast<RtspRelay*>(pUser);
    if (uDataType == VQC_DATA_SDP) {
      std::lock_guard<std::mutex> lock(pSelf->m_mutex);
      pSelf->m_strSdp.assign(reinterpret_cast<char*>(pData), uLen);
      return;
    }
    // Loaded once into a local, so a StopPushing between the test and the call cannot turn the
    // pointer null in between.
    RtspPusher* pPusher = pSelf->m_pPusher.load();
    if (!pPusher || (uDataType != VQC_DATA_VIDEO && uDataType != VQC_DATA_AUDIO)) return;
    // m_mutex is not held during the push, so Sdp() and WriteVideo() are not held up by it.
    int32_t iRet = pPusher->Input(uDataType, pData, uLen);
    if (iRet != 0) {
      pSelf->m_iLastRefusal.store(iRet);
      ++pSelf->m_uRefused;
      return;
    }
    ++pSelf->m_uPushed;
    if (uDataType != VQC_DATA_VIDEO) return;
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    // Each record is two 32-bit words in the machine's byte order, then the packet: 1400 bytes of
    // video add 1408. Audio is pushed and counted but not stored, and refused packets do not get
    // this far.
    uint32_t aHead[2] = {uDataType, uLen};
    pSelf->m_strVideo.append(reinterpret_cast<char*>(aHead), sizeof(aHead));
    pSelf->m_strVideo.append(reinterpret_cast<char*>(pData), uLen);
  }

  int32_t m_iPull = -1;
  std::atomic<RtspPusher*> m_pPusher{nullptr};
  std::atomic<uint32_t> m_uPushed{0};
  std::atomic<uint32_t> m_uRefused{0};
  std::atomic<int32_t> m_iLastRefusal{0};
  std::mutex m_mutex;
  std::string m_strSdp;
  std::string m_strVideo;
};

// The MD5 of every decoded picture of the first video stream, in order.
inline std::vector<std::string> DecodedFrameHashes(const std::string& strFile, std::string* pstrOutput) {
  std::string strOut;
  int iStatus = RunCommand("ffmpeg -nostdin -v error -i " + strFile + " -map 0:v:0 -f framemd5 -", &strOut);
  // The output is handed over before the status is checked, so a caller can show ffmpeg's error
  // text when the list comes back empty.
  if (pstrOutput) *pstrOutput = strOut;
  std::vector<std::string> vHashes;
  if (iStatus != 0) return vHashes;
  std::istringstream in(strOut);
  std::string strLine;
  while (std::getline(in, strLine)) {
    if (strLine.empty() || strLine[0] == '#') continue;
    size_t uComma = strLine.rfind(',');
    // framemd5 puts the hash in the last comma-separated column. A blank after the comma stays in
    // the entry, so compare entries with each other rather than with a bare digest.
    if (uComma != std::string::npos) vHashes.push_back(strLine.substr(uComma + 1));
  }
  return vHashes;
}

}  // namespace rtspe2e
