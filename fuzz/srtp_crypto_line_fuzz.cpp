// The "a=crypto:" line of an SRTP section, as any text. A line that is taken
// gives a key, and taking it again gives the same key; a refusal names its
// reason.
#include <string.h>

#include <string>

#include "fuzz/FuzzInput.h"
#include "rtsp/srtp/SrtpCryptoLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  static const bool s_bQuiet = (SilenceLogs(), true);
  (void)s_bQuiet;
  std::string strLine(reinterpret_cast<const char*>(pData), nSize);
  uint8_t aKey[SrtpCryptoLine::kMasterKeyLength] = {};
  const char* pszRefusal = nullptr;
  bool bTaken = SrtpCryptoLine::Parse(strLine.c_str(), aKey, &pszRefusal);
  if (!bTaken) {
    FUZZ_CHECK(pszRefusal != nullptr && *pszRefusal != '\0');
    return 0;
  }
  uint8_t aAgain[SrtpCryptoLine::kMasterKeyLength] = {};
  FUZZ_CHECK(SrtpCryptoLine::Parse(strLine.c_str(), aAgain, &pszRefusal));
  FUZZ_CHECK(memcmp(aKey, aAgain, sizeof(aKey)) == 0);
  return 0;
}
