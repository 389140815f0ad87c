// MultipartFramer: the input after the first 4 bytes is a multipart body
// (boundary "ffmpeg"); the first 4 bytes size the pieces it is fed in. Fed
// in pieces, with and without a caller that keeps the rest, the framer must
// give the same parts as in one piece.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "http/HttpResponseReader.h"
#include "http/MultipartFramer.h"

namespace {

const char kBoundary[] = "ffmpeg";
const size_t kSizeBytes = 4;

void OnPart(void* pUser, uint8_t* pData, uint32_t uLen) {
  static_cast<std::vector<std::string>*>(pUser)->emplace_back(reinterpret_cast<char*>(pData), uLen);
}

std::vector<std::string> Run(const uint8_t* pSizes, const std::string& strBody, uint32_t uKeepRoom, bool bWhole) {
  MultipartFramer framer;
  framer.SetBoundary(kBoundary, sizeof(kBoundary) - 1);
  std::vector<std::string> vParts;
  std::string strKept;
  size_t nPos = 0;
  for (size_t i = 0; nPos < strBody.size(); ++i) {
    size_t n = bWhole ? strBody.size() : 1 + (pSizes[i % kSizeBytes] * 131u) % 40000u;
    n = std::min(n, strBody.size() - nPos);
    if (uKeepRoom > 0) n = std::min(n, uKeepRoom - strKept.size());
    strKept.append(strBody, nPos, n);
    nPos += n;
    uint32_t uUsed = framer.Feed(reinterpret_cast<uint8_t*>(&strKept[0]), static_cast<uint32_t>(strKept.size()),
                                 uKeepRoom, &OnPart, &vParts);
    if (uUsed > strKept.size() || (uKeepRoom == 0 && uUsed != strKept.size())) __builtin_trap();
    strKept.erase(0, uUsed);
    if (uKeepRoom > 0 && strKept.size() >= uKeepRoom) __builtin_trap();
  }
  return vParts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < kSizeBytes) return 0;
  const std::string strBody(reinterpret_cast<const char*>(pData) + kSizeBytes, nSize - kSizeBytes);
  const std::vector<std::string> vWhole = Run(pData, strBody, 0, true);
  if (Run(pData, strBody, 0, false) != vWhole) __builtin_trap();
  if (Run(pData, strBody, HttpResponseReader::kBufferSize, false) != vWhole) __builtin_trap();
  return 0;
}
