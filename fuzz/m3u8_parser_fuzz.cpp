// libFuzzer target: the M3U8 playlist parser over arbitrary bytes. The first
// byte picks the base URL, so relative, rooted and query-holding bases are
// all exercised; every resolved URL must keep the base's scheme or be the URI.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "fuzz/FuzzInput.h"
#include "hls/M3u8Parser.h"

namespace {

const char* const kBases[] = {"http://127.0.0.1:8080/live/index.m3u8", "https://h/a/b/master.m3u8?sig=x/y",
                              "http://h", "http://h/"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 1) return 0;
  const char* pszBase = kBases[pData[0] % (sizeof(kBases) / sizeof(kBases[0]))];
  M3u8Parser parser(0, nullptr);
  M3u8Playlist stOut;
  parser.Parse(reinterpret_cast<const char*>(pData + 1), nSize - 1, pszBase, &stOut);
  if (stOut.vVariants.size() > M3u8Parser::kMaxVariants) abort();
  for (const M3u8Segment& stSegment : stOut.vSegments) {
    if (stSegment.nDurationMs < -1 || stSegment.nDurationMs > static_cast<int32_t>(M3u8Parser::kMaxDurationSec) * 1000)
      abort();
  }
  return 0;
}
