// CSRtpProcess::SrtpUnPack on any packet, with a stream set up for the
// packet's own SSRC (fixed master key 0x00..0x1d). A packet that passes
// loses exactly its tag and does not pass a second time.
#include <string.h>

#include <memory>

#include "fuzz/FuzzInput.h"
#include "rtsp/srtp/CSRtpProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  static const bool s_bQuiet = (SilenceLogs(), true);
  (void)s_bQuiet;
  if (nSize > 65536) return 0;
  uint32_t uSize = static_cast<uint32_t>(nSize);
  CSRtpProcess process;
  SrtpStreamConfig stConfig = {};
  for (uint32_t i = 0; i < SrtpCryptoLine::kMasterKeyLength; ++i) stConfig.aMasterKey[i] = static_cast<uint8_t>(i);
  if (uSize >= 12) {
    stConfig.uSsrc = static_cast<uint32_t>(pData[8]) << 24 | static_cast<uint32_t>(pData[9]) << 16 |
                     static_cast<uint32_t>(pData[10]) << 8 | pData[11];
    FUZZ_CHECK(process.AddStream(&stConfig) == 0);
  }
  // Exactly sized copies, so that a read or write past the end is caught.
  std::unique_ptr<uint8_t[]> packet(new uint8_t[uSize ? uSize : 1]);
  memcpy(packet.get(), pData, uSize);
  uint32_t uLen = uSize;
  if (process.SrtpUnPack(packet.get(), &uLen) != 0) {
    FUZZ_CHECK(uLen == uSize);
    return 0;
  }
  FUZZ_CHECK(uLen + CSRtpProcess::kTagLength == uSize);
  std::unique_ptr<uint8_t[]> again(new uint8_t[uSize]);
  memcpy(again.get(), pData, uSize);
  uLen = uSize;
  FUZZ_CHECK(process.SrtpUnPack(again.get(), &uLen) != 0);
  return 0;
}
