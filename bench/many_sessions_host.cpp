// many_sessions_host: opens N RTSP streams (interleaved TCP) of one URL in
// one process through the C interface, as a host pulling thousands of
// cameras does, and measures what that costs. Driven by bench/many_sessions.py
// against bench/rtsp_load_server, which sends each session --packets RTP
// packets.
//
//   many_sessions_host [--streams N] [--packets P] [--open-threads K] [--no-heartbeat] URL
//
// Every heartbeat takes one of the library's 600 timers (shared with the
// host's VQC_SetTimer), so past about 600 streams they are opened with
// --no-heartbeat (bNoHeartbeat). The open-file limit is raised to its hard
// limit first: each stream holds a connection.
//
// Prints, one figure a line:
//   streams N opened K heartbeats on|off
//   failed_opens F code X  for each result code of the opens that failed
//   opens_s T              wall time of all the opens (K threads at once)
//   received R expected E  RTP packets, by the time every stream had all or
//                          15 s after the last open
//   cpu_us_per_packet C    process CPU from the last open to then, per packet
//   close_s T              wall time of closing and destroying every stream
//   descriptors_left D threads_left H   against before the first open
// Exit status 0 when every stream opened and every packet arrived.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "vqc.h"

namespace {

using Clock = std::chrono::steady_clock;

const auto kArrivalLimit = std::chrono::seconds(15);
const auto kArrivalPoll = std::chrono::milliseconds(20);
const auto kSettleAfterClose = std::chrono::milliseconds(200);

struct Options {
  int nStreams = 1;
  uint64_t ullPackets = 300;
  int nOpenThreads = 16;
  bool bNoHeartbeat = false;
  const char* pszUrl = nullptr;
};

std::atomic<uint64_t> g_ullReceived{0};

void OnData(int32_t, uint32_t uDataType, uint8_t*, uint32_t, void* pUser) {
  std::atomic<uint64_t>* pReceived = static_cast<std::atomic<uint64_t>*>(pUser);
  if (uDataType == VQC_DATA_VIDEO || uDataType == VQC_DATA_AUDIO) pReceived->fetch_add(1, std::memory_order_relaxed);
}

void OnLog(int32_t, const char*, const char*, va_list, void*) {}

bool ParseOptions(int argc, char** argv, Options* pOptions) {
  for (int i = 1; i < argc; ++i) {
    const char* pszArg = argv[i];
    const char* pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
    if (strcmp(pszArg, "--no-heartbeat") == 0) {
      pOptions->bNoHeartbeat = true;
    } else if (strcmp(pszArg, "--streams") == 0 && pszValue) {
      pOptions->nStreams = atoi(argv[++i]);
    } else if (strcmp(pszArg, "--packets") == 0 && pszValue) {
      pOptions->ullPackets = strtoull(argv[++i], nullptr, 10);
    } else if (strcmp(pszArg, "--open-threads") == 0 && pszValue) {
      pOptions->nOpenThreads = atoi(argv[++i]);
    } else if (pszArg[0] == '-' || pOptions->pszUrl) {
      return false;
    } else {
      pOptions->pszUrl = pszArg;
    }
  }
  return pOptions->pszUrl && pOptions->nStreams > 0 && pOptions->nOpenThreads > 0;
}

void RaiseOpenFileLimit() {
  struct rlimit stLimit;
  if (getrlimit(RLIMIT_NOFILE, &stLimit) != 0) return;
  stLimit.rlim_cur = stLimit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &stLimit) != 0) perror("setrlimit");
}

int CountEntries(const char* pszDir) {
  DIR* pDir = opendir(pszDir);
  if (!pDir) return -1;
  int nCount = 0;
  while (struct dirent* pEntry = readdir(pDir)) nCount += pEntry->d_name[0] != '.';
  closedir(pDir);
  return nCount;
}

double CpuSeconds() {
  struct rusage stUsage;
  getrusage(RUSAGE_SELF, &stUsage);
  return static_cast<double>(stUsage.ru_utime.tv_sec + stUsage.ru_stime.tv_sec) +
         static_cast<double>(stUsage.ru_utime.tv_usec + stUsage.ru_stime.tv_usec) / 1e6;
}

double SecondsSince(Clock::time_point tStart) {
  return std::chrono::duration<double>(Clock::now() - tStart).count();
}

std::mutex g_failuresMutex;
std::map<uint32_t, int> g_mapFailures;  // result code -> opens that failed with it

