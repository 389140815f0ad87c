/*
 * Pins down the behaviour of a hash table of pointer values: replacing, copying keys, growth,
 * removal and iteration. The number given at creation selects the kind of key: 0 for strings, 1
 * for a single word held in the pointer itself, 3 for an array of three 32-bit words. Each test
 * builds its own table, so none depends on another. Lookup and the iterator both use null for
 * "nothing there", so every stored value is non-zero.
 */
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/util/BasicHash.h"
#include "foundation/util/HashTab.h"

namespace {

// Carries a small number in the pointer; it is compared but never dereferenced.
void* Value(uintptr_t u) { return reinterpret_cast<void*>(u); }
// For tables of key type 1 only: a string table would read memory at this address.
const char* WordKey(uintptr_t u) { return reinterpret_cast<const char*>(u); }

// The cast to BasicHash is unchecked and gives access to NumBuckets. The caller owns the table.
std::unique_ptr<BasicHash> NewTable(int iKeyType) {
  return std::unique_ptr<BasicHash>(static_cast<BasicHash*>(HashTab::Create(iKeyType)));
}

TEST(HashTabTest, AddReplacesAndReturnsThePreviousValue) {
  auto pTable = NewTable(0);
  EXPECT_EQ(pTable->Add("rtsp", Value(1)), nullptr);
  EXPECT_EQ(pTable->Add("rtsp", Value(2)), Value(1));
  EXPECT_EQ(pTable->NumEntries(), 1u);
  EXPECT_EQ(pTable->Lookup("rtsp"), Value(2));
  EXPECT_EQ(pTable->Lookup("rtmp"), nullptr);
}

TEST(HashTabTest, KeepsItsOwnCopyOfStringKeys) {
  auto pTable = NewTable(0);
  std::string strKey = "http";
  pTable->Add(strKey.c_str(), Value(7));
  // Changes the caller's buffer after the add. A table that kept only the pointer would now miss
  // "http".
  strKey[0] = 'X';
  EXPECT_EQ(pTable->Lookup("http"), Value(7));
  EXPECT_EQ(pTable->Lookup(strKey.c_str()), nullptr);
}

TEST(HashTabTest, GrowsFourfoldAndFindsEveryKey) {
  auto pTable = NewTable(0);
  // Each pair is the last count before a growth and the count that causes it. The table grows when
  // entries reach three times the buckets: 4 * 3 = 12, 16 * 3 = 48, 64 * 3 = 192.
  const struct {
    int iEntries;
    uint32_t uBuckets;
  } kSteps[] = {{11, 4}, {12, 16}, {47, 16}, {48, 64}, {191, 64}, {192, 256}};
  int iAdded = 0;
  for (const auto& step : kSteps) {
    for (; iAdded < step.iEntries; ++iAdded) {
      pTable->Add(("key" + std::to_string(iAdded)).c_str(), Value(static_cast<uintptr_t>(iAdded) + 1));
    }
    EXPECT_EQ(pTable->NumBuckets(), step.uBuckets) << step.iEntries;
    EXPECT_EQ(pTable->NumEntries(), static_cast<uint32_t>(step.iEntries));
    // Growth spreads the entries over new buckets, so all keys so far are looked up again after
    // each step.
    for (int i = 0; i < iAdded; ++i) {
      ASSERT_EQ(pTable->Lookup(("key" + std::to_string(i)).c_str()), Value(static_cast<uintptr_t>(i) + 1))
          << "key" << i << " after " << step.iEntries;
    }
  }
}

// The hash is h * 9 + byte in 32 bits, with the byte signed whatever the platform's char is. "ab"
// gives 9 * 97 + 98 = 971, and 0xff counts as -1, which wraps to 0xffffffff.
TEST(HashTabTest, StringHashTakesBytesAsSigned) {
  EXPECT_EQ(BasicHash::HashString(""), 0u);
  EXPECT_EQ(BasicHash::HashString("a"), 97u);
  EXPECT_EQ(BasicHash::HashString("ab"), 9u * 97 + 98);
  EXPECT_EQ(BasicHash::HashString("\xff"), 0xffffffffu);
  // The literal is split because "\x80a" would be read as one hex escape. The sum is -1055, or
  // 4294966241 unsigned.
  EXPECT_EQ(BasicHash::HashString("\x80" "a"), static_cast<uint32_t>(9 * -128 + 97));
}

TEST(HashTabTest, HighByteKeysAreStoredAndFound) {
  auto pTable = NewTable(0);
  const char* kKeys[] = {"\xff", "\xc3\xa9t\xc3\xa9", "\x80\x81\x82", "caf\xc3\xa9"};
  uintptr_t u = 1;
  for (const char* pszKey : kKeys) pTable->Add(pszKey, Value(u++));
  u = 1;
  for (const char* pszKey : kKeys) EXPECT_EQ(pTable->Lookup(pszKey), Value(u++));
  EXPECT_TRUE(pTable->Remove("\xff"));
  EXPECT_EQ(pTable->Lookup("\xff"), nullptr);
}

TEST(HashTabTest, WordKeysSurviveGrowth) {
  auto pTable = NewTable(1);
  const uintptr_t kKeys = 300;
  // Multiples of 4096 have twelve zero low bits, so a bucket taken from the low bits alone would
  // hold them all. Key 0 is a null pointer and is stored like the rest.
  for (uintptr_t i = 0; i < kKeys; ++i) pTable->Add(WordKey(i * 4096), Value(i + 1));
  EXPECT_EQ(pTable->NumBuckets(), 256u);
  for (uintptr_t i = 0; i < kKeys; ++i) ASSERT_EQ(pTable->Lookup(WordKey(i * 4096)), Value(i + 1)) << i;
  EXPECT_EQ(pTable->Lookup(WordKey(1)), nullptr);
  EXPECT_EQ(pTable->Add(WordKey(0), Value(99)), Value(1)) << "word 0 is a valid key";
}

TEST(HashTabTest, MultiWordKeysAreCopiedAndComparedWhole) {
  auto pTable = NewTable(3);
  uint32_t auKey[3] = {1, 2, 3};
  pTable->Add(reinterpret_cast<const char*>(auKey), Value(10));
  const uint32_t auSameSum[3] = {3, 2, 1};  // same bucket, different key
  pTable->Add(reinterpret_cast<const char*>(auSameSum), Value(20));
  auKey[0] = 100;  // the table holds its own copy
  const uint32_t auOriginal[3] = {1, 2, 3};
  EXPECT_EQ(pTable->Lookup(reinterpret_cast<const char*>(auOriginal)), Value(10));
  EXPECT_EQ(pTable->Lookup(reinterpret_cast<const char*>(auSameSum)), Value(20));
  EXPECT_EQ(pTable->Lookup(reinterpret_cast<const char*>(auKey)), nullptr);
  EXPECT_EQ(pTable->NumEntries(), 2u);
  // These bring the table to 102 entries, past the growths at 12 and 48, so whole keys must
  // survive the move. auMore is gone after each pass, which again needs the table's own copy.
  for (uint32_t i = 0; i < 100; ++i) {
    const uint32_t auMore[3] = {i, i * 7, 0xffffffffu - i};
    pTable->Add(reinterpret_cast<const char*>(auMore), Value(1000 + i));
  }
  for (uint32_t i = 0; i < 100; ++i) {
    const uint32_t auMore[3] = {i, i * 7, 0xffffffffu - i};
    ASSERT_EQ(pTable->Lookup(reinterpret_cast<const char*>(auMore)), Value(1000 + i)) << i;
  }
}

TEST(HashTabTest, Remove) {
  auto pTable = NewTable(0);
  for (int i = 0; i < 20; ++i) pTable->Add(("k" + std::to_string(i)).c_str(), Value(static_cast<uintptr_t>(i) + 1));
  EXPECT_FALSE(pTable->Remove("absent"));
  EXPECT_EQ(pTable->NumEntries(), 20u);
  for (int i = 0; i < 20; i += 2) EXPECT_TRUE(pTable->Remove(("k" + std::to_string(i)).c_str()));
  EXPECT_FALSE(pTable->Remove("k0"));
  EXPECT_EQ(pTable->NumEntries(), 10u);
  // Only the even keys were removed; the odd ones must still be found with their values, even
  // where they shared a bucket with a removed one.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(pTable->Lookup(("k" + std::to_string(i)).c_str()), i % 2 ? Value(static_cast<uintptr_t>(i) + 1) : nullptr);
  }
}

