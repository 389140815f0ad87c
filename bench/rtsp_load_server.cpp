// rtsp_load_server: an RTSP server on loopback for many sessions at once,
// for bench/many_sessions.py. Each connection gets OPTIONS, DESCRIBE (one
// H.264 section), SETUP (interleaved TCP only), PLAY, GET_PARAMETER and
// TEARDOWN answered; from its PLAY on, a session is sent --rate RTP packets a
// second until it has had --rate x --seconds of them. GET_PARAMETER and
// OPTIONS after PLAY count as heartbeats.
//
//   rtsp_load_server [--rate R] [--seconds S] [--session-timeout T]
//
// Prints "READY <port>" once listening; a line "stats" on standard input
// prints the counters, and when standard input closes it prints them once
// more and ends:
//   sessions N played P sent K dropped D heartbeats H teardowns T connections C
// (dropped: packets not queued because the client had 4 MiB unread).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const uint32_t kTickMs = 5;
const size_t kMaxQueuedBytes = 4u << 20;
const size_t kMaxRequestBytes = 64u << 10;
const size_t kPayloadBytes = 188;
const uint32_t kClockRate = 90000;
const int kListenBacklog = 8192;
const int kEpollBatch = 256;

struct Options {
  uint32_t uRate = 30;
  uint32_t uSeconds = 10;
  uint32_t uSessionTimeout = 60;
};

struct Counters {
  uint64_t ullSessions = 0;
  uint64_t ullPlayed = 0;
  uint64_t ullSent = 0;
  uint64_t ullDropped = 0;
  uint64_t ullHeartbeats = 0;
  uint64_t ullTeardowns = 0;
};

struct Connection {
  int iFd = -1;
  uint32_t uNumber = 0;
  std::string strIn;
  std::string strOut;
  size_t uOutSent = 0;
  bool bWantWrite = false;
  bool bSetup = false;
  bool bPlaying = false;
  uint8_t uChannel = 0;
  uint64_t ullPlayStartMs = 0;
  uint32_t uPacketsSent = 0;
};

// A descriptor is reused once closed: the connection number tells them apart.
struct PlayingSession {
  int iFd;
  uint32_t uNumber;
};

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void RaiseOpenFileLimit() {
  struct rlimit stLimit;
  if (getrlimit(RLIMIT_NOFILE, &stLimit) != 0) return;
  stLimit.rlim_cur = stLimit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &stLimit);
}

bool ParseOptions(int argc, char** argv, Options* pOptions) {
  for (int i = 1; i + 1 < argc; i += 2) {
    uint32_t uValue = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 10));
    if (strcmp(argv[i], "--rate") == 0) {
      pOptions->uRate = uValue;
    } else if (strcmp(argv[i], "--seconds") == 0) {
      pOptions->uSeconds = uValue;
    } else if (strcmp(argv[i], "--session-timeout") == 0) {
      pOptions->uSessionTimeout = uValue;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && pOptions->uRate > 0 && pOptions->uRate <= 1000 && pOptions->uSeconds > 0;
}

// The value of a header line (case-insensitive name), or "".
std::string HeaderValue(const std::string& strHead, const char* pszName) {
  size_t uNameLen = strlen(pszName);
  for (size_t uLine = strHead.find("\r\n"); uLine != std::string::npos; uLine = strHead.find("\r\n", uLine + 2)) {
    size_t uStart = uLine + 2;
    if (strncasecmp(strHead.c_str() + uStart, pszName, uNameLen) != 0 || strHead[uStart + uNameLen] != ':') continue;
    size_t uValue = strHead.find_first_not_of(' ', uStart + uNameLen + 1);
    size_t uEnd = strHead.find("\r\n", uStart);
    return uValue < uEnd ? strHead.substr(uValue, uEnd - uValue) : std::string();
  }
  return std::string();
}

class LoadServer {
 public:
  explicit LoadServer(const Options& stOptions) : m_stOptions(stOptions) {}

