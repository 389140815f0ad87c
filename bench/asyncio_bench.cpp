// Receive rate through completion queues against bare blocking loops, on
// loopback: UDP datagrams of 1400 bytes (posted receive-from against a
// recvfrom loop) and TCP bulk data (posted 32 KiB receives against a recv
// loop). Senders keep the receiver saturated; each run lasts kRunTime. Runs of
// the modes alternate and each figure is the median of its rounds. Loopback
// rates depend much on where the scheduler puts sender and receiver, so every
// sender and receiver is pinned to a fixed CPU (a worker pins itself in its
// first callback): both loops then run under the same placement.
#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "zrt.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Measured from the first receive, not from the start of the senders, so socket setup and thread
// start do not count.
constexpr auto kRunTime = std::chrono::milliseconds(800);
constexpr int kUdpRounds = 3;
// With three modes a round, TCP makes 7 * 3 = 21 runs and UDP 3 * 3 = 9, so about 24 s of
// receiving in total.
constexpr int kTcpRounds = 7;
constexpr uint32_t kDatagramSize = 1400;
constexpr uint32_t kStreamRecvSize = 32 * 1024;
constexpr uint32_t kStreamSendSize = 64 * 1024;
constexpr int kUdpSenders = 4;

struct Figures {
  double dPacketsPerSec = 0;
  double dBytesPerSec = 0;
};

// Tally of one run. It takes no lock: the bare loops call Add from one thread, and the posted path
// has one receive outstanding, so its calls follow one another.
struct Counter {
  uint64_t ullPackets = 0;
  uint64_t ullBytes = 0;
  SteadyClock::time_point tFirst;
  SteadyClock::time_point tLast;
  SteadyClock::time_point tDeadline;

  // Counts one receive; false once the run is over.
  bool Add(uint32_t uBytes) {
    SteadyClock::time_point tNow = SteadyClock::now();
    // The first receive starts the clock and sets the deadline. The receive that finds the
    // deadline passed is still counted, and tLast moves with it, so count and duration stay
    // consistent.
    if (ullPackets == 0) {
      tFirst = tNow;
      tDeadline = tNow + kRunTime;
    }
    ++ullPackets;
    ullBytes += uBytes;
    tLast = tNow;
    return tNow < tDeadline;
  }
  Figures Result() const {
    // The span ends at the last receive, so a final wait that brought no data does not lower the
    // rate. No receive, or just one, gives a zero span and zero figures.
    double dSec = std::chrono::duration<double>(tLast - tFirst).count();
    if (dSec <= 0) return {};
    return {static_cast<double>(ullPackets) / dSec, static_cast<double>(ullBytes) / dSec};
  }
};

ZRT_SockAddr BindLoopback(int s) {
  ZRT_SockAddr stAddr;
  ZRT_MakeAddrByString(ZRT_AF_INET, "127.0.0.1", 0, &stAddr);
  ZRT_Bind(s, &stAddr);
  // Binding to port 0 lets the system pick a free port; reading the address back gives the senders
  // their real target.
  ZRT_GetAddrBySockFd(s, &stAddr, nullptr);
  return stAddr;
}

void SetRecvTimeout(int s) { ZRT_SetTimeOut(s, 0, 1000); }

// Threads that send until stopped; fnSend gets the thread's index.
class Senders {
 public:
  template <typename Fn>
  Senders(int nThreads, Fn fnSend) {
    // Each thread copies fnSend but uses m_bStop through this. Whatever fnSend captures by
    // reference must outlive this object.
    for (int i = 0; i < nThreads; ++i) {
      m_vecThreads.emplace_back([this, fnSend, i] {
        PinCurrentThread(SenderCpu(i));
        while (!m_bStop.load(std::memory_order_relaxed)) fnSend(i);
      });
    }
  }
  ~Senders() {
    // A thread sees the flag only between two sends, so the join waits for the send in progress.
    m_bStop = true;
    for (std::thread& t : m_vecThreads) t.join();
  }

 private:
  std::atomic<bool> m_bStop{false};
  std::vector<std::thread> m_vecThreads;
};

// Posted receives, one outstanding, re-posted from the completion until the run ends.
struct AsyncReceiver {
  int iSock = -1;
  bool bFrom = false;
  uint32_t uLen = 0;
  std::vector<char> vecBuf;
  // A member rather than a local of Post, because the receive completes after Post has returned.
  ZRT_SockAddr stFrom;
  Counter counter;
  std::mutex mutex;
  std::condition_variable cond;
  bool bDone = false;

