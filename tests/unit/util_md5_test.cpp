/*
 * Checks the MD5 code against known digests, against a reference for lengths 0 to 200, and for 201
 * ways of cutting one 200-byte input in two. Whole inputs go through Hex, which has the digest
 * formatted into a local buffer. The split test instead runs init, two updates and final on its
 * own context, so it depends on state carried between updates. The last test covers the form that
 * allocates its result.
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "unit/reference_md5.h"

#include "foundation/util/Md5.h"

namespace {

std::string Hex(const char* pszText, size_t uLen) {
  char szHex[MD5_HEX_SIZE];
  // The returned pointer is turned into a std::string before szHex goes out of scope, so no
  // pointer into the local buffer leaves this function.
  return Md5HexDigest(pszText, static_cast<uint32_t>(uLen), szHex);
}

TEST(Md5Test, Rfc1321TestSuite) {
  const struct {
    const char* pszIn;
    const char* pszDigest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Hex(c.pszIn, strlen(c.pszIn)), c.pszDigest) << '"' << c.pszIn << '"';
}

// Every length around the 56- and 64-byte padding edges, and every way of
// splitting the input over two updates, against OpenSSL.
TEST(Md5Test, PaddingEdgesAndSplitUpdatesMatchOpenSsl) {
  std::string strData;
  for (int i = 0; i < 200; ++i) strData.push_back(static_cast<char>((i * 37 + 11) & 0xff));
  for (size_t uLen = 0; uLen <= strData.size(); ++uLen) {
    std::string strIn = strData.substr(0, uLen);
    ASSERT_EQ(Hex(strIn.data(), strIn.size()), ReferenceMd5Hex(strIn)) << "length " << uLen;
  }
  const std::string strExpected = ReferenceMd5Hex(strData);
  for (size_t uSplit = 0; uSplit <= strData.size(); ++uSplit) {
    Md5Context stContext;
    Md5Init(&stContext);
    Md5Update(&stContext, strData.data(), static_cast<uint32_t>(uSplit));
    Md5Update(&stContext, strData.data() + uSplit, static_cast<uint32_t>(strData.size() - uSplit));
    uint8_t aucDigest[MD5_DIGEST_SIZE];
    Md5Final(aucDigest, &stContext);
    char szHex[MD5_HEX_SIZE];
    // Byte i writes its two digits at offset 2 * i plus a terminator that the next byte
    // overwrites. Byte 15 ends with the terminator at offset 32, so the buffer needs 33
    // characters.
    for (int i = 0; i < MD5_DIGEST_SIZE; ++i) snprintf(szHex + 2 * i, 3, "%02x", aucDigest[i]);
    ASSERT_EQ(std::string(szHex), strExpected) << "split at " << uSplit;
    const uint8_t aucZero[sizeof(Md5Context)] = {};
    EXPECT_EQ(memcmp(&stContext, aucZero, sizeof(stContext)), 0) << "the context is zeroed";
  }
}

TEST(Md5Test, HexDigestAllocatesWhenNoOutputIsGiven) {
  char* psz = Md5HexDigest("abc", 3, nullptr);
  ASSERT_NE(psz, nullptr);
  EXPECT_STREQ(psz, "900150983cd24fb0d6963f7d28e17f72");
  delete[] psz;
}

}  // namespace
