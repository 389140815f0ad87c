/*
 * Fills caller-supplied buffers with handshake blocks, so pOut needs room for kC0C1Len or kC2Len
 * bytes. Both C0C1 builders give the same layout: a version byte, a time, four zero bytes and
 * random filler.
 */
#include "rtmp/RtmpHandshake.h"

#include <string.h>
#include <time.h>

#include <random>

namespace {

void FillRandom(uint8_t* p, int32_t n) {
  // One generator per thread, seeded on first use, so concurrent sessions need no lock.
  static thread_local std::mt19937 s_gen{std::random_device{}()};
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(s_gen());
}

}  // namespace

namespace RtmpHandshake {

int32_t BuildComplexC0C1(uint8_t* pOut, ErrorCodeReporter*, int32_t) { return BuildSimpleC0C1(pOut); }

int32_t BuildSimpleC0C1(uint8_t* pOut) {
  pOut[0] = 3;
  const uint32_t uNow = static_cast<uint32_t>(time(nullptr));
  for (int32_t i = 0; i < 4; ++i) pOut[1 + i] = static_cast<uint8_t>(uNow >> (8 * i));
  memset(pOut + 5, 0, 4);
  FillRandom(pOut + 9, kC0C1Len - 9);
  return 0;
}

int32_t BuildC2(const uint8_t* pS1, uint8_t* pOut) {
  memcpy(pOut, pS1, 4);
  FillRandom(pOut + 4, kC2Len - 4);
  return 0;
}

}  // namespace RtmpHandshake
