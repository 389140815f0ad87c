/*
 * Tests Base64 coding, the SHA-1 digest, the string helpers and a doubly linked list that deletes
 * its nodes. Small wrappers such as Encode, Decode, Sha1Hex, Take, Tokens and Values turn raw
 * buffers and pointers into standard types, so that most cases are rows of a table compared by
 * value. The wrappers also take care of ownership: Decode and Take free what the tested function
 * allocated. Values checks the links of the list while it collects the numbers.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/util/Base64.h"
#include "foundation/util/Sha1.h"
#include "foundation/util/SimpleList.h"
#include "foundation/util/StringUtil.h"

namespace {

// ---- Base64 ----------------------------------------------------------------

std::string Encode(const std::string& strIn) {
  char szOut[64];
  // The encoder writes no terminating zero, so the string is built from the returned length. A
  // negative length becomes a text that matches no row of the vectors.
  int32_t iLen = EncodeBase64(reinterpret_cast<const uint8_t*>(strIn.data()),
                              static_cast<uint32_t>(strIn.size()), szOut, sizeof(szOut));
  return iLen < 0 ? "<error>" : std::string(szOut, static_cast<size_t>(iLen));
}

TEST(Base64Test, Rfc4648Vectors) {
  const struct {
    const char* pszIn;
    const char* pszOut;
  } kCases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"user:pass", "dXNlcjpwYXNz"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Encode(c.pszIn), c.pszOut) << c.pszIn;
}

TEST(Base64Test, UsesTheWholeAlphabetAndHighBytes) {
  // The first three bytes split into the 6-bit values 62, 63, 62, 63, the last two letters of the
  // alphabet. The other three give 0, 1, 2, 3, which are A to D. Bytes above 0x7f would go wrong
  // here if they were treated as signed.
  const uint8_t aucIn[] = {0xfb, 0xff, 0xbf, 0x00, 0x10, 0x83};
  // Nine zeroed characters, of which eight are offered to the encoder: the ninth stays zero and
  // ends the string for the comparison below.
  char szOut[9] = {};
  ASSERT_EQ(EncodeBase64(aucIn, sizeof(aucIn), szOut, 8), 8);
  EXPECT_STREQ(szOut, "+/+/ABCD");
}

TEST(Base64Test, RefusesNullPointersAndShortOutput) {
  const uint8_t aucIn[4] = {1, 2, 3, 4};
  char szOut[8];
  memset(szOut, '#', sizeof(szOut));
  EXPECT_EQ(EncodeBase64(nullptr, 4, szOut, sizeof(szOut)), -1);
  EXPECT_EQ(EncodeBase64(aucIn, 4, nullptr, sizeof(szOut)), -1);
  EXPECT_EQ(EncodeBase64(aucIn, 4, szOut, 7), -1);  // needs 8
  EXPECT_EQ(szOut[0], '#') << "nothing is written when the output is too small";
  EXPECT_EQ(EncodeBase64(aucIn, 3, szOut, 4), 4);    // exact fit, no zero written
  EXPECT_EQ(szOut[4], '#');
  // Empty input needs no room, so a capacity of zero is accepted and the result is 0, not -1.
  EXPECT_EQ(EncodeBase64(aucIn, 0, szOut, 0), 0);
}

std::vector<uint8_t> Decode(const char* pszText, int32_t bTrim) {
  // The length is used only when a buffer came back. A null result and a buffer of length zero
  // therefore both give an empty vector, and the table does not tell them apart.
  uint32_t uLen = 12345;
  uint8_t* p = Base64Decode(pszText, &uLen, bTrim);
  std::vector<uint8_t> v;
  if (p) {
    EXPECT_EQ(p[uLen], 0) << "one more zero byte";
    v.assign(p, p + uLen);
  }
  delete[] p;
  return v;
}

std::vector<uint8_t> Bytes(const char* psz, size_t uLen) { return std::vector<uint8_t>(psz, psz + uLen); }

// Text is decoded in groups of four characters and a remainder is dropped. In the row with the
// line break, the values 25, 38, 0, 61 of the first group give 66 60 3d, the second group gives bd
// 89 85, and the ninth character is left over.
TEST(Base64Test, DecodeTable) {
  const struct {
    const char* pszText;
    // Nonzero cuts the zero bytes at the end of the result. '=' decodes as zero bits, so
    // "Zm9vYg==" gives four bytes with the cut and six without it.
    int32_t bTrim;
    std::vector<uint8_t> vExpected;
  } kCases[] = {
      {"Zm9vYg==", 1, Bytes("foob", 4)},
      {"Zm9vYg==", 0, Bytes("foob\0\0", 6)},
      {"Zm8=", 1, Bytes("fo", 2)},  // one '=': two bytes with trim
      {"Zm8=", 0, Bytes("fo\0", 3)},  // three without, the last zero
      {"Zm9vYm", 1, Bytes("foo", 3)},  // six characters: only the first group
      {"Zm9", 1, {}},
      {"", 0, {}},
      {"AAAA", 1, {}},  // trim removes data zeros as well
      {"AAAA", 0, Bytes("\0\0\0", 3)},
      {"+/+/", 0, {0xfb, 0xff, 0xbf}},
      {"Zm\n9vYmFy", 0, {0x66, 0x60, 0x3d, 0xbd, 0x89, 0x85}},  // a line break counts as 0 in place
  };
  for (const auto& c : kCases) EXPECT_EQ(Decode(c.pszText, c.bTrim), c.vExpected) << c.pszText << " trim " << c.bTrim;
}

TEST(Base64Test, SrtpKeyRoundTrip) {
  uint8_t aucKey[30];
  // The bytes run from 1 to 204. The last one is not zero, which matters because the decoding
  // below trims zeros at the end and would otherwise shorten the key. Thirty bytes are ten full
  // groups, hence 40 characters and no '='.
  for (int i = 0; i < 30; ++i) aucKey[i] = static_cast<uint8_t>(i * 7 + 1);
  char* pszText = Base64Encode(aucKey, sizeof(aucKey));
  ASSERT_NE(pszText, nullptr);
  EXPECT_EQ(strlen(pszText), 40u);
  EXPECT_EQ(Decode(pszText, 1), std::vector<uint8_t>(aucKey, aucKey + 30));
  delete[] pszText;
  EXPECT_EQ(Base64Encode(nullptr, 3), nullptr);
  // Starts at 7 so that the check for 0 proves the length is written even when the input is null.
  uint32_t uLen = 7;
  EXPECT_EQ(Base64Decode(nullptr, &uLen, 1), nullptr);
  EXPECT_EQ(uLen, 0u);
}

// ---- SHA-1 -----------------------------------------------------------------

std::string Hex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string str;
  for (size_t i = 0; i < n; ++i) {
    str += kHex[p[i] >> 4];
    str += kHex[p[i] & 15];
  }
  return str;
}

std::string Sha1Hex(const std::string& strIn) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  // The length parameter is signed, unlike that of the MD5 update; zero and negative values have a
  // test of their own below.
  Sha1Update(&ctx, strIn.data(), static_cast<int32_t>(strIn.size()));
  uint8_t aucDigest[SHA1_DIGEST_SIZE];
  Sha1Final(&ctx, aucDigest);
  return Hex(aucDigest, sizeof(aucDigest));
}

// SHA-1 appends one marker byte and an 8-byte length. With 55 bytes that makes 55 + 1 + 8 = 64,
// exactly one block, while 56 bytes make 65 and need a second block. The 64-byte row puts all of
// the padding in a block of its own.
TEST(Sha1Test, Fips180Vectors) {
  const struct {
    std::string strIn;
    const char* pszDigest;
  } kCases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},  // padding fits the block
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},  // padding needs a block more
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Sha1Hex(c.strIn), c.pszDigest) << c.strIn.size();
}

TEST(Sha1Test, MillionA) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  const std::string strChunk(1000, 'a');
  // 1000 is 15 blocks of 64 and 40 bytes over, so most updates begin with a partly filled block
  // left by the one before.
  for (int i = 0; i < 1000; ++i) Sha1Update(&ctx, strChunk.data(), 1000);
  uint8_t aucDigest[SHA1_DIGEST_SIZE];
  Sha1Final(&ctx, aucDigest);
  EXPECT_EQ(Hex(aucDigest, sizeof(aucDigest)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1Test, SplitUpdatesGiveTheSameDigest) {
  std::string strIn;
  for (int i = 0; i < 150; ++i) strIn += static_cast<char>(i * 7 + 1);
  const std::string strWhole = Sha1Hex(strIn);
  for (size_t uFirst = 0; uFirst <= strIn.size(); ++uFirst) {
    // The second cut starts at the first one, so the middle piece is empty in the first pass and
    // then grows by 13 bytes. The outer loop also makes the first piece empty at 0 and the later
    // ones empty at 150.
    for (size_t uSecond = uFirst; uSecond <= strIn.size(); uSecond += 13) {
      Sha1Context ctx;
      Sha1Init(&ctx);
      Sha1Update(&ctx, strIn.data(), static_cast<int32_t>(uFirst));
      Sha1Update(&ctx, strIn.data() + uFirst, static_cast<int32_t>(uSecond - uFirst));
      Sha1Update(&ctx, strIn.data() + uSecond, static_cast<int32_t>(strIn.size() - uSecond));
      uint8_t aucDigest[SHA1_DIGEST_SIZE];
      Sha1Final(&ctx, aucDigest);
      ASSERT_EQ(Hex(aucDigest, sizeof(aucDigest)), strWhole) << uFirst << "," << uSecond;
    }
  }
}

TEST(Sha1Test, NonPositiveLengthsDoNothing) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1Update(&ctx, "abc", 3);
  Sha1Update(&ctx, "xyz", 0);
  Sha1Update(&ctx, "xyz", -5);
  uint8_t aucDigest[SHA1_DIGEST_SIZE];
  Sha1Final(&ctx, aucDigest);
  EXPECT_EQ(Hex(aucDigest, sizeof(aucDigest)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// ---- strings ---------------------------------------------------------------

struct StringResult {
  // Kept apart from the text because a null result and an empty string both leave strValue empty.
  bool bNull;
  std::string strValue;
};

StringResult Take(char* psz) {
  // Takes ownership: the text is copied before the array is freed, and delete[] on null does
  // nothing.
  StringResult result{psz == nullptr, psz != nullptr ? psz : ""};
  delete[] psz;
  return result;
}

TEST(StringUtilTest, CopyFunctions) {
  const struct {
    const char* pszName;
    char* pszResult;
    bool bNull;
    const char* pszValue;
  } kCases[] = {
      {"dup", DuplicateString("rtsp"), false, "rtsp"},
      {"dup empty", DuplicateString(""), false, ""},
      {"dup null", DuplicateString(nullptr), true, ""},
      {"dupN cut", DuplicateStringN("abcdef", 3), false, "abc"},
      {"dupN longer max", DuplicateStringN("ab", 10), false, "ab"},
      {"dupN stops at zero", DuplicateStringN("ab\0cd", 5), false, "ab"},
      {"dupN empty", DuplicateStringN("", 5), true, ""},
      {"dupN zero max", DuplicateStringN("abc", 0), true, ""},
      {"dupN null", DuplicateStringN(nullptr, 3), true, ""},
  };
  // The results were allocated while the table was being filled. Each row must pass through Take
  // exactly once, or its string leaks or is freed twice.
  for (const auto& c : kCases) {
    StringResult result = Take(c.pszResult);
    EXPECT_EQ(result.bNull, c.bNull) << c.pszName;
    EXPECT_EQ(result.strValue, c.pszValue) << c.pszName;
  }
}

TEST(StringUtilTest, AllocStringOfSameSize) {
  char* psz = AllocStringOfSameSize("hello");
  ASSERT_NE(psz, nullptr);
  // Five letters and the terminating zero.
  memset(psz, 'x', 6);  // six bytes are ours (ASan checks the size)
  delete[] psz;
  EXPECT_EQ(AllocStringOfSameSize(nullptr), nullptr);
}

std::vector<std::string> Tokens(const char* pszText, const char* pszDelimiters) {
  // NextToken ends a token by writing a zero into the text, so it gets a writable copy, terminator
  // included, and never the literal itself.
  std::vector<char> text(pszText, pszText + strlen(pszText) + 1);
  std::vector<std::string> tokens;
  char* pszRest = nullptr;
  char* pszToken = NextToken(text.data(), pszDelimiters, &pszRest);
  // The limit of 100 ends the loop if the tokenizer should keep returning tokens.
  for (int i = 0; pszToken != nullptr && i < 100; ++i) {
    tokens.push_back(pszToken);
    pszToken = NextToken(nullptr, pszDelimiters, &pszRest);
  }
  return tokens;
}

TEST(StringUtilTest, NextToken) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens(";a;;bc;", ";"), (V{"a", "bc"}));
  EXPECT_EQ(Tokens("a b\tc", " \t"), (V{"a", "b", "c"}));
  EXPECT_EQ(Tokens("single", ","), (V{"single"}));
  EXPECT_EQ(Tokens("", ","), V{});
  EXPECT_EQ(Tokens(",,,", ","), V{});
}

TEST(StringUtilTest, NextTokenRestPointer) {
  char szText[] = "key=value";
  char* pszRest = nullptr;
  EXPECT_STREQ(NextToken(szText, "=", &pszRest), "key");
  // The delimiter at index 3 became the end of "key", and the rest starts one past it.
  EXPECT_EQ(pszRest, szText + 4);
  EXPECT_STREQ(NextToken(nullptr, "=", &pszRest), "value");
  EXPECT_EQ(pszRest, szText + 9) << "without a further delimiter: the terminating zero";
  EXPECT_EQ(NextToken(nullptr, "=", &pszRest), nullptr);
  EXPECT_EQ(pszRest, szText + 9) << "left as it was at the end";
  EXPECT_EQ(NextToken(nullptr, nullptr, &pszRest), nullptr);
}

TEST(StringUtilTest, FindBytes) {
  // The length is given explicitly because the literal contains zeros: a b 0 c d 0 c d e. The
  // first "cd" at 3 is followed by a zero, so "cde" is found only at 6.
  const std::string strZeros("ab\0cd\0cde", 9);
  // In the overlapping row a match attempt at index 1 fails on its fourth byte. The real match
  // starts at 4, so a search that resumed too far ahead would miss it.
  struct Case {
    std::string strHay;
    std::string strNeedle;
    long lAt;  // -1: not found
  } aCases[] = {
      {"\r\n\r\n", "\r\n\r\n", 0},
      {"x\r\n\r\r\n\r\n", "\r\n\r\n", 4},  // a false start overlapping the match
      {"abc", "c", 2},
      {"abc", "abcd", -1},                           // needle longer than the text
      {"ab\r\n\r", "\r\n\r\n", -1},                 // cut before the last byte
      {strZeros, std::string("cde", 3), 6},          // zeros are bytes like others
      {strZeros, std::string("\0c", 2), 2},
      {"", "a", -1},
      {"abc", "", 0},
  };
  for (const Case& c : aCases) {
    const char* pFound = FindBytes(c.strHay.data(), c.strHay.size(), c.strNeedle.data(), c.strNeedle.size());
    long lAt = pFound ? static_cast<long>(pFound - c.strHay.data()) : -1;
    EXPECT_EQ(lAt, c.lAt) << "needle of " << c.strNeedle.size() << " bytes in " << c.strHay.size();
  }
  // Only the given length is searched: a match past it is not seen.
  const char szText[] = "xxxxabc";
  // The match occupies indexes 4 to 6. A length of 6 cuts off its last letter, and 7 just includes
  // it.
  EXPECT_EQ(FindBytes(szText, 6, "abc", 3), nullptr);
  EXPECT_EQ(FindBytes(szText, 7, "abc", 3), szText + 4);
}

// ---- SimpleList ------------------------------------------------------------

struct CountedNode : SimpleListNode {
  CountedNode(int iValue, int* piReleased) : m_iValue(iValue), m_piReleased(piReleased) {}
  // The list deletes through the base type, so this count rises only if the base destructor is
  // virtual. It shows that the whole node was destroyed.
  ~CountedNode() override { ++*m_piReleased; }
  int m_iValue;
  int* m_piReleased;
  std::string m_strOwned = std::string(100, 'x');  // released with the node (ASan: no leak)
};

std::vector<int> Values(const SimpleList& list) {
  std::vector<int> values;
  const SimpleListNode* pPrev = nullptr;
  for (SimpleListNode* p = list.Head(); p != nullptr; p = p->m_pNext) {
    // Walks forward while comparing each back link with the node just left, so one pass checks
    // both directions, the tail and the count.
    EXPECT_EQ(p->m_pPrev, pPrev);
    // The cast holds because these tests put nothing but CountedNode objects into a list.
    values.push_back(static_cast<CountedNode*>(p)->m_iValue);
    pPrev = p;
  }
  EXPECT_EQ(list.Tail(), pPrev);
  EXPECT_EQ(list.Count(), static_cast<int32_t>(values.size()));
  return values;
}

TEST(SimpleListTest, InsertPushAndClearReleaseRealNodes) {
  int iReleased = 0;
  SimpleList list;
  auto* pFirst = new CountedNode(1, &iReleased);
  // A null position means the front. On an empty list the new node becomes both head and tail.
  list.InsertAfter(nullptr, pFirst);
  EXPECT_EQ(list.Head(), pFirst);
  EXPECT_EQ(list.Tail(), pFirst);
  list.PushBack(new CountedNode(3, &iReleased));
  // From here the list grows from 1 3 to 1 2 3, then 0 1 2 3, then 0 1 2 3 4: an insertion in the
  // middle, at the front and at the tail, each of which moves different links.
  list.InsertAfter(pFirst, new CountedNode(2, &iReleased));
  list.InsertAfter(nullptr, new CountedNode(0, &iReleased));
  list.InsertAfter(list.Tail(), new CountedNode(4, &iReleased));
  EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 4}));

  list.Clear();
  EXPECT_EQ(iReleased, 5);
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  EXPECT_EQ(list.Count(), 0);
  // Clearing an empty list must not delete the old nodes again, so the count stays at 5.
  list.Clear();
  EXPECT_EQ(iReleased, 5);
}

TEST(SimpleListTest, DestructionReleasesNodes) {
  int iReleased = 0;
  {
    SimpleList list;
    list.PushBack(new CountedNode(1, &iReleased));
    list.PushBack(new CountedNode(2, &iReleased));
  }
  EXPECT_EQ(iReleased, 2);
}

}  // namespace
