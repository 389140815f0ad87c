// RTP reception of one media subsession against a bare recvfrom loop, on
// loopback: senders push 1400-byte RTP datagrams as fast as they can; the
// figures are the packets delivered per second and the receive side's CPU
// time per packet (process CPU less the senders' own). The subsession runs
// the whole path: completion queue, registry rule, peer check, hand-off to
// the data callback and the next posted receive. Every sender and receiver
// is pinned as in asyncio_bench, so both loops run under the same placement;
// each figure is the median of its rounds.
//
// The same path with SRTP: senders protect each datagram (a reference
// AES_CM_128_HMAC_SHA1_80 sender over OpenSSL, its CPU not counted) for an
// RTP/SAVP subsession, which verifies and decrypts it before the hand-off;
// beside it, libsrtp2's bare srtp_unprotect loop on such packets, the
// least the SRTP step can cost.
//
// Then 200 subsessions are opened at once (100 streams of video and audio,
// receiver reports on, receives posted) and the heap and resident memory per
// subsession are reported, besides its receive buffers (RTP slots and RTCP,
// 100 KiB each, mostly never touched).
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <srtp2/srtp.h>

#include "bench/bench_cpu.h"
#include "core/INetStream.h"
#include "core/VQCObject.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "net/Manage.h"
#include "net/TearDownGuard.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/IRtspRequestOwner.h"
#include "tests/unit/srtp_reference_protector.h"
#include "vqc.h"
#include "zrt.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::milliseconds(1000);
constexpr int kRounds = 5;
constexpr uint32_t kDatagramSize = 1400;
constexpr int kSenders = 4;
constexpr uint32_t kOpenSubsessions = 200;
// The receive buffer the port pool gives its sockets; the bare loop gets the same.
constexpr uint32_t kSocketBuffer = 0x80000;

const char* const kSdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
const char* const kTwoSectionSdp =
    "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\nm=audio 0 RTP/AVP 8\r\n";

int64_t CpuNs(clockid_t eClock) {
  timespec stNow;
  clock_gettime(eClock, &stNow);
  return static_cast<int64_t>(stNow.tv_sec) * 1000000000 + stNow.tv_nsec;
}

struct Figures {
  double dPacketsPerSec = 0;
  double dCpuNsPerPacket = 0;
};

// Counts deliveries for kRunTime from the first one.
struct Counter {
  uint64_t ullPackets = 0;
  SteadyClock::time_point tFirst;
  SteadyClock::time_point tLast;
  SteadyClock::time_point tDeadline;
  std::mutex mutex;
  std::condition_variable cond;
  bool bDone = false;

  // False once the run is over.
  bool Add() {
    SteadyClock::time_point tNow = SteadyClock::now();
    if (ullPackets == 0) {
      tFirst = tNow;
      tDeadline = tNow + kRunTime;
    }
    if (tNow >= tDeadline) {
      std::lock_guard<std::mutex> lock(mutex);
      bDone = true;
      cond.notify_all();
      return false;
    }
    ++ullPackets;
    tLast = tNow;
    return true;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait_for(lock, kRunTime * 10, [&] { return bDone; });
  }
  double Rate() const {
    double dSec = std::chrono::duration<double>(tLast - tFirst).count();
    return dSec > 0 ? static_cast<double>(ullPackets) / dSec : 0;
  }
};

std::vector<uint8_t> RtpDatagram() {
  std::vector<uint8_t> v(kDatagramSize, 'r');
  v[0] = 0x80;
  v[1] = 96;
  return v;
}

// Fills in the datagram with the given sequence index (counted over all senders).
using PacketMaker = std::function<void(uint64_t ullIndex, std::vector<uint8_t>* pPacket)>;

void PlainPacket(uint64_t ullIndex, std::vector<uint8_t>* pPacket) {
  (*pPacket)[2] = static_cast<uint8_t>(ullIndex >> 8);
  (*pPacket)[3] = static_cast<uint8_t>(ullIndex);
}

