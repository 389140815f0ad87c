// multistream_host: plays N streams of one URL in one process through the C
// interface, as a host pulling many cameras does, and counts the RTP packets
// that arrive. The driver is bench/multistream_compare.py.
//
//   multistream_host [--udp|--tcp] [--streams N] [--seconds S] URL
//
// Opens the streams from a few threads at once, plays S seconds after the
// last open, closes them all, then prints "opened K of N" and
// "packets P bytes B". Exit status 0 when every stream opened.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "vqc.h"

namespace {

const int kOpenThreads = 8;

struct Options {
  bool bUdp = false;
  int nStreams = 1;
  int nSeconds = 8;
  const char* pszUrl = nullptr;
};

struct Counts {
  std::atomic<uint64_t> ullPackets{0};
  std::atomic<uint64_t> ullBytes{0};
};

void OnData(int32_t, uint32_t uDataType, uint8_t*, uint32_t uLen, void* pUser) {
  if (uDataType != VQC_DATA_VIDEO && uDataType != VQC_DATA_AUDIO) return;
  Counts* pCounts = static_cast<Counts*>(pUser);
  pCounts->ullPackets.fetch_add(1, std::memory_order_relaxed);
  pCounts->ullBytes.fetch_add(uLen, std::memory_order_relaxed);
}

void OnLog(int32_t, const char*, const char*, va_list, void*) {}

bool ParseOptions(int argc, char** argv, Options* pOptions) {
  for (int i = 1; i < argc; ++i) {
    const char* pszArg = argv[i];
    const char* pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
    if (strcmp(pszArg, "--udp") == 0 || strcmp(pszArg, "--tcp") == 0) {
      pOptions->bUdp = pszArg[2] == 'u';
    } else if (strcmp(pszArg, "--streams") == 0 && pszValue) {
      pOptions->nStreams = atoi(pszValue);
      ++i;
    } else if (strcmp(pszArg, "--seconds") == 0 && pszValue) {
      pOptions->nSeconds = atoi(pszValue);
      ++i;
    } else if (pszArg[0] == '-' || pOptions->pszUrl) {
      return false;
    } else {
      pOptions->pszUrl = pszArg;
    }
  }
  return pOptions->pszUrl && pOptions->nStreams > 0 && pOptions->nSeconds > 0;
}

// A handle playing the URL, or -1 when it did not open.
int32_t OpenStream(const Options& stOptions, Counts* pCounts) {
  int32_t iId = VQC_Create(stOptions.pszUrl, VQC_PROTOCOL_AUTO);
  if (iId < 0) return -1;
  VQC_SetTransmitMode(iId, stOptions.bUdp ? VQC_TRANSMIT_UDP : VQC_TRANSMIT_TCP, 0);
  if (VQC_Open(iId, &OnData, pCounts) == 0) return iId;
  VQC_Destroy(iId);
  return -1;
}

void OpenAll(const Options& stOptions, Counts* pCounts, std::vector<int32_t>* pIds) {
  std::atomic<int> nNext{0};
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < std::min(kOpenThreads, stOptions.nStreams); ++t) {
    vecThreads.emplace_back([&] {
      for (int i = nNext++; i < stOptions.nStreams; i = nNext++) (*pIds)[i] = OpenStream(stOptions, pCounts);
    });
  }
  for (std::thread& thread : vecThreads) thread.join();
}

}  // namespace

int main(int argc, char** argv) {
  Options stOptions;
  if (!ParseOptions(argc, argv, &stOptions)) {
    fprintf(stderr, "usage: multistream_host [--udp|--tcp] [--streams N] [--seconds S] URL\n");
    return 2;
  }
  VQC_SetLogCallBack(&OnLog, nullptr);
  Counts stCounts;
  std::vector<int32_t> vecIds(static_cast<size_t>(stOptions.nStreams), -1);
  OpenAll(stOptions, &stCounts, &vecIds);
  int nOpened = 0;
  for (int32_t iId : vecIds) nOpened += iId >= 0;
  sleep(static_cast<unsigned>(stOptions.nSeconds));
  for (int32_t iId : vecIds) {
    if (iId < 0) continue;
    VQC_Close(iId);
    VQC_Destroy(iId);
  }
  printf("opened %d of %d\npackets %llu bytes %llu\n", nOpened, stOptions.nStreams,
         static_cast<unsigned long long>(stCounts.ullPackets.load()),
         static_cast<unsigned long long>(stCounts.ullBytes.load()));
  return nOpened == stOptions.nStreams ? 0 : 1;
}
