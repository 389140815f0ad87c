// RTSP push against a bare send loop, on loopback: the host hands 1400-byte
// RTP packets to VQC_InputData as fast as it can, over interleaved TCP and
// over UDP, to a local sink that answers the RTSP sequence and then only
// counts what arrives; the bare loop sends the same packets (TCP: framed) on
// a plain socket of the same type to the same kind of sink. Figures: packets
// per second that the host got accepted, packets the sink counted, process
// CPU per packet (sink included in both) and the push rate as a share of the
// bare one; each is the median of its rounds. A refusal at the cap on bytes
// in flight is retried after a yield and counted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vqc.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::milliseconds(1000);
constexpr int kRounds = 5;
constexpr uint32_t kPacketSize = 1400;
constexpr uint32_t kFrameSize = kPacketSize + 4;
constexpr int32_t kCapRefusal = VQC_ERR_NO_ANSWER;

// This clock sums the CPU time of every thread in the process, so the sink's threads count too and
// the result can exceed the elapsed time.
double CpuSeconds() {
  timespec st;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &st);
  return static_cast<double>(st.tv_sec) + static_cast<double>(st.tv_nsec) / 1e9;
}

sockaddr_in Loopback(uint16_t uPort) {
  sockaddr_in st = {};
  st.sin_family = AF_INET;
  st.sin_port = htons(uPort);
  st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return st;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back, so rounds
// need no fixed port numbers. On failure the result is -1 and *puPort is left alone.
int BoundSocket(int iType, uint16_t* puPort) {
  int iFd = socket(AF_INET, iType, 0);
  sockaddr_in st = Loopback(0);
  socklen_t uLen = sizeof(st);
  if (iFd < 0 || bind(iFd, reinterpret_cast<sockaddr*>(&st), sizeof(st)) != 0 ||
      getsockname(iFd, reinterpret_cast<sockaddr*>(&st), &uLen) != 0) {
    if (iFd >= 0) close(iFd);
    return -1;
  }
  *puPort = ntohs(st.sin_port);
  return iFd;
}

// Matches the name with exact case and skips the spaces after it. A missing header gives an empty
// string.
std::string HeaderValue(const std::string& strHead, const char* pszName) {
  size_t uAt = strHead.find(pszName);
  if (uAt == std::string::npos) return "";
  uAt += strlen(pszName);
  while (uAt < strHead.size() && strHead[uAt] == ' ') ++uAt;
  // The caller cuts the head before its blank line, so the last header has no "\r\n" after it.
  // find then returns npos, the count stays huge, and substr stops at the end of the text.
  return strHead.substr(uAt, strHead.find("\r\n", uAt) - uAt);
}

// One sink: a TCP listener that answers OPTIONS, ANNOUNCE, SETUP and RECORD
// (or nothing, for the bare loop) and then counts bytes, and a UDP socket
// that counts datagrams.
class Sink {
 public:
  explicit Sink(bool bRtsp) : m_bRtsp(bRtsp) {
    m_iListen = BoundSocket(SOCK_STREAM, &m_uTcpPort);
    m_iUdp = BoundSocket(SOCK_DGRAM, &m_uUdpPort);
    int iBuf = 4 << 20;
    // Asks for 4 MiB so that bursts can queue while the counting thread is behind; the kernel may
    // grant less.
    setsockopt(m_iUdp, SOL_SOCKET, SO_RCVBUF, &iBuf, sizeof(iBuf));
    listen(m_iListen, 4);
    // The 200 ms receive timeout makes a quiet recv return, so ServeUdp gets to look at m_bStop
    // again.
    timeval stWait = {0, 200 * 1000};
    setsockopt(m_iUdp, SOL_SOCKET, SO_RCVTIMEO, &stWait, sizeof(stWait));
    // The threads start last because they use the sockets and ports set up above.
    m_tcp = std::thread([this] { ServeTcp(); });
    m_udp = std::thread([this] { ServeUdp(); });
  }
  ~Sink() {
    m_bStop.store(true);
    // ServeTcp may still be blocked in accept, as in a UDP round of the bare loop where nobody
    // connects. On Linux the shutdown wakes it, and without that the join would wait forever.
    shutdown(m_iListen, SHUT_RDWR);
    close(m_iListen);
    m_tcp.join();
    m_udp.join();
    // Closed after the join, so ServeUdp can't read from a descriptor number that has been reused.
    close(m_iUdp);
  }
  uint16_t TcpPort() const { return m_uTcpPort; }
  uint16_t UdpPort() const { return m_uUdpPort; }
  uint64_t TcpBytes() const { return m_ullTcpBytes.load(); }
  uint64_t Datagrams() const { return m_ullDatagrams.load(); }
  bool Recording() const { return m_bRecording.load(); }

 private:
  // Serves a single connection, first as RTSP text when m_bRtsp is set, then as a plain byte
  // count.
  void ServeTcp() {
    int iFd = accept(m_iListen, nullptr, nullptr);
    if (iFd < 0) return;
    timeval stWait = {0, 200 * 1000};
    setsockopt(iFd, SOL_SOCKET, SO_RCVTIMEO, &stWait, sizeof(stWait));
    std::vector<char> vBuf(1 << 18);
    std::string strText;
    // With no RTSP to answer, the first byte received already counts as payload.
    bool bStreaming = !m_bRtsp;
    while (!m_bStop.load()) {
      ssize_t n = recv(iFd, vBuf.data(), vBuf.size(), 0);
      if (n == 0) break;
      // A timeout lands here and leads back to the check of m_bStop.
      if (n < 0) continue;
      if (bStreaming) {
        m_ullTcpBytes += static_cast<uint64_t>(n);
        continue;
      }
      strText.append(vBuf.data(), static_cast<size_t>(n));
      bStreaming = AnswerRequests(iFd, &strText);
    }
    close(iFd);
  }
  // Answers every whole request; true once RECORD is answered (what follows is media).
  bool AnswerRequests(int iFd, std::string* pstrText) {
    size_t uEnd;
    while ((uEnd = pstrText->find("\r\n\r\n")) != std::string::npos) {
      std::string strHead = pstrText->substr(0, uEnd);
      // A request without Content-Length gives "", which atoi turns into 0, so it has no body.
      size_t uBody = static_cast<size_t>(atoi(HeaderValue(strHead, "Content-Length:").c_str()));
      // The body, such as the SDP of ANNOUNCE, can arrive in a later read. The text is kept whole
      // until then and parsed again from the start.
      if (pstrText->size() < uEnd + 4 + uBody) return false;
      pstrText->erase(0, uEnd + 4 + uBody);
      std::string strMethod = strHead.substr(0, strHead.find(' '));
      std::string strAnswer = "RTSP/1.0 200 OK\r\nCSeq: " + HeaderValue(strHead, "CSeq:") + "\r\nSession: 1\r\n";
      if (strMethod == "SETUP") {
        std::string strTransport = HeaderValue(strHead, "Transport:");
        // Echoes the client's transport and adds the sink's UDP port: with port 40000 it appends
        // ";server_port=40000-40001". An interleaved request has no client_port and is echoed
        // unchanged.
        if (strTransport.find("client_port") != std::string::npos) {
          strTransport += ";server_port=" + std::to_string(m_uUdpPort) + "-" + std::to_string(m_uUdpPort + 1);
        }
        strAnswer += "Transport: " + strTransport + "\r\n";
      }
      strAnswer += "\r\n";
      if (send(iFd, strAnswer.data(), strAnswer.size(), MSG_NOSIGNAL) < 0) return false;
      if (strMethod == "RECORD") {
        // Media can share a read with RECORD. Whatever is left after erasing the request is
        // counted here, since ServeTcp counts just the later reads.
        m_ullTcpBytes += pstrText->size();
        m_bRecording.store(true);
        return true;
      }
    }
    return false;
  }
  void ServeUdp() {
    std::vector<char> vBuf(65536);
    while (!m_bStop.load()) {
      if (recv(m_iUdp, vBuf.data(), vBuf.size(), 0) > 0) ++m_ullDatagrams;
    }
  }

  bool m_bRtsp;
  int m_iListen = -1;
  int m_iUdp = -1;
  uint16_t m_uTcpPort = 0;
  uint16_t m_uUdpPort = 0;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bRecording{false};
  std::atomic<uint64_t> m_ullTcpBytes{0};
  std::atomic<uint64_t> m_ullDatagrams{0};
  std::thread m_tcp;
  std::thread m_udp;
};

struct Figures {
  double dSentPerSec = 0;
  double dCountedPerSec = 0;
  double dCpuNsPerPacket = 0;
  uint64_t ullCapRefusals = 0;
};

// Builds one framed packet: '$', channel 0 and the big-endian length, where 1400 is 0x0578 and
// gives 05 78. The RTP part starts at offset 4 with version 2 and payload type 96, matching the
// SDP in PushRound. UDP senders skip the first 4 bytes.
std::vector<uint8_t> Packet() {
  std::vector<uint8_t> v(kFrameSize, 0x5A);
  v[0] = 0x24;
  v[1] = 0;
  v[2] = static_cast<uint8_t>(kPacketSize >> 8);
  v[3] = static_cast<uint8_t>(kPacketSize & 0xFF);
  v[4] = 0x80;
  v[5] = 96;
  return v;
}

// Runs fnSendOne for the run time; it returns 0 for a packet sent, the cap
// refusal for one to retry, anything else to stop.
template <typename SendOne, typename Counted>
Figures Measure(SendOne fnSendOne, Counted fnCounted) {
  Figures st;
  uint64_t ullSent = 0;
  uint64_t ullCountedBefore = fnCounted();
  double dCpuStart = CpuSeconds();
  auto tStart = SteadyClock::now();
  auto tEnd = tStart + kRunTime;
  while (SteadyClock::now() < tEnd) {
    // Reads the clock once per 64 attempts to keep its cost out of the per-packet figure; a run
    // can therefore overshoot by up to 63 attempts.
    for (int i = 0; i < 64; ++i) {
      int32_t iRet = fnSendOne();
      if (iRet == 0) {
        ++ullSent;
      } else if (iRet == kCapRefusal) {
        ++st.ullCapRefusals;
        std::this_thread::yield();
      } else {
        // The break leaves just the inner loop; moving tEnd to the present ends the outer one.
        tEnd = SteadyClock::now();
        break;
      }
    }
  }
  // Taken before the pause, so the 200 ms don't dilute the rates. The CPU time and sink count are
  // read after it and include the late arrivals.
  double dSeconds = std::chrono::duration<double>(SteadyClock::now() - tStart).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the sink catch up
  double dCpu = CpuSeconds() - dCpuStart;
  st.dSentPerSec = static_cast<double>(ullSent) / dSeconds;
  st.dCountedPerSec = static_cast<double>(fnCounted() - ullCountedBefore) / dSeconds;
  // For example, 1.5 s of CPU over 1,000,000 packets is 1500 ns each. With nothing sent, the
  // result is 0 instead of a division by zero.
  st.dCpuNsPerPacket = ullSent ? dCpu * 1e9 / static_cast<double>(ullSent) : 0;
  return st;
}

Figures BareRound(bool bUdp) {
  Sink sink(false);
  std::vector<uint8_t> vFrame = Packet();
  int iFd = socket(AF_INET, bUdp ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_in stTo = Loopback(bUdp ? sink.UdpPort() : sink.TcpPort());
  // For UDP, connect merely fixes the peer, so the same send call works for both socket types.
  if (connect(iFd, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo)) != 0) return Figures();
  const uint8_t* pData = bUdp ? vFrame.data() + 4 : vFrame.data();
  const size_t uLen = bUdp ? kPacketSize : kFrameSize;
  // A short send counts as a failure, because the rest of the frame would be missing from the
  // stream.
  Figures st = Measure([&] { return send(iFd, pData, uLen, MSG_NOSIGNAL) == static_cast<ssize_t>(uLen) ? 0 : -1; },
                       [&] { return bUdp ? sink.Datagrams() : sink.TcpBytes() / kFrameSize; });
  close(iFd);
  return st;
}

Figures PushRound(bool bUdp) {
  // Declared first and so destroyed last, after the handle has been closed and destroyed below.
  Sink sink(true);
  std::string strUrl = "rtsp://127.0.0.1:" + std::to_string(sink.TcpPort()) + "/bench";
  int32_t iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_RTSP);
  std::string strSdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
  VQC_STREAM_INFO stInfo = {};
  stInfo.iProtocol = VQC_PROTOCOL_RTSP;
  stInfo.StreamType = 1;
  stInfo.uSrcInfoLen = static_cast<uint32_t>(strSdp.size());
  // Points into strSdp, which lives until the end of the function and so outlasts the handle.
  stInfo.pSrcInfo = &strSdp[0];
  VQC_SetStreamInfo(iId, &stInfo);
  VQC_SetTransmitMode(iId, bUdp ? VQC_TRANSMIT_UDP : VQC_TRANSMIT_TCP, 0);
  Figures st;
  int32_t iOpen = VQC_Open(iId, [](int32_t, uint32_t, uint8_t*, uint32_t, void*) {}, &sink);
  if (iOpen == 0) {
    std::vector<uint8_t> vFrame = Packet();
    st = Measure([&] { return VQC_InputData(iId, VQC_DATA_VIDEO, vFrame.data() + 4, kPacketSize); },
                 [&] { return bUdp ? sink.Datagrams() : sink.TcpBytes() / kFrameSize; });
  } else {
    fprintf(stderr, "push open failed: 0x%08x\n", static_cast<uint32_t>(iOpen));
  }
  VQC_Close(iId);
  VQC_Destroy(iId);
  return st;
}