// Senders on 127.0.0.1 aimed at a port, until destroyed; they sum their own CPU time.
class Senders {
 public:
  explicit Senders(uint16_t uPort, PacketMaker fnMake = &PlainPacket) {
    sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(uPort);
    inet_pton(AF_INET, "127.0.0.1", &stTo.sin_addr);
    for (int i = 0; i < kSenders; ++i) {
      m_vThreads.emplace_back([this, stTo, i, fnMake] {
        PinCurrentThread(SenderCpu(i));
        int iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::vector<uint8_t> vPacket = RtpDatagram();
        int64_t llStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        while (!m_bStop.load(std::memory_order_relaxed)) {
          fnMake(m_ullNextIndex++, &vPacket);
          sendto(iFd, vPacket.data(), vPacket.size(), 0, reinterpret_cast<const sockaddr*>(&stTo), sizeof(stTo));
        }
        m_llCpuNs += CpuNs(CLOCK_THREAD_CPUTIME_ID) - llStart;
        close(iFd);
      });
    }
  }
  // Stops and joins the senders: their CPU time in nanoseconds.
  int64_t Stop() {
    m_bStop = true;
    for (std::thread& t : m_vThreads) t.join();
    m_vThreads.clear();
    return m_llCpuNs.load();
  }
  ~Senders() { Stop(); }

 private:
  std::atomic<bool> m_bStop{false};
  std::atomic<int64_t> m_llCpuNs{0};
  std::atomic<uint64_t> m_ullNextIndex{0};
  std::vector<std::thread> m_vThreads;
};

// Runs the receiver between the senders' start and stop; the receive side's CPU per packet.
template <typename Receive>
Figures Measure(uint16_t uPort, Counter* pCounter, Receive fnReceive, PacketMaker fnMake = &PlainPacket) {
  int64_t llProcessStart = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
  int64_t llSenderNs;
  {
    Senders senders(uPort, fnMake);
    fnReceive();
    llSenderNs = senders.Stop();
  }
  int64_t llReceiveNs = CpuNs(CLOCK_PROCESS_CPUTIME_ID) - llProcessStart - llSenderNs;
  Figures stFigures;
  stFigures.dPacketsPerSec = pCounter->Rate();
  stFigures.dCpuNsPerPacket =
      pCounter->ullPackets ? static_cast<double>(llReceiveNs) / static_cast<double>(pCounter->ullPackets) : 0;
  return stFigures;
}

Figures RunBare() {
  int iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ZRT_SetBuffSize(iFd, kSocketBuffer, kSocketBuffer);
  ZRT_SetTimeOut(iFd, 0, 1000);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &stAddr.sin_addr);
  bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr));
  socklen_t uAddrLen = sizeof(stAddr);
  getsockname(iFd, reinterpret_cast<sockaddr*>(&stAddr), &uAddrLen);
  Counter counter;
  Figures stFigures = Measure(ntohs(stAddr.sin_port), &counter, [&] {
    std::thread receiver([&] {
      PinCurrentThread(ReceiverCpu());
      std::vector<uint8_t> vBuf(CMediaSubsession::kPacketBufferSize);
      for (;;) {
        sockaddr_storage stFrom;
        socklen_t uFromLen = sizeof(stFrom);
        ssize_t n = recvfrom(iFd, vBuf.data(), vBuf.size(), 0, reinterpret_cast<sockaddr*>(&stFrom), &uFromLen);
        if (n <= 0 || !counter.Add()) break;
      }
    });
    receiver.join();
  });
  close(iFd);
  return stFigures;
}

// ---- the subsession's side: a handle with a module that does nothing, a client's registry id ----

class IdleModule : public INetStream {
 public:
  int32_t Open(int64_t) override { return 0; }
  int32_t Close() override { return 0; }
};

INetStream* MakeIdleModule(VQStream*, int32_t) { return new IdleModule(); }

void QuietLog(int32_t, const char*, const char*, va_list, void*) {}

class BenchOwner : public IRtspRequestOwner {
 public:
  BenchOwner() { Manage::Object()->Register(&m_nManageId, &m_uGeneration); }
  int32_t DoSignal(const char*, RtspAnswerResult, Authentic*, bool) override { return 0; }
  int32_t SignalOpenResult(uint32_t) override { return 0; }
  void SetMediaInfo(char*, uint16_t, uint8_t) override {}
  uint32_t GetState() const override { return kStateRunning; }
  int32_t GetManageId() const override { return m_nManageId; }
  uint32_t GetManageGeneration() const override { return m_uGeneration; }