  static void OnComplete(uint32_t uError, uint32_t uBytes, void* pContext) {
    // Kept per thread, since a queue with several workers may complete the receives on different
    // ones.
    static thread_local bool t_bPinned = false;
    if (!t_bPinned) {
      PinCurrentThread(ReceiverCpu());
      t_bPinned = true;
    }
    AsyncReceiver* pSelf = static_cast<AsyncReceiver*>(pContext);
    // The order matters: a failed or empty receive is not counted, and Post comes last. Once it
    // succeeds, the next completion may already be running on another worker, so this call must
    // leave without touching pSelf again.
    if (uError == 0 && uBytes > 0 && pSelf->counter.Add(uBytes) && pSelf->Post() == ZRT_OK) return;
    std::lock_guard<std::mutex> lock(pSelf->mutex);
    pSelf->bDone = true;
    // Notified with the lock held: Run cannot return, and its caller cannot destroy the receiver,
    // before this call is finished with cond.
    pSelf->cond.notify_all();
  }
  int Post() {
    return bFrom ? ZRT_AsyncIO_RecvFromEx(iSock, vecBuf.data(), uLen, this, &stFrom, OnComplete)
                 : ZRT_AsyncIO_RecvEx(iSock, vecBuf.data(), uLen, this, OnComplete);
  }
  Figures Run(ZRT_HANDLE hQueue) {
    // Sized before the first post; the buffer must not move while a receive is outstanding.
    vecBuf.resize(uLen);
    ZRT_AsyncIO_BindIOHandleToQueueEx(iSock, hQueue);
    if (Post() != ZRT_OK) return {};
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a run that ended before this wait began. Seeing bDone under the
    // mutex puts the later read of counter after the last Add.
    cond.wait(lock, [&] { return bDone; });
    lock.unlock();
    ZRT_AsyncIO_UnBindIOHandleEx(iSock, hQueue);
    return counter.Result();
  }
};

Figures RunUdpBare(int iReceiver) {
  // The pin stays on the calling thread after the run. Threads it starts later inherit it until
  // they pin themselves.
  PinCurrentThread(ReceiverCpu());
  std::vector<char> vecBuf(kDatagramSize);
  Counter counter;
  for (;;) {
    sockaddr_storage stFrom;
    socklen_t uFromLen = sizeof(stFrom);
    ssize_t n = recvfrom(iReceiver, vecBuf.data(), vecBuf.size(), 0, reinterpret_cast<sockaddr*>(&stFrom), &uFromLen);
    if (n <= 0 || !counter.Add(static_cast<uint32_t>(n))) break;
  }
  return counter.Result();
}

Figures RunTcpBare(int iReceiver) {
  PinCurrentThread(ReceiverCpu());
  std::vector<char> vecBuf(kStreamRecvSize);
  Counter counter;
  for (;;) {
    ssize_t n = recv(iReceiver, vecBuf.data(), vecBuf.size(), 0);
    // A receive may return less than the buffer holds. Each one counts as a packet, so the TCP
    // pkt/s figure means receives per second.
    if (n <= 0 || !counter.Add(static_cast<uint32_t>(n))) break;
  }
  return counter.Result();
}

// One UDP measurement on a fresh receiver; hQueue null means the bare loop.
Figures MeasureUdp(ZRT_HANDLE hQueue) {
  int iReceiver = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_DGRAM, 17);
  ZRT_SetBuffSize(iReceiver, 0, 4 << 20);
  SetRecvTimeout(iReceiver);
  ZRT_SockAddr stTarget = BindLoopback(iReceiver);
  std::vector<int> vecSenders;
  for (int i = 0; i < kUdpSenders; ++i) vecSenders.push_back(ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_DGRAM, 17));
  Figures figures;
  {
    // Declared before senders and so destroyed after it, when the threads that read it have been
    // joined.
    std::vector<char> vecPayload(kDatagramSize, 'r');
    // Runs in four threads at once: each has its own socket, while payload and target are only
    // read.
    Senders senders(kUdpSenders, [&](int i) {
      sendto(vecSenders[i], vecPayload.data(), vecPayload.size(), 0, reinterpret_cast<sockaddr*>(&stTarget),
             ZRT_GetAddrLen(&stTarget));
    });
    if (hQueue) {
      AsyncReceiver receiver;
      receiver.iSock = iReceiver;
      receiver.bFrom = true;
      receiver.uLen = kDatagramSize;
      figures = receiver.Run(hQueue);
    } else {
      figures = RunUdpBare(iReceiver);
    }
  }
  ZRT_CloseSocket(iReceiver);
  for (int s : vecSenders) ZRT_CloseSocket(s);
  return figures;
}

