// Base64: any bytes encode to the exact size and decode back to themselves,
// and any text decodes without reading or writing past it.
#include <string.h>

#include "foundation/util/Base64.h"
#include "fuzz/FuzzInput.h"

namespace {

void RoundTrip(const uint8_t* pData, uint32_t uLen) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8, none give
  // 0.
  const uint32_t uEncodedLen = 4 * ((uLen + 2) / 3);
  std::vector<char> text(uEncodedLen + 1, '\0');
  FUZZ_CHECK(EncodeBase64(pData, uLen, text.data(), uEncodedLen) == static_cast<int32_t>(uEncodedLen));
  // Without the guard, empty input would turn the room into 0 - 1, which wraps to UINT32_MAX.
  if (uEncodedLen > 0) FUZZ_CHECK(EncodeBase64(pData, uLen, text.data(), uEncodedLen - 1) == -1);
  char* pszEncoded = Base64Encode(pData, uLen);
  FUZZ_CHECK(pszEncoded && strcmp(pszEncoded, text.data()) == 0);
  delete[] pszEncoded;
  uint32_t uDecodedLen = 0;
  // Trimming is off, so the zeros from the padding stay and the length can be foretold: 4 bytes
  // decode to 6.
  uint8_t* pDecoded = Base64Decode(text.data(), &uDecodedLen, 0);
  FUZZ_CHECK(pDecoded != nullptr);
  // The padding decodes as zero bytes in its place.
  uint32_t uPadding = (3 - uLen % 3) % 3;
  FUZZ_CHECK(uDecodedLen == uLen + uPadding);
  FUZZ_CHECK(memcmp(pDecoded, pData, uLen) == 0);
  // The bound is inclusive: the decoder must also leave a zero byte just behind the data it
  // counts.
  for (uint32_t i = uLen; i <= uDecodedLen; ++i) FUZZ_CHECK(pDecoded[i] == 0);
  delete[] pDecoded;
}

void DecodeText(const uint8_t* pData, size_t nSize, int32_t bTrim) {
  std::string strText(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
  uint32_t uDecodedLen = 0;
  uint8_t* pDecoded = Base64Decode(strText.c_str(), &uDecodedLen, bTrim);
  FUZZ_CHECK(pDecoded != nullptr);
  // Dividing first drops an incomplete last group: 7 characters allow at most 3 bytes, not 5.
  FUZZ_CHECK(uDecodedLen <= strText.size() / 4 * 3);
  FUZZ_CHECK(pDecoded[uDecodedLen] == 0);
  // Trimming must leave no zero at the end, whether it came from padding or from the data.
  if (bTrim && uDecodedLen > 0) FUZZ_CHECK(pDecoded[uDecodedLen - 1] != 0);
  delete[] pDecoded;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  RoundTrip(pData, static_cast<uint32_t>(nSize));
  DecodeText(pData, nSize, 0);
  DecodeText(pData, nSize, 1);
  return 0;
}