 private:
  int32_t m_nManageId = -1;
  uint32_t m_uGeneration = 0;
};

// One stream's session: its subsessions receive from 127.0.0.1 once started.
class BenchSession {
 public:
  BenchSession(VQStream* pStream, const char* pszSdp, SubsessionDataCallback pfnData, void* pUser) {
    m_pSession = CMediaSession::CreateNew(pszSdp, pStream, &m_owner);
    for (uint32_t i = 0; m_pSession && i < m_pSession->GetSubsessionCount(); ++i) {
      CMediaSubsession* pSub = Subsession(i);
      pSub->SetDataCallback(pfnData, pUser);
      if (pSub->InitSocket(0, 0, false) != 0 || pSub->InitServAddr("127.0.0.1", 9) != 0) m_bReady = false;
    }
    m_bReady = m_bReady && m_pSession;
  }
  ~BenchSession() {
    if (!m_pSession) return;
    m_pSession->SetClosing();
    TearDownGuard guard(m_owner.GetManageId(), m_owner.GetManageGeneration());
    CMediaSession::Destroy(m_pSession);
  }
  void Start() {
    for (uint32_t i = 0; m_pSession && i < m_pSession->GetSubsessionCount(); ++i) Subsession(i)->StartRecv();
  }
  CMediaSubsession* Subsession(uint32_t i) { return static_cast<CMediaSubsession*>(m_pSession->GetSubsession(i)); }
  bool IsReady() const { return m_bReady; }

 private:
  BenchOwner m_owner;
  CMediaSession* m_pSession = nullptr;
  bool m_bReady = true;
};

int32_t CreateHandle() {
  VelqonMgr::SetModuleFactoryForTest(&MakeIdleModule);
  VQC_SetLogCallBack(&QuietLog, nullptr);
  return VQC_Create("rtsp://127.0.0.1:8554/bench", VQC_PROTOCOL_RTSP);
}

VQStream* StreamOf(int32_t iId) { return VelqonMgr::GetInstance()->GetObject(iId)->GetStream(); }

void OnPacket(uint32_t, uint8_t*, uint32_t, void* pUser) {
  static thread_local bool t_bPinned = false;
  if (!t_bPinned) {
    PinCurrentThread(ReceiverCpu());
    t_bPinned = true;
  }
  static_cast<Counter*>(pUser)->Add();
}