// Takes the median of each field on its own, so the result can mix rounds. Five values give index
// 2, the third smallest; v must not be empty. Cap refusals are summed over the rounds instead.
Figures MedianOf(std::vector<Figures> v) {
  auto fnMedian = [&](double Figures::*pField) {
    std::vector<double> vValues;
    for (const Figures& f : v) vValues.push_back(f.*pField);
    std::sort(vValues.begin(), vValues.end());
    return vValues[vValues.size() / 2];
  };
  Figures st;
  st.dSentPerSec = fnMedian(&Figures::dSentPerSec);
  st.dCountedPerSec = fnMedian(&Figures::dCountedPerSec);
  st.dCpuNsPerPacket = fnMedian(&Figures::dCpuNsPerPacket);
  for (const Figures& f : v) st.ullCapRefusals += f.ullCapRefusals;
  return st;
}

void Report(const char* pszWhat, const Figures& bare, const Figures& push) {
  // A bare rate of 400,000 and a push rate of 300,000 print as 75.0%; a failed bare run prints 0.
  double dRatio = bare.dSentPerSec > 0 ? push.dSentPerSec / bare.dSentPerSec : 0;
  printf("%-4s bare %9.0f pkt/s (sink %9.0f) %6.0f ns CPU/pkt | push %9.0f pkt/s (sink %9.0f) %6.0f ns CPU/pkt, "
         "%llu cap refusals | rate %5.1f%% of bare\n",
         pszWhat, bare.dSentPerSec, bare.dCountedPerSec, bare.dCpuNsPerPacket, push.dSentPerSec, push.dCountedPerSec,
         push.dCpuNsPerPacket, static_cast<unsigned long long>(push.ullCapRefusals), dRatio * 100);
}

}  // namespace

int main() {
  // An empty callback, installed before the first handle exists, takes the library's log lines.
  VQC_SetLogCallBack([](int32_t, const char*, const char*, va_list, void*) {}, nullptr);
  printf("runs of %lld ms; %u-byte RTP packets on loopback; median of %d rounds\n",
         static_cast<long long>(kRunTime.count()), kPacketSize, kRounds);
  for (bool bUdp : {false, true}) {
    std::vector<Figures> vBare, vPush;
    // Bare and push rounds alternate, so a drift in machine load falls on both sides.
    for (int i = 0; i < kRounds; ++i) {
      vBare.push_back(BareRound(bUdp));
      vPush.push_back(PushRound(bUdp));
    }
    Report(bUdp ? "udp" : "tcp", MedianOf(vBare), MedianOf(vPush));
  }
  return 0;
}
