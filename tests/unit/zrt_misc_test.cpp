#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "zrt.h"

namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The length assertion leaves only this helper, not the calling test, and keeps the indexing below
// within the string.
void ExpectVersion4Uuid(const char* psz) {
  ASSERT_EQ(strlen(psz), 36u) << psz;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(psz[i], '-') << psz;
    } else {
      EXPECT_TRUE(IsLowerHex(psz[i])) << psz;
    }
  }
  EXPECT_EQ(psz[14], '4') << psz;
  // The variant bits are binary 10 followed by two free bits, so this digit can only be 8, 9, a or
  // b.
  EXPECT_NE(strchr("89ab", psz[19]), nullptr) << psz;
}

TEST(ZrtUuid, Version4TextAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    char aBuf[128];
    ASSERT_EQ(ZRT_StringFromUUID(aBuf, sizeof(aBuf)), ZRT_OK);
    ExpectVersion4Uuid(aBuf);
    seen.insert(aBuf);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(ZrtUuid, BufferLengthIsChecked) {
  // 36 characters plus the terminator make 37 the smallest size accepted; the '#' fill shows
  // whether a refused call wrote to the start of the buffer.
  char aBuf[37];
  memset(aBuf, '#', sizeof(aBuf));
  EXPECT_EQ(ZRT_StringFromUUID(aBuf, 36), ZRT_ERR_PARAM);
  EXPECT_EQ(aBuf[0], '#');
  EXPECT_EQ(ZRT_StringFromUUID(nullptr, 128), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_StringFromUUID(aBuf, sizeof(aBuf)), ZRT_OK);
  ExpectVersion4Uuid(aBuf);
}

// Draws from 8 threads at once: every value within 31 bits, the values spread
// evenly, and the threads' sequences differ.
TEST(ZrtRand, UniformOver31BitsFromManyThreads) {
  const int kThreads = 8;
  const int kDraws = 20000;
  const int kBuckets = 16;
  struct PerThread {
    uint32_t uFirst = 0;
    uint32_t uOr = 0;
    uint32_t aBuckets[kBuckets] = {};
    uint32_t aLowBuckets[kBuckets] = {};
  };
  // Sized once and never resized, because each thread holds a pointer to its element.
  std::vector<PerThread> results(kThreads);
  std::vector<ZRT_HANDLE> threads;
  for (PerThread& r : results) {
    threads.push_back(ZRT_Thread_Create(
        [](void* pArg) -> void* {
          PerThread* p = static_cast<PerThread*>(pArg);
          p->uFirst = ZRT_Rand();
          for (int i = 0; i < kDraws; ++i) {
            uint32_t v = ZRT_Rand();
            p->uOr |= v;
            // The largest 31-bit value, 0x7FFFFFFF, shifted right by 27 gives 15, the last bucket.
            ++p->aBuckets[v >> 27];        // top 4 of the 31 bits
            ++p->aLowBuckets[v & 0x0F];   // low 4 bits (callers take v % 4096)
          }
          return nullptr;
        },
        &r, 0, 0));
    ASSERT_NE(threads.back(), nullptr);
  }
  for (ZRT_HANDLE h : threads) ASSERT_EQ(ZRT_Thread_Wait(h), ZRT_OK);

  std::set<uint32_t> firsts;
  uint32_t uOr = 0;
  uint32_t aTotal[kBuckets] = {};
  uint32_t aLowTotal[kBuckets] = {};
  for (const PerThread& r : results) {
    firsts.insert(r.uFirst);
    uOr |= r.uOr;
    for (int b = 0; b < kBuckets; ++b) {
      aTotal[b] += r.aBuckets[b];
      aLowTotal[b] += r.aLowBuckets[b];
    }
  }
  // Equality checks two things: bit 31 was never set, and each lower bit was set at least once.
  EXPECT_EQ(uOr, 0x7FFFFFFFu);
  EXPECT_EQ(firsts.size(), static_cast<size_t>(kThreads));
  // 8 * 20000 / 16 gives 10000, so the limits are 8000 and 12000, about 20 sigma away, and chance
  // alone will practically never fail the test.
  const uint32_t uExpected = kThreads * kDraws / kBuckets;  // 10000; sigma about 100
  for (int b = 0; b < kBuckets; ++b) {
    EXPECT_GT(aTotal[b], uExpected * 8 / 10) << b;
    EXPECT_LT(aTotal[b], uExpected * 12 / 10) << b;
    EXPECT_GT(aLowTotal[b], uExpected * 8 / 10) << b;
    EXPECT_LT(aLowTotal[b], uExpected * 12 / 10) << b;
  }
}

TEST(ZrtRand, LeavesTheHostsRandAlone) {
  srand(12345);
  const int iFirst = rand();
  // Reseeding replays the host sequence, so a ZRT_Rand that consumed or reseeded rand() would
  // change the value compared below.
  srand(12345);
  for (int i = 0; i < 100; ++i) ZRT_Rand();
  EXPECT_EQ(rand(), iFirst);
}

TEST(ZrtDso, MissingLibraryGivesNullAndAnError) {
  EXPECT_EQ(ZRT_LoadDSo(nullptr), nullptr);
  EXPECT_EQ(static_cast<int>(ZRT_GetLastError()), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_LoadDSo("zrt-no-such-library.dll"), nullptr);
  EXPECT_EQ(static_cast<int>(ZRT_GetLastError()), ZRT_ERR_FAIL);
  EXPECT_EQ(ZRT_LoadDSo("libzrt-no-such-library.so.1"), nullptr);
  EXPECT_EQ(ZRT_GetDsoSym(nullptr, "strlen"), nullptr);
  EXPECT_EQ(ZRT_UnloadDSo(nullptr), ZRT_ERR_PARAM);
}

}  // namespace