int32_t CountFailure(int32_t iCode) {
  std::lock_guard<std::mutex> lock(g_failuresMutex);
  ++g_mapFailures[static_cast<uint32_t>(iCode)];
  return -1;
}

// A handle playing the URL, or -1 when it did not open.
int32_t OpenStream(const Options& stOptions) {
  int32_t iId = VQC_Create(stOptions.pszUrl, VQC_PROTOCOL_RTSP);
  if (iId < 0) return CountFailure(iId);
  VQC_SetTransmitMode(iId, VQC_TRANSMIT_TCP, 0);
  if (stOptions.bNoHeartbeat) {
    VQC_STREAM_INFO stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    stInfo.iProtocol = VQC_PROTOCOL_RTSP;
    stInfo.bNoHeartbeat = 1;
    VQC_SetStreamInfo(iId, &stInfo);
  }
  int32_t iRet = VQC_Open(iId, &OnData, &g_ullReceived);
  if (iRet == 0) return iId;
  VQC_Destroy(iId);
  return CountFailure(iRet);
}

void OpenAll(const Options& stOptions, std::vector<int32_t>* pIds) {
  std::atomic<int> nNext{0};
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < std::min(stOptions.nOpenThreads, stOptions.nStreams); ++t) {
    vecThreads.emplace_back([&] {
      for (int i = nNext++; i < stOptions.nStreams; i = nNext++) (*pIds)[static_cast<size_t>(i)] = OpenStream(stOptions);
    });
  }
  for (std::thread& thread : vecThreads) thread.join();
}

}  // namespace

int main(int argc, char** argv) {
  Options stOptions;
  if (!ParseOptions(argc, argv, &stOptions)) {
    fprintf(stderr, "usage: many_sessions_host [--streams N] [--packets P] [--open-threads K] [--no-heartbeat] URL\n");
    return 2;
  }
  RaiseOpenFileLimit();
  VQC_SetLogCallBack(&OnLog, nullptr);
  // The first handle starts the library's own threads and descriptors, which
  // live until the process ends: they are not counted as left.
  VQC_Destroy(VQC_Create(stOptions.pszUrl, VQC_PROTOCOL_RTSP));
  int nFdsBefore = CountEntries("/proc/self/fd");
  int nThreadsBefore = CountEntries("/proc/self/task");

  std::vector<int32_t> vecIds(static_cast<size_t>(stOptions.nStreams), -1);
  auto tOpens = Clock::now();
  OpenAll(stOptions, &vecIds);
  double dOpenSeconds = SecondsSince(tOpens);
  int nOpened = static_cast<int>(std::count_if(vecIds.begin(), vecIds.end(), [](int32_t iId) { return iId >= 0; }));

  double dCpuStart = CpuSeconds();
  uint64_t ullReceivedStart = g_ullReceived.load();
  uint64_t ullExpected = stOptions.ullPackets * static_cast<uint64_t>(nOpened);
  auto tArrivalEnd = Clock::now() + kArrivalLimit;
  while (g_ullReceived.load() < ullExpected && Clock::now() < tArrivalEnd) std::this_thread::sleep_for(kArrivalPoll);
  uint64_t ullReceived = g_ullReceived.load();
  double dCpuPerPacket =
      ullReceived > ullReceivedStart ? (CpuSeconds() - dCpuStart) * 1e6 / static_cast<double>(ullReceived - ullReceivedStart) : 0.0;

  auto tClose = Clock::now();
  for (int32_t iId : vecIds) {
    if (iId < 0) continue;
    VQC_Close(iId);
    VQC_Destroy(iId);
  }
  double dCloseSeconds = SecondsSince(tClose);
  std::this_thread::sleep_for(kSettleAfterClose);

  printf("streams %d opened %d heartbeats %s\n", stOptions.nStreams, nOpened, stOptions.bNoHeartbeat ? "off" : "on");
  for (const auto& stFailure : g_mapFailures) printf("failed_opens %d code 0x%08X\n", stFailure.second, stFailure.first);
  printf("opens_s %.3f\n", dOpenSeconds);
  printf("received %llu expected %llu\n", static_cast<unsigned long long>(ullReceived),
         static_cast<unsigned long long>(ullExpected));
  printf("cpu_us_per_packet %.2f\n", dCpuPerPacket);
  printf("close_s %.3f\n", dCloseSeconds);
  printf("descriptors_left %d threads_left %d\n", CountEntries("/proc/self/fd") - nFdsBefore,
         CountEntries("/proc/self/task") - nThreadsBefore);
  return nOpened == stOptions.nStreams && ullReceived == ullExpected ? 0 : 1;
}
