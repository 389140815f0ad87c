// URL masking for log lines over any text: the copy keeps the length and
// every character, except those replaced by '*'; MaskedUrl may also cut an
// RTMP stream name to one '*', so its text is a prefix of that copy and a '*'.
#include <string.h>

#include "foundation/log/MaskedUrl.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  std::string strUrl(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
  char* pszMasked = MaskUrlCredentials(strUrl.c_str());
  FUZZ_CHECK(pszMasked != nullptr);
  FUZZ_CHECK(strlen(pszMasked) == strUrl.size());
  for (size_t i = 0; i < strUrl.size(); ++i) FUZZ_CHECK(pszMasked[i] == strUrl[i] || pszMasked[i] == '*');
  const MaskedUrl masked(strUrl.c_str());
  const size_t uLen = strlen(masked.Get());
  FUZZ_CHECK(uLen <= strlen(pszMasked));
  if (strcmp(masked.Get(), pszMasked) != 0) {
    FUZZ_CHECK(uLen > 0 && masked.Get()[uLen - 1] == '*' && strncmp(masked.Get(), pszMasked, uLen - 1) == 0);
  }
  delete[] pszMasked;
  return 0;
}