  bool Start() {
    m_iEpoll = epoll_create1(EPOLL_CLOEXEC);
    m_iListen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    m_iTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_iEpoll < 0 || m_iListen < 0 || m_iTimer < 0) return false;
    int iOne = 1;
    setsockopt(m_iListen, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne));
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uAddrLen = sizeof(stAddr);
    if (bind(m_iListen, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
        listen(m_iListen, kListenBacklog) != 0 ||
        getsockname(m_iListen, reinterpret_cast<sockaddr*>(&stAddr), &uAddrLen) != 0) {
      return false;
    }
    struct itimerspec stTick = {};
    stTick.it_value.tv_nsec = kTickMs * 1000000L;
    stTick.it_interval.tv_nsec = kTickMs * 1000000L;
    timerfd_settime(m_iTimer, 0, &stTick, nullptr);
    Watch(m_iListen, EPOLLIN);
    Watch(m_iTimer, EPOLLIN);
    Watch(STDIN_FILENO, EPOLLIN);
    printf("READY %u\n", ntohs(stAddr.sin_port));
    fflush(stdout);
    return true;
  }

  void Run() {
    struct epoll_event aEvents[kEpollBatch];
    while (m_bRunning) {
      int nReady = epoll_wait(m_iEpoll, aEvents, kEpollBatch, -1);
      if (nReady < 0 && errno == EINTR) continue;
      if (nReady < 0) return;
      for (int i = 0; i < nReady; ++i) Dispatch(aEvents[i]);
    }
    PrintStats();
  }

 private:
  void Watch(int iFd, uint32_t uEvents) {
    struct epoll_event stEvent = {};
    stEvent.events = uEvents;
    stEvent.data.fd = iFd;
    epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, iFd, &stEvent);
  }

  void Dispatch(const epoll_event& stEvent) {
    int iFd = stEvent.data.fd;
    if (iFd == m_iListen) return AcceptAll();
    if (iFd == m_iTimer) return Tick();
    if (iFd == STDIN_FILENO) return ReadControl();
    auto it = m_mapConnections.find(iFd);
    if (it == m_mapConnections.end()) return;
    Connection* pConn = it->second.get();
    if (stEvent.events & EPOLLOUT) Flush(pConn);
    if (stEvent.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadRequests(pConn);
  }

  void AcceptAll() {
    for (;;) {
      int iFd = accept4(m_iListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (iFd < 0) return;
      int iOne = 1;
      setsockopt(iFd, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
      std::unique_ptr<Connection> pConn(new Connection());
      pConn->iFd = iFd;
      pConn->uNumber = ++m_uConnectionNumber;
      Watch(iFd, EPOLLIN);
      m_mapConnections[iFd] = std::move(pConn);
    }
  }

  void ReadControl() {
    char szBuf[256];
    ssize_t nRead = read(STDIN_FILENO, szBuf, sizeof(szBuf));
    if (nRead <= 0) {
      m_bRunning = false;
      return;
    }
    m_strControl.append(szBuf, static_cast<size_t>(nRead));
    for (size_t uEnd = m_strControl.find('\n'); uEnd != std::string::npos; uEnd = m_strControl.find('\n')) {
      if (m_strControl.compare(0, uEnd, "stats") == 0) PrintStats();
      m_strControl.erase(0, uEnd + 1);
    }
  }

  void PrintStats() {
    printf("sessions %llu played %llu sent %llu dropped %llu heartbeats %llu teardowns %llu connections %zu\n",
           static_cast<unsigned long long>(m_stCounters.ullSessions),
           static_cast<unsigned long long>(m_stCounters.ullPlayed),
           static_cast<unsigned long long>(m_stCounters.ullSent),
           static_cast<unsigned long long>(m_stCounters.ullDropped),
           static_cast<unsigned long long>(m_stCounters.ullHeartbeats),
           static_cast<unsigned long long>(m_stCounters.ullTeardowns), m_mapConnections.size());
    fflush(stdout);
  }

  void CloseConnection(Connection* pConn) {
    close(pConn->iFd);
    m_mapConnections.erase(pConn->iFd);
  }

  void ReadRequests(Connection* pConn) {
    char szBuf[16384];
    for (;;) {
      ssize_t nRead = recv(pConn->iFd, szBuf, sizeof(szBuf), 0);
      if (nRead > 0) {
        pConn->strIn.append(szBuf, static_cast<size_t>(nRead));
        continue;
      }
      if (nRead < 0 && (errno == EAGAIN || errno == EINTR)) break;
      return CloseConnection(pConn);
    }
    if (!HandleInput(pConn)) CloseConnection(pConn);
  }

  // Answers every complete request and skips interleaved frames (the
  // client's RTCP); false when the input cannot be an RTSP request.
  bool HandleInput(Connection* pConn) {
    std::string& strIn = pConn->strIn;
    size_t uPos = 0;
    for (;;) {
      if (uPos < strIn.size() && strIn[uPos] == '$') {
        if (strIn.size() - uPos < 4) break;
        size_t uFrame = 4u + (static_cast<uint8_t>(strIn[uPos + 2]) << 8 | static_cast<uint8_t>(strIn[uPos + 3]));
        if (strIn.size() - uPos < uFrame) break;
        uPos += uFrame;
        continue;
      }
      size_t uHeadEnd = strIn.find("\r\n\r\n", uPos);
      if (uHeadEnd == std::string::npos) break;
      std::string strHead = strIn.substr(uPos, uHeadEnd + 2 - uPos);
      size_t uBody = static_cast<size_t>(strtoul(HeaderValue(strHead, "Content-Length").c_str(), nullptr, 10));
      if (strIn.size() - (uHeadEnd + 4) < uBody) break;
      uPos = uHeadEnd + 4 + uBody;
      Answer(pConn, strHead);
    }
    strIn.erase(0, uPos);
    return strIn.size() <= kMaxRequestBytes;
  }

  void Answer(Connection* pConn, const std::string& strHead) {
    std::string strMethod = strHead.substr(0, strHead.find(' '));
    size_t uUrl = strMethod.size() + 1;
    std::string strUrl = strHead.substr(uUrl, strHead.find(' ', uUrl) - uUrl);
    std::string strCSeq = HeaderValue(strHead, "CSeq");
    char szSession[64];
    snprintf(szSession, sizeof(szSession), "Session: %08X", pConn->uNumber);
    if (strMethod == "OPTIONS") {
      if (pConn->bPlaying) ++m_stCounters.ullHeartbeats;
      Reply(pConn, "200 OK", strCSeq, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n");
    } else if (strMethod == "DESCRIBE") {
      Describe(pConn, strCSeq, strUrl);
    } else if (strMethod == "SETUP") {
      Setup(pConn, strCSeq, HeaderValue(strHead, "Transport"), szSession);
    } else if (strMethod == "PLAY" && pConn->bSetup) {
      Play(pConn, strCSeq, strUrl, szSession);
    } else if (strMethod == "GET_PARAMETER") {
      ++m_stCounters.ullHeartbeats;
      Reply(pConn, "200 OK", strCSeq, std::string(szSession) + "\r\n");
    } else if (strMethod == "TEARDOWN") {
      ++m_stCounters.ullTeardowns;
      pConn->bPlaying = false;
      Reply(pConn, "200 OK", strCSeq, std::string(szSession) + "\r\n");
    } else {
      Reply(pConn, "455 Method Not Valid in This State", strCSeq, "");
    }
  }

  void Describe(Connection* pConn, const std::string& strCSeq, const std::string& strUrl) {
    const std::string strSdp =
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=load\r\nt=0 0\r\na=control:*\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";
    std::string strFields = "Content-Type: application/sdp\r\nContent-Base: " + strUrl + "/\r\nContent-Length: " +
                            std::to_string(strSdp.size()) + "\r\n";
    Reply(pConn, "200 OK", strCSeq, strFields, strSdp);
  }

  void Setup(Connection* pConn, const std::string& strCSeq, const std::string& strTransport, const char* pszSession) {
    size_t uAt = strTransport.find("interleaved=");
    if (uAt == std::string::npos) {
      Reply(pConn, "461 Unsupported Transport", strCSeq, "");
      return;
    }
    pConn->uChannel = static_cast<uint8_t>(strtoul(strTransport.c_str() + uAt + 12, nullptr, 10));
    if (!pConn->bSetup) ++m_stCounters.ullSessions;
    pConn->bSetup = true;
    char szFields[160];
    snprintf(szFields, sizeof(szFields), "Transport: RTP/AVP/TCP;unicast;interleaved=%u-%u\r\n%s;timeout=%u\r\n",
             pConn->uChannel, pConn->uChannel + 1u, pszSession, m_stOptions.uSessionTimeout);
    Reply(pConn, "200 OK", strCSeq, szFields);
  }

  void Play(Connection* pConn, const std::string& strCSeq, const std::string& strUrl, const char* pszSession) {
    std::string strFields =
        std::string(pszSession) + "\r\nRange: npt=0.000-\r\nRTP-Info: url=" + strUrl + "/track1;seq=0;rtptime=0\r\n";
    Reply(pConn, "200 OK", strCSeq, strFields);
    if (pConn->bPlaying || pConn->ullPlayStartMs != 0) return;
    pConn->bPlaying = true;
    pConn->ullPlayStartMs = NowMs();
    ++m_stCounters.ullPlayed;
    m_vecPlaying.push_back({pConn->iFd, pConn->uNumber});
  }

  void Reply(Connection* pConn, const char* pszStatus, const std::string& strCSeq, const std::string& strFields,
             const std::string& strBody = std::string()) {
    Queue(pConn, "RTSP/1.0 " + std::string(pszStatus) + "\r\nCSeq: " + strCSeq + "\r\n" + strFields + "\r\n" + strBody);
  }

  void Queue(Connection* pConn, const std::string& strData) {
    pConn->strOut.append(strData);
    Flush(pConn);
  }

  void Flush(Connection* pConn) {
    while (pConn->uOutSent < pConn->strOut.size()) {
      ssize_t nSent = send(pConn->iFd, pConn->strOut.data() + pConn->uOutSent, pConn->strOut.size() - pConn->uOutSent,
                           MSG_NOSIGNAL);
      if (nSent <= 0) break;
      pConn->uOutSent += static_cast<size_t>(nSent);
    }
    if (pConn->uOutSent == pConn->strOut.size()) {
      pConn->strOut.clear();
      pConn->uOutSent = 0;
    }
    bool bWantWrite = !pConn->strOut.empty();
    if (bWantWrite == pConn->bWantWrite) return;
    pConn->bWantWrite = bWantWrite;
    struct epoll_event stEvent = {};
    stEvent.events = EPOLLIN | (bWantWrite ? EPOLLOUT : 0u);
    stEvent.data.fd = pConn->iFd;
    epoll_ctl(m_iEpoll, EPOLL_CTL_MOD, pConn->iFd, &stEvent);
  }

  std::string RtpFrame(const Connection* pConn) const {
    uint32_t uSeq = pConn->uPacketsSent;
    uint32_t uTimestamp = uSeq * (kClockRate / m_stOptions.uRate);
    uint16_t uLen = static_cast<uint16_t>(12 + kPayloadBytes);
    std::string strFrame(4 + uLen, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&strFrame[0]);
    p[0] = '$';
    p[1] = pConn->uChannel;
    p[2] = static_cast<uint8_t>(uLen >> 8);
    p[3] = static_cast<uint8_t>(uLen);
    p[4] = 0x80;
    p[5] = 0x80 | 96;  // marker: one picture per packet
    p[6] = static_cast<uint8_t>(uSeq >> 8);
    p[7] = static_cast<uint8_t>(uSeq);
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(uTimestamp >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<uint8_t>(pConn->uNumber >> (24 - 8 * i));
    p[16] = 0x41;  // a non-IDR slice
    return strFrame;
  }

  // Sends every playing session the packets due by now.
  void Tick() {
    uint64_t ullExpirations = 0;
    if (read(m_iTimer, &ullExpirations, sizeof(ullExpirations)) < 0) return;
    uint64_t ullNow = NowMs();
    uint32_t uTotal = m_stOptions.uRate * m_stOptions.uSeconds;
    size_t uKept = 0;
    for (const PlayingSession& stPlaying : m_vecPlaying) {
      auto it = m_mapConnections.find(stPlaying.iFd);
      if (it == m_mapConnections.end() || it->second->uNumber != stPlaying.uNumber || !it->second->bPlaying) continue;
      Connection* pConn = it->second.get();
      uint64_t ullDue = 1 + (ullNow - pConn->ullPlayStartMs) * m_stOptions.uRate / 1000u;
      if (ullDue > uTotal) ullDue = uTotal;
      std::string strFrames;
      for (; pConn->uPacketsSent < ullDue; ++pConn->uPacketsSent) {
        if (pConn->strOut.size() + strFrames.size() > kMaxQueuedBytes) {
          ++m_stCounters.ullDropped;
          continue;
        }
        strFrames += RtpFrame(pConn);
        ++m_stCounters.ullSent;
      }
      if (!strFrames.empty()) Queue(pConn, strFrames);
      if (pConn->uPacketsSent < uTotal) m_vecPlaying[uKept++] = stPlaying;
    }
    m_vecPlaying.resize(uKept);
  }

  Options m_stOptions;
  Counters m_stCounters;
  int m_iEpoll = -1;
  int m_iListen = -1;
  int m_iTimer = -1;
  bool m_bRunning = true;
  uint32_t m_uConnectionNumber = 0;
  std::string m_strControl;
  std::unordered_map<int, std::unique_ptr<Connection>> m_mapConnections;
  std::vector<PlayingSession> m_vecPlaying;
};

}  // namespace

int main(int argc, char** argv) {
  Options stOptions;
  if (!ParseOptions(argc, argv, &stOptions)) {
    fprintf(stderr, "usage: rtsp_load_server [--rate R] [--seconds S] [--session-timeout T]\n");
    return 2;
  }
  RaiseOpenFileLimit();
  LoadServer server(stOptions);
  if (!server.Start()) {
    perror("rtsp_load_server");
    return 1;
  }
  server.Run();
  return 0;
}