// hQueue null: the stream's own (the shared queue).
Figures RunSubsession(ZRT_HANDLE hQueue, const char* pszSdp = kSdp, PacketMaker fnMake = &PlainPacket) {
  int32_t iId = CreateHandle();
  if (iId < 0) return {};
  VQStream* pStream = StreamOf(iId);
  if (hQueue) pStream->SetCompletionQueue(hQueue);
  Counter counter;
  Figures stFigures;
  {
    BenchSession session(pStream, pszSdp, &OnPacket, &counter);
    if (session.IsReady()) {
      stFigures = Measure(
          session.Subsession(0)->GetClientPort(), &counter,
          [&] {
            session.Start();
            counter.Wait();
          },
          fnMake);
    }
  }
  VQC_Destroy(iId);
  return stFigures;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Figures MedianOf(const std::vector<Figures>& vRuns) {
  std::vector<double> vRates, vCpu;
  for (const Figures& f : vRuns) {
    vRates.push_back(f.dPacketsPerSec);
    vCpu.push_back(f.dCpuNsPerPacket);
  }
  return {Median(vRates), Median(vCpu)};
}

void Report(const char* pszWhat, const Figures& bare, const Figures& sub) {
  double dRatio = bare.dPacketsPerSec > 0 ? sub.dPacketsPerSec / bare.dPacketsPerSec : 0;
  printf("%-20s bare %9.0f pkt/s %6.0f ns CPU/pkt | subsession %9.0f pkt/s %6.0f ns CPU/pkt | rate %5.1f%% of bare\n",
         pszWhat, bare.dPacketsPerSec, bare.dCpuNsPerPacket, sub.dPacketsPerSec, sub.dCpuNsPerPacket, dRatio * 100);
}

// ---- SRTP ----

// Base64 of the 30 bytes 0x00..0x1d.
const char* const kSrtpSdp =
    "v=0\r\nm=video 0 RTP/SAVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd\r\n";
constexpr uint32_t kSrtpPackets = 20000;

srtptest::Bytes SrtpMasterKey() {
  srtptest::Bytes v(30);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// A 1400-byte SRTP datagram (tag included) of the given index.
void SrtpPacket(const srtptest::ReferenceProtector& stSender, uint64_t ullIndex, std::vector<uint8_t>* pPacket) {
  srtptest::Bytes vPlain(kDatagramSize - srtptest::ReferenceProtector::kTagLength, 'r');
  vPlain[0] = 0x80;
  vPlain[1] = 96;
  PlainPacket(ullIndex, &vPlain);
  *pPacket = stSender.Protect(vPlain, static_cast<uint32_t>(ullIndex >> 16));
}

Figures RunSrtpSubsession() {
  srtptest::ReferenceProtector stSender(SrtpMasterKey());
  return RunSubsession(nullptr, kSrtpSdp, [&stSender](uint64_t ullIndex, std::vector<uint8_t>* pPacket) {
    SrtpPacket(stSender, ullIndex, pPacket);
  });
}

// CPU per packet of srtp_unprotect alone, on a copy of each packet as the
// receive buffer would hold it.
double RunBareUnprotect(const std::vector<std::vector<uint8_t>>& vPackets) {
  srtp_init();
  srtptest::Bytes vKey = SrtpMasterKey();
  srtp_policy_t stPolicy;
  memset(&stPolicy, 0, sizeof(stPolicy));
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&stPolicy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&stPolicy.rtcp);
  stPolicy.ssrc.type = ssrc_any_inbound;
  stPolicy.key = vKey.data();
  stPolicy.window_size = 128;
  srtp_t pSession = nullptr;
  if (srtp_create(&pSession, &stPolicy) != srtp_err_status_ok) return 0;
  std::vector<uint8_t> vBuf(CMediaSubsession::kPacketBufferSize);
  uint64_t ullPassed = 0;
  int64_t llStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
  for (const std::vector<uint8_t>& vPacket : vPackets) {
    memcpy(vBuf.data(), vPacket.data(), vPacket.size());
    int iLen = static_cast<int>(vPacket.size());
    ullPassed += srtp_unprotect(pSession, vBuf.data(), &iLen) == srtp_err_status_ok ? 1 : 0;
  }
  int64_t llNs = CpuNs(CLOCK_THREAD_CPUTIME_ID) - llStart;
  srtp_dealloc(pSession);
  return ullPassed == vPackets.size() ? static_cast<double>(llNs) / static_cast<double>(ullPassed) : 0;
}

// What the SRTP path costs beyond the plain one, in srtp_unprotect loops.
double SrtpCost(const Figures& plain, const Figures& srtp, double dUnprotectNs) {
  return dUnprotectNs > 0 ? (srtp.dCpuNsPerPacket - plain.dCpuNsPerPacket) / dUnprotectNs : 0;
}

// dCost: the median of the rounds' costs (each round measures all three side by side).
void ReportSrtp(const Figures& plain, const Figures& srtp, double dUnprotectNs, double dCost) {
  printf("SRTP subsession     %9.0f pkt/s %6.0f ns CPU/pkt | plain RTP %6.0f ns | bare srtp_unprotect %6.0f ns | "
         "SRTP cost %.2f x srtp_unprotect (goal <= 1.30: %s)\n",
         srtp.dPacketsPerSec, srtp.dCpuNsPerPacket, plain.dCpuNsPerPacket, dUnprotectNs, dCost,
         dCost <= 1.3 ? "met" : "missed");
}

// ---- memory of open subsessions ----

struct MemorySample {
  size_t uHeapBytes;
  size_t uResidentBytes;
};

MemorySample SampleMemory() {
  struct mallinfo2 stInfo = mallinfo2();
  size_t uPages = 0, uResident = 0;
  FILE* pFile = fopen("/proc/self/statm", "r");
  if (pFile) {
    if (fscanf(pFile, "%zu %zu", &uPages, &uResident) != 2) uResident = 0;
    fclose(pFile);
  }
  return {stInfo.uordblks + stInfo.hblkhd, uResident * static_cast<size_t>(sysconf(_SC_PAGESIZE))};
}

void ReportOpenSubsessions() {
  int32_t iId = CreateHandle();
  if (iId < 0) return;
  VQStream* pStream = StreamOf(iId);
  VQC_STREAM_INFO stInfo = {};
  stInfo.iProtocol = VQC_PROTOCOL_RTSP;
  stInfo.bSendRtcp = 1;
  stInfo.RRGap = 5000;
  VQC_SetStreamInfo(iId, &stInfo);
  Counter counter;
  MemorySample stBefore = SampleMemory();
  std::vector<std::unique_ptr<BenchSession>> vSessions;
  bool bReady = true;
  for (uint32_t i = 0; i < kOpenSubsessions / 2; ++i) {
    vSessions.emplace_back(new BenchSession(pStream, kTwoSectionSdp, &OnPacket, &counter));
    vSessions.back()->Start();
    bReady = bReady && vSessions.back()->IsReady();
  }
  MemorySample stAfter = SampleMemory();
  double dHeap = static_cast<double>(stAfter.uHeapBytes - stBefore.uHeapBytes) / kOpenSubsessions;
  double dResident = static_cast<double>(stAfter.uResidentBytes - stBefore.uResidentBytes) / kOpenSubsessions;
  double dBuffers = (CMediaSubsession::kRtpReceiveSlots + 1.0) * CMediaSubsession::kPacketBufferSize;
  printf("%u subsessions open%s: heap %.1f KiB each, %.1f KiB besides the receive buffers; "
         "resident %.1f KiB each\n",
         kOpenSubsessions, bReady ? "" : " (some failed)", dHeap / 1024, (dHeap - dBuffers) / 1024, dResident / 1024);
  vSessions.clear();
  VQC_Destroy(iId);
}

}  // namespace

