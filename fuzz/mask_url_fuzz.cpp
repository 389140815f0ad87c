// URL masking for log lines over any text: the copy keeps the length and
// every character, except those replaced by '*'.
#include <string.h>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  std::string strUrl(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
  char* pszMasked = MaskUrlCredentials(strUrl.c_str());
  FUZZ_CHECK(pszMasked != nullptr);
  FUZZ_CHECK(strlen(pszMasked) == strUrl.size());
  for (size_t i = 0; i < strUrl.size(); ++i) FUZZ_CHECK(pszMasked[i] == strUrl[i] || pszMasked[i] == '*');
  delete[] pszMasked;
  return 0;
}
