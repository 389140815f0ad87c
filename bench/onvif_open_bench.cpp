// The time from VQC_Open to the first RTP packet: through ONVIF and directly
// over RTSP to the same mount. bench/onvif_open_compare.py starts the servers.
//
// Usage: onvif_open_bench ONVIF_URL RTSP_URL [OPENS]
// Prints the median and p90 in milliseconds of each, and the ONVIF extra.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/Log.h"
#include "vqc.h"

namespace {

typedef std::chrono::steady_clock Clock;

void DropLog(int32_t, const char*, const char*, va_list, void*) {}

struct Probe {
  std::atomic<bool> bFirst{false};
  Clock::time_point tFirst;
};

void OnData(int32_t, uint32_t uType, uint8_t*, uint32_t, void* pUser) {
  Probe* p = static_cast<Probe*>(pUser);
  if ((uType == VQC_DATA_VIDEO || uType == VQC_DATA_AUDIO) && !p->bFirst.load()) {
    p->tFirst = Clock::now();
    p->bFirst.store(true);
  }
}

// Milliseconds to the first packet, or -1.
double OpenOnce(const char* pszUrl, int32_t iProtocol) {
  int32_t iId = VQC_Create(pszUrl, iProtocol);
  if (iId < 0) return -1;
  Probe probe;
  Clock::time_point tStart = Clock::now();
  double dMs = -1;
  if (VQC_Open(iId, &OnData, &probe) == 0) {
    Clock::time_point tEnd = tStart + std::chrono::seconds(10);
    while (!probe.bFirst.load() && Clock::now() < tEnd) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (probe.bFirst.load()) dMs = std::chrono::duration<double, std::milli>(probe.tFirst - tStart).count();
  }
  VQC_Close(iId);
  VQC_Destroy(iId);
  return dMs;
}

void Summary(const char* pszName, std::vector<double> v, double* pdMedian) {
  std::sort(v.begin(), v.end());
  *pdMedian = v[v.size() / 2];
  printf("%-6s median %.1f ms, p90 %.1f ms (%zu opens)\n", pszName, *pdMedian, v[(v.size() * 9) / 10], v.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s ONVIF_URL RTSP_URL [OPENS]\n", argv[0]);
    return 2;
  }
  const int nOpens = argc > 3 ? atoi(argv[3]) : 20;
  SetLogCallback(&DropLog, nullptr);
  std::vector<double> vOnvif, vRtsp;
  for (int i = 0; i < nOpens; ++i) {
    double dOnvif = OpenOnce(argv[1], VQC_PROTOCOL_ONVIF);
    double dRtsp = OpenOnce(argv[2], VQC_PROTOCOL_RTSP);
    if (dOnvif < 0 || dRtsp < 0) {
      fprintf(stderr, "open %d failed (onvif %.1f, rtsp %.1f)\n", i, dOnvif, dRtsp);
      return 1;
    }
    vOnvif.push_back(dOnvif);
    vRtsp.push_back(dRtsp);
  }
  double dOnvif = 0, dRtsp = 0;
  Summary("onvif", vOnvif, &dOnvif);
  Summary("rtsp", vRtsp, &dRtsp);
  printf("onvif adds %.1f ms (median)\n", dOnvif - dRtsp);
  return 0;
}
