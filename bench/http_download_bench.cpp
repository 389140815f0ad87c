// HTTP client benchmarks.
//
// Without arguments (or with Google Benchmark flags): in-memory figures of the
// response reader, plain and chunked, fed in 32 KiB receives.
//
// With "--download URL [--ca FILE] [--multipart]": one download through the C
// interface, as a whole process, for bench/http_download_compare.py, which
// runs it against `curl -o /dev/null` on the same nginx file and reports
// throughput, CPU seconds and peak memory of both. --ca names the CA file of
// an https URL. Prints "bytes=<n> pieces=<n> status=<code> end=<message>" and
// exits 0 when the body completed (for --multipart: when the connection
// ended, which is how a multipart body ends).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/VelqonMgr.h"
#include "http/HTTPStream.h"
#include "http/HttpHeadRecord.h"
#include "http/HttpResponseReader.h"
#include "vqc.h"

namespace {

class CountingSink : public HttpResponseSink {
 public:
  void OnResponseHeader(HTTP_HEAD_T*) override {}
  void OnResponseBody(uint8_t*, uint32_t uLen) override { ullBytes += uLen; }
  void OnBodyComplete() override {}
  void OnBodyActivity() override {}
  uint64_t ullBytes = 0;
};

// Feeds one response of uBodyLen bytes through a reader, one receive at a time.
void FeedResponse(const std::string& strHeader, const std::string& strPiece, uint64_t ullBody, bool bChunked) {
  CountingSink sink;
  HttpResponseReader reader(nullptr, &sink);
  reader.Init();
  memcpy(reader.FreeSpace(), strHeader.data(), strHeader.size());
  reader.ProcessData(static_cast<int32_t>(strHeader.size()));
  while (sink.ullBytes < ullBody) {
    const uint32_t uLen = std::min<uint32_t>(reader.FreeRoom(), static_cast<uint32_t>(strPiece.size()));
    memcpy(reader.FreeSpace(), strPiece.data(), uLen);
    reader.ProcessData(static_cast<int32_t>(uLen));
    if (bChunked && reader.FreeRoom() < 16) break;
  }
  benchmark::DoNotOptimize(sink.ullBytes);
}

void BM_ReaderPlainBody(benchmark::State& state) {
  const uint64_t ullBody = 64ull << 20;
  const std::string strHeader = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ullBody) + "\r\n\r\n";
  const std::string strPiece(HttpResponseReader::kBufferSize, 'x');
  for (auto _ : state) FeedResponse(strHeader, strPiece, ullBody, false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ullBody));
}
BENCHMARK(BM_ReaderPlainBody)->Unit(benchmark::kMillisecond);

void BM_ReaderChunkedBody(benchmark::State& state) {
  const std::string strHeader = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 8 KiB chunks, as servers commonly send them; a piece holds whole chunks.
  const std::string strChunk = "2000\r\n" + std::string(0x2000, 'x') + "\r\n";
  std::string strPiece;
  while (strPiece.size() + strChunk.size() <= HttpResponseReader::kBufferSize) strPiece += strChunk;
  const uint64_t ullBody = 64ull << 20;
  for (auto _ : state) FeedResponse(strHeader, strPiece, ullBody, true);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ullBody));
}
BENCHMARK(BM_ReaderChunkedBody)->Unit(benchmark::kMillisecond);

// ---- whole-process download ----

struct DownloadState {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t ullBytes = 0;
  uint64_t ullPieces = 0;
  uint32_t uStatus = 0;
  uint32_t uEndMessage = 0;
};

void OnData(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
  DownloadState* p = static_cast<DownloadState*>(pUser);
  if (uType == VQC_DATA_HTTP_HEAD) {
    p->uStatus = reinterpret_cast<HTTP_HEAD_T*>(pData)->nStatusCode;
  } else if (uType == VQC_DATA_BODY) {
    p->ullBytes += uLen;
    ++p->ullPieces;
  }
}

void OnMsg(int32_t, uint32_t uType, void*, uint32_t, void* pUser) {
  DownloadState* p = static_cast<DownloadState*>(pUser);
  std::lock_guard<std::mutex> lock(p->mutex);
  if (uType == VQC_MSG_CLOSED || uType == VQC_MSG_COMPLETE) p->uEndMessage = uType;
  p->cv.notify_all();
}

void DiscardLog(int32_t, const char*, const char*, va_list, void*) {}

INetStream* MakeHttpModule(VQStream* pStream, int32_t iProtocol) {
  return iProtocol == VQC_PROTOCOL_HTTP ? CreateHttpStreamModule(pStream) : nullptr;
}

int32_t SetCaFile(int32_t iId, const char* pszCaFile) {
  VQC_CERT_FILE aFiles[3] = {{const_cast<char*>(pszCaFile), static_cast<uint32_t>(strlen(pszCaFile))}, {}, {}};
  VQC_INFO_V2 stInfo = {VQC_PROTOCOL_HTTP, 0, aFiles};
  return VQC_SetInfoV2(iId, &stInfo);
}

int Download(const char* pszUrl, const char* pszCaFile, bool bMultipart) {
  VelqonMgr::SetModuleFactoryForTest(&MakeHttpModule);
  DownloadState state;
  int32_t iId = VQC_Create(pszUrl, VQC_PROTOCOL_HTTP);
  if (iId < 0) {
    fprintf(stderr, "VQC_Create failed: 0x%x\n", static_cast<uint32_t>(iId));
    return 1;
  }
  VQC_SetMsgCallBack(iId, &OnMsg, &state);
  VQC_SetTimeout(iId, 10000);
  if (pszCaFile && SetCaFile(iId, pszCaFile) != 0) {
    fprintf(stderr, "VQC_SetInfoV2 refused the CA file\n");
    return 1;
  }
  int32_t nRet = VQC_Open(iId, &OnData, &state);
  if (nRet != 0) {
    fprintf(stderr, "VQC_Open failed: 0x%x\n", static_cast<uint32_t>(nRet));
    VQC_Destroy(iId);
    return 1;
  }
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    state.cv.wait_for(lock, std::chrono::minutes(5), [&] { return state.uEndMessage != 0; });
  }
  VQC_Close(iId);
  VQC_Destroy(iId);
  printf("bytes=%llu pieces=%llu status=%u end=%u\n", static_cast<unsigned long long>(state.ullBytes),
         static_cast<unsigned long long>(state.ullPieces), state.uStatus, state.uEndMessage);
  return state.uEndMessage == (bMultipart ? VQC_MSG_CLOSED : VQC_MSG_COMPLETE) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  VQC_SetLogCallBack(&DiscardLog, nullptr);
  if (argc >= 3 && strcmp(argv[1], "--download") == 0) {
    const char* pszCaFile = nullptr;
    bool bMultipart = false;
    for (int i = 3; i < argc; ++i) {
      if (strcmp(argv[i], "--ca") == 0 && i + 1 < argc) {
        pszCaFile = argv[++i];
      } else if (strcmp(argv[i], "--multipart") == 0) {
        bMultipart = true;
      } else {
        fprintf(stderr, "unknown argument %s\n", argv[i]);
        return 2;
      }
    }
    return Download(argv[2], pszCaFile, bMultipart);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