TEST(HashTabTest, NullStringKeyIsRefused) {
  auto pTable = NewTable(0);
  // Add also returns null for a new key, so only the entry count below shows that nothing was
  // stored.
  EXPECT_EQ(pTable->Add(nullptr, Value(1)), nullptr);
  EXPECT_EQ(pTable->Lookup(nullptr), nullptr);
  EXPECT_FALSE(pTable->Remove(nullptr));
  EXPECT_EQ(pTable->NumEntries(), 0u);
  EXPECT_EQ(HashTab::Create(-1), nullptr);
}

// For string keys only. The bound of 1000 ends the walk if the iterator never returns null, and a
// failed emplace reveals a key visited twice.
std::map<std::string, uintptr_t> Walk(const HashTab& table) {
  std::map<std::string, uintptr_t> seen;
  std::unique_ptr<HashTab::Iterator> pIter(HashTab::Iterator::Create(table));
  const char* pszKey = nullptr;
  void* pValue;
  for (int i = 0; i < 1000 && (pValue = pIter->Next(pszKey)) != nullptr; ++i) {
    EXPECT_TRUE(seen.emplace(pszKey, reinterpret_cast<uintptr_t>(pValue)).second) << "twice: " << pszKey;
  }
  return seen;
}

TEST(HashTabTest, IteratorVisitsEveryEntryOnce) {
  auto pTable = NewTable(0);
  EXPECT_TRUE(Walk(*pTable).empty());
  std::map<std::string, uintptr_t> expected;
  // 50 entries pass the growth at 48, leaving 64 buckets of which at least 14 are empty and must
  // be skipped.
  for (uintptr_t i = 0; i < 50; ++i) {
    std::string strKey = "stream" + std::to_string(i);
    pTable->Add(strKey.c_str(), Value(i + 1));
    expected[strKey] = i + 1;
  }
  EXPECT_EQ(Walk(*pTable), expected);
}

TEST(HashTabTest, IteratorGoesBucketByBucket) {
  auto pTable = NewTable(0);
  // One-letter keys land in bucket (letter & 3); within a bucket the newest comes first.
  for (const char* pszKey : {"a", "b", "e", "d", "h"}) pTable->Add(pszKey, Value(1));
  // Five entries stay below 12, so the table keeps its 4 buckets; a growth would change the order.
  std::unique_ptr<HashTab::Iterator> pIter(HashTab::Iterator::Create(*pTable));
  std::string strOrder;
  const char* pszKey;
  while (pIter->Next(pszKey) != nullptr) strOrder += pszKey;
  EXPECT_EQ(strOrder, "hdeab");  // bucket 0: h, d; bucket 1: e, a; bucket 2: b
}

}  // namespace