int main() {
  ZRT_Init();
  ZRT_HANDLE hSingle = ZRT_AsyncIO_CreateQueueEx_New(1);
  if (!hSingle) {
    fprintf(stderr, "cannot create a completion queue\n");
    return 1;
  }
  printf("runs of %lld ms; %u-byte RTP datagrams from %d senders on loopback; median of %d rounds\n",
         static_cast<long long>(kRunTime.count()), kDatagramSize, kSenders, kRounds);
  std::vector<std::vector<uint8_t>> vSrtpPackets(kSrtpPackets);
  srtptest::ReferenceProtector stSrtpSender(SrtpMasterKey());
  for (uint32_t i = 0; i < kSrtpPackets; ++i) SrtpPacket(stSrtpSender, i, &vSrtpPackets[i]);
  std::vector<Figures> vBare, vShared, vSingle, vSrtp;
  std::vector<double> vUnprotect, vSrtpCost;
  for (int i = 0; i < kRounds; ++i) {
    vBare.push_back(RunBare());
    vShared.push_back(RunSubsession(nullptr));
    vSingle.push_back(RunSubsession(hSingle));
    vSrtp.push_back(RunSrtpSubsession());
    vUnprotect.push_back(RunBareUnprotect(vSrtpPackets));
    vSrtpCost.push_back(SrtpCost(vShared.back(), vSrtp.back(), vUnprotect.back()));
  }
  Figures stBare = MedianOf(vBare);
  Report("shared queue", stBare, MedianOf(vShared));
  Report("one-worker queue", stBare, MedianOf(vSingle));
  ReportSrtp(MedianOf(vShared), MedianOf(vSrtp), Median(vUnprotect), Median(vSrtpCost));
  ReportOpenSubsessions();
  ZRT_AsyncIO_DestroyQueueEx(hSingle);
  return 0;
}
