// RTMP handshake: any S1S2 a server sends gives a C2 that starts with the
// server's time and ends with the digest keyed by S1's digest; anything
// shorter than S1 is refused. The input is copied to a buffer of its exact
// size, so ASan sees any read past it.
#include <string.h>

#include <vector>

#include "fuzz/FuzzInput.h"
#include "rtmp/handshake/RtmpHandshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize > RtmpHandshake::kS0S1S2Size) return 0;
  std::vector<uint8_t> s1(pData, pData + nSize);
  uint8_t aucC2[RtmpHandshake::kBlockSize];
  RtmpHandshake::Result eResult =
      RtmpHandshake::BuildC2(s1.data(), static_cast<uint32_t>(s1.size()), aucC2, sizeof(aucC2));
  if (nSize < RtmpHandshake::kBlockSize) {
    FUZZ_CHECK(eResult == RtmpHandshake::Result::kNoRoom);
    return 0;
  }
  FUZZ_CHECK(eResult == RtmpHandshake::Result::kOk);
  uint32_t uOffset = RtmpHandshake::GetDigestOffset0(s1.data());
  FUZZ_CHECK(uOffset >= 12 && uOffset + RtmpHandshake::kDigestSize <= 772);
  uint32_t uKeyOffset = RtmpHandshake::GetDHOffset0(s1.data());
  FUZZ_CHECK(uKeyOffset >= 772 && uKeyOffset + RtmpHandshake::kPublicKeySize <= 1532);
  FUZZ_CHECK(memcmp(aucC2, s1.data(), 4) == 0);
  uint8_t aucKey[32], aucDigest[32];
  HMACsha256(s1.data() + uOffset, 32, RtmpHandshake::kClientKey, RtmpHandshake::kClientKeySize, aucKey);
  HMACsha256(aucC2, 1504, aucKey, 32, aucDigest);
  FUZZ_CHECK(memcmp(aucC2 + 1504, aucDigest, 32) == 0);
  return 0;
}
