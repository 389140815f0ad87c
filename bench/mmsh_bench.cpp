// MMSH client benchmarks.
//
// Without arguments (or with Google Benchmark flags): MmshData::Input on a
// 50 MB stream of '$D' frames (4096-byte ASF packets, as VLC sends them), fed
// in 1500-byte and 32 KiB pieces; MB/s and ns per frame.
//
// With "--play URL BYTES": one play through the MMSH module made by the
// factory, as a whole process, for bench/mmsh_play_compare.py, which runs it
// against `curl -o /dev/null` of the same bytes. Prints "bytes=<n>" and exits
// 0 when BYTES payload bytes arrived.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/INetStream.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "foundation/log/Log.h"
#include "mmsh/MmshData.h"
#include "vqc.h"

namespace {

void DropLog(int32_t, const char*, const char*, va_list, void*) {}

const size_t kStreamBytes = 50u << 20;
const uint32_t kPacket = 4096;

// '$D' frames of 4096-byte payloads up to about 50 MB.
const std::string& DataStream() {
  static const std::string s_str = [] {
    std::string str;
    std::string strFrame(12 + kPacket, '\x82');
    const uint16_t uLen = 8 + kPacket;
    const char aHead[12] = {'$', 'D', static_cast<char>(uLen & 0xFF), static_cast<char>(uLen >> 8), 0, 0, 0, 0,
                            0,   0,   static_cast<char>(uLen & 0xFF), static_cast<char>(uLen >> 8)};
    memcpy(&strFrame[0], aHead, sizeof(aHead));
    str.reserve(kStreamBytes + strFrame.size());
    while (str.size() < kStreamBytes) str += strFrame;
    return str;
  }();
  return s_str;
}

bool CountPayload(void* pUser, uint8_t* p, uint32_t uLen) {
  *static_cast<uint64_t*>(pUser) += uLen;
  benchmark::DoNotOptimize(p);
  return true;
}

void BM_MmshDataInput(benchmark::State& state) {
  SetLogCallback(&DropLog, nullptr);
  const std::string& str = DataStream();
  const size_t nPiece = static_cast<size_t>(state.range(0));
  const size_t nFrames = str.size() / (12 + kPacket);
  for (auto _ : state) {
    uint64_t ullBytes = 0;
    MmshData* pData = new MmshData(&CountPayload, &ullBytes);
    for (size_t nPos = 0; nPos < str.size(); nPos += nPiece) {
      const size_t nLen = std::min(nPiece, str.size() - nPos);
      pData->Input(reinterpret_cast<const uint8_t*>(str.data() + nPos), static_cast<uint32_t>(nLen));
    }
    if (ullBytes != nFrames * kPacket) state.SkipWithError("payload bytes lost");
    delete pData;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * str.size()));
  // Seconds per frame, printed with an SI prefix ("480n" is 480 ns).
  state.counters["time_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * nFrames),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MmshDataInput)->Arg(1500)->Arg(32768)->Unit(benchmark::kMillisecond);

std::atomic<uint64_t> g_ullBytes{0};

void OnData(int32_t, uint32_t, uint8_t*, uint32_t uLen, void*) { g_ullBytes.fetch_add(uLen); }

int Play(const char* pszUrl, uint64_t ullWant) {
  SetLogCallback(&DropLog, nullptr);
  if (VelqonMgr::Init_Inter() != 0) return 2;
  VQStream* pStream = new VQStream();
  pStream->SetUrl(pszUrl);
  pStream->SetTimeout(5000);
  pStream->SetDataCallback(&OnData, nullptr);
  INetStream* pModule = VelqonMgr::GetInstance()->CreateModule(pStream, VQC_PROTOCOL_MMSH);
  if (!pModule || pModule->Open(0) != 0) {
    fprintf(stderr, "open failed\n");
    return 1;
  }
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (g_ullBytes.load() < ullWant && std::chrono::steady_clock::now() < tEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  pModule->Close();
  VelqonMgr::GetInstance()->DestroyModule(pModule, "");
  delete pStream;
  printf("bytes=%llu\n", static_cast<unsigned long long>(g_ullBytes.load()));
  return g_ullBytes.load() >= ullWant ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--play") == 0) return Play(argv[2], strtoull(argv[3], nullptr, 10));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