Figures MeasureTcp(ZRT_HANDLE hQueue) {
  int iListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ZRT_SockAddr stAddr = BindLoopback(iListener);
  // The kernel completes the connection from the backlog, so one thread can connect first and
  // accept afterwards.
  listen(iListener, 1);
  int iSender = ZRT_CreateSocket(ZRT_AF_INET, ZRT_SOCK_STREAM, 0);
  ZRT_ConnectWithTimeOut(iSender, &stAddr, 5000);
  int iReceiver = accept(iListener, nullptr, nullptr);
  close(iListener);
  SetRecvTimeout(iReceiver);
  Figures figures;
  {
    std::vector<char> vecPayload(kStreamSendSize, 't');
    std::atomic<bool> bStop{false};
    std::thread sender([&] {
      PinCurrentThread(SenderCpu(0));
      while (!bStop.load(std::memory_order_relaxed)) {
        // A failed send ends the loop only once bStop is set; otherwise the sender tries again.
        if (ZRT_Sendn(iSender, vecPayload.data(), kStreamSendSize, 1000) < 0 && bStop) break;
      }
    });
    if (hQueue) {
      AsyncReceiver receiver;
      receiver.iSock = iReceiver;
      receiver.uLen = kStreamRecvSize;
      figures = receiver.Run(hQueue);
    } else {
      figures = RunTcpBare(iReceiver);
    }
    // Set before the shutdown, so that the send it breaks off finds bStop true.
    bStop = true;
    shutdown(iReceiver, SHUT_RDWR);  // ends the sender's last send
    sender.join();
  }
  ZRT_CloseSocket(iReceiver);
  ZRT_CloseSocket(iSender);
  return figures;
}

double Median(std::vector<double> vecValues) {
  std::sort(vecValues.begin(), vecValues.end());
  // Needs at least one value. Seven rounds give index 3, the fourth smallest; an even count would
  // give the upper of the two middle values.
  return vecValues[vecValues.size() / 2];
}

// Packets and bytes get separate medians, so the two may come from different runs.
Figures MedianOf(const std::vector<Figures>& vecRuns) {
  std::vector<double> vecPackets, vecBytes;
  for (const Figures& run : vecRuns) {
    vecPackets.push_back(run.dPacketsPerSec);
    vecBytes.push_back(run.dBytesPerSec);
  }
  return {Median(vecPackets), Median(vecBytes)};
}

void Report(const char* pszWhat, const Figures& bare, const Figures& async) {
  // A bare rate of zero gives a ratio of 0 instead of a division by zero. For example, 180000
  // against 200000 pkt/s prints as 90.0%.
  double dPacketRatio = bare.dPacketsPerSec > 0 ? async.dPacketsPerSec / bare.dPacketsPerSec : 0;
  double dByteRatio = bare.dBytesPerSec > 0 ? async.dBytesPerSec / bare.dBytesPerSec : 0;
  printf("%-32s bare %9.0f pkt/s %7.1f MB/s | async %9.0f pkt/s %7.1f MB/s | ratio %5.1f%% pkt %5.1f%% bytes\n",
         pszWhat, bare.dPacketsPerSec, bare.dBytesPerSec / 1e6, async.dPacketsPerSec, async.dBytesPerSec / 1e6,
         dPacketRatio * 100, dByteRatio * 100);
}

// Alternates the bare loop and both queues for the given number of rounds.
void Compare(const char* pszWhat, Figures (*pfnMeasure)(ZRT_HANDLE), int nRounds, ZRT_HANDLE hShared,
             ZRT_HANDLE hSingle) {
  std::vector<Figures> vecBare, vecShared, vecSingle;
  for (int i = 0; i < nRounds; ++i) {
    // A null queue selects the bare loop. Taking all three modes in each round spreads slow
    // changes in machine load over them.
    vecBare.push_back(pfnMeasure(nullptr));
    vecShared.push_back(pfnMeasure(hShared));
    vecSingle.push_back(pfnMeasure(hSingle));
  }
  Figures bare = MedianOf(vecBare);
  printf("%s (median of %d rounds)\n", pszWhat, nRounds);
  Report("  shared queue", bare, MedianOf(vecShared));
  Report("  one-worker queue", bare, MedianOf(vecSingle));
}

}  // namespace

int main() {
  ZRT_Init();
  ZRT_HANDLE hShared = ZRT_AsyncIO_CreateQueueEx2();
  ZRT_HANDLE hSingle = ZRT_AsyncIO_CreateQueueEx_New(1);
  if (!hShared || !hSingle) {
    fprintf(stderr, "cannot create the completion queues\n");
    return 1;
  }
  printf("runs of %lld ms; UDP: %u-byte datagrams from %d senders, posted receive-from vs recvfrom loop; "
         "TCP: posted %u KiB receives vs recv loop\n",
         static_cast<long long>(kRunTime.count()), kDatagramSize, kUdpSenders, kStreamRecvSize / 1024);
  Compare("UDP datagrams", MeasureUdp, kUdpRounds, hShared, hSingle);
  Compare("TCP bulk", MeasureTcp, kTcpRounds, hShared, hSingle);
  ZRT_AsyncIO_DestroyQueueEx(hShared);
  ZRT_AsyncIO_DestroyQueueEx(hSingle);
  return 0;
}
