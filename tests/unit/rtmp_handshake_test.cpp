/*
 * Checks the RTMP handshake builders and the Diffie-Hellman key wrapper against values worked out
 * separately with OpenSSL. A complex C0C1 is built from a fresh CryptoWrapper, and the public key
 * is read back from that same wrapper afterwards, so the tests can look for it in the block. The
 * digest is recomputed over the finished bytes, so key and padding must be in place before the
 * builder takes it. Other tests pin the offset arithmetic, the refusal of short buffers, the C2
 * reply and the way copies of a wrapper share one key pair.
 */
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtmp/handshake/RtmpHandshake.h"
#include "vqc_crypto.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Result = RtmpHandshake::Result;

constexpr uint32_t kBlock = RtmpHandshake::kBlockSize;

// The reference HMAC-SHA256, straight from OpenSSL.
Bytes ReferenceHmac(const uint8_t* pData, size_t uLen, const uint8_t* pKey, size_t uKeyLen) {
  Bytes digest(32);
  unsigned int uOut = 0;
  HMAC(EVP_sha256(), pKey, static_cast<int>(uKeyLen), pData, uLen, digest.data(), &uOut);
  return digest;
}

// A server's digest check of a 1536-byte block: the four bytes at uBase give
// the offset, the HMAC over the other 1504 bytes must equal the 32 there.
bool DigestMatches(const uint8_t* pBlock, uint32_t uBase, const uint8_t* pKey, size_t uKeyLen) {
  // With uBase 8 the offset runs from 12 to 739, with uBase 772 from 776 to 1503, so the 32 digest
  // bytes end inside the block even at the largest sum. Bytes 100, 50, 7, 1 add up to 158 and give
  // 170 for uBase 8.
  uint32_t uOffset = (pBlock[uBase] + pBlock[uBase + 1] + pBlock[uBase + 2] + pBlock[uBase + 3]) % 728 + uBase + 4;
  Bytes rest(pBlock, pBlock + uOffset);
  rest.insert(rest.end(), pBlock + uOffset + 32, pBlock + kBlock);
  return ReferenceHmac(rest.data(), rest.size(), pKey, uKeyLen) == Bytes(pBlock + uOffset, pBlock + uOffset + 32);
}

// Finds the key's exact length by offering ever smaller buffers until CopyPubKey refuses one. The
// result therefore has no leading zero bytes and can be shorter than the group's prime.
Bytes PublicKey(CryptoWrapper& keyPair) {
  Bytes key(256);
  int iLen = 256;
  while (iLen > 1 && keyPair.CopyPubKey(key.data(), iLen - 1)) --iLen;
  // Copies once more at the accepted size, because the attempt that ended the loop was normally a
  // refused one.
  EXPECT_TRUE(keyPair.CopyPubKey(key.data(), iLen));
  key.resize(iLen);
  return key;
}

// The top byte is widened before the shift: as a plain int, a value of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t BigEndian32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | p[2] << 8 | p[3]; }

// True when the key lies in the subgroup of generator 2 of the safe prime p
// (y^((p-1)/2) = 1), i.e. it was made in that group.
bool InGeneratorSubgroup(const Bytes& key, BIGNUM* pPrime) {
  // Takes ownership of pPrime and frees it below, so callers pass a newly allocated prime and must
  // not use it again.
  BN_CTX* pContext = BN_CTX_new();
  BIGNUM* pKey = BN_bin2bn(key.data(), static_cast<int>(key.size()), nullptr);
  BIGNUM* pOrder = BN_dup(pPrime);
  BIGNUM* pPower = BN_new();
  // Turns the copy of p into (p-1)/2. With p = 23 the exponent is 11: 2^11 = 2048 leaves 1, so 2
  // is in the subgroup, while 5^11 leaves 22, so 5 is not.
  BN_sub_word(pOrder, 1);
  BN_rshift1(pOrder, pOrder);
  BN_mod_exp(pPower, pKey, pOrder, pPrime, pContext);
  // The value 1 passes the power test trivially and a key of p or more is not reduced, so both are
  // ruled out separately.
  bool bIn = BN_cmp(pKey, pPrime) < 0 && !BN_is_one(pKey) && BN_is_one(pPower);
  BN_free(pPower);
  BN_free(pOrder);
  BN_free(pKey);
  BN_free(pPrime);
  BN_CTX_free(pContext);
  return bIn;
}

// The buffer has its full size from the start, because the builder writes into memory the caller
// provides. The key is kept without padding, as PublicKey returns it.
struct BuiltC0C1 {
  Bytes c0c1 = Bytes(RtmpHandshake::kC0C1Size);
  Bytes publicKey;
};

BuiltC0C1 BuildComplex(uint32_t uTime) {
  BuiltC0C1 built;
  CryptoWrapper keyPair(RtmpHandshake::kKeyBits, RtmpHandshake::kPrivateKeyBits);
  // A start value other than 0 shows that the builder really wrote the status.
  int iInit = -100;
  // EXPECT is used since gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(RtmpHandshake::BuildComplexC0C1(keyPair, uTime, built.c0c1.data(), built.c0c1.size(), &iInit),
            Result::kOk);
  EXPECT_EQ(iInit, 0);
  // The key can only be read now: nothing here calls Init, so the pair comes into being during the
  // build.
  built.publicKey = PublicKey(keyPair);
  return built;
}

TEST(RtmpHandshakeTest, HmacSha256MatchesRfc4231) {
  const struct {
    std::string key, data, digest;
  } kCases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"key", "", "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0"},
  };
  for (const auto& c : kCases) {
    unsigned char aucOut[32];
    HMACsha256(c.data.data(), c.data.size(), c.key.data(), c.key.size(), aucOut);
    std::string strHex;
    // The high nibble goes first, so byte 0xb0 becomes "b0" as in the expected strings.
    for (unsigned char b : aucOut) strHex += "0123456789abcdef"[b >> 4], strHex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(strHex, c.digest) << c.data;
  }
}

TEST(RtmpHandshakeTest, OffsetsCoverTheirRanges) {
  const struct {
    uint8_t ucByte;  // all four bytes that choose the offset
    uint32_t uDigest, uKey;
  } kCases[] = {{0, 12, 772}, {1, 16, 776}, {182, 12, 868}, {255, 304, 1160}};
  for (const auto& c : kCases) {
    // The filler would give itself away: four bytes of 0x55 add up to 340, which leads to offsets
    // 352 and 1112, and neither is in the table.
    Bytes block(kBlock, 0x55);
    memset(block.data() + 8, c.ucByte, 4);
    memset(block.data() + 1532, c.ucByte, 4);
    // Byte 182 tests the wrap: 4 * 182 = 728 is 0 modulo 728, hence 12 again, while the key offset
    // wraps at 632 and gets 772 + 96 = 868.
    EXPECT_EQ(RtmpHandshake::GetDigestOffset0(block.data()), c.uDigest) << int{c.ucByte};
    EXPECT_EQ(RtmpHandshake::GetDHOffset0(block.data()), c.uKey) << int{c.ucByte};
  }
  uint8_t aucHigh[kBlock] = {};
  aucHigh[8] = 255, aucHigh[9] = 255, aucHigh[10] = 217;  // 727
  aucHigh[1532] = 255, aucHigh[1533] = 255, aucHigh[1534] = 121;  // 631
  // These are the highest offsets. The digest ends at 739 + 32 = 771, before the key range starts
  // at 772, and the key ends at 1403 + 128 = 1531, before its own chooser bytes at 1532.
  EXPECT_EQ(RtmpHandshake::GetDigestOffset0(aucHigh), 739u);
  EXPECT_EQ(RtmpHandshake::GetDHOffset0(aucHigh), 1403u);
}

// Properties of many complex C0C1 blocks, each checked independently of the
// builder.
TEST(RtmpHandshakeTest, ComplexC0C1Properties) {
  // The C1 digest is keyed with the first 30 bytes of this key; the C2 test below uses 62.
  const uint8_t* pKey = RtmpHandshake::kClientKey;
  const struct {
    const char* pszName;
    std::function<bool(const Bytes&, const Bytes&, uint32_t)> check;  // C0C1, public key, time
  } kProperties[] = {
      {"C0 is 3", [](const Bytes& c, const Bytes&, uint32_t) { return c[0] == 3; }},
      {"time big-endian", [](const Bytes& c, const Bytes&, uint32_t t) { return BigEndian32(&c[1]) == t; }},
      {"bytes 4-7 are 0A 00 0C 02",
       [](const Bytes& c, const Bytes&, uint32_t) { return Bytes(&c[5], &c[9]) == Bytes{0x0A, 0x00, 0x0C, 0x02}; }},
      {"digest verifies at the bytes-8-11 offset with the client key",
       [pKey](const Bytes& c, const Bytes&, uint32_t) { return DigestMatches(&c[1], 8, pKey, 30); }},
      {"no digest at the bytes-772-775 offset",
       [pKey](const Bytes& c, const Bytes&, uint32_t) { return !DigestMatches(&c[1], 772, pKey, 30); }},
      {"public key right-aligned at its offset",
       [](const Bytes& c, const Bytes& key, uint32_t) {
         // Offsets count from the start of C1, which is one byte into the buffer, after C0.
         const uint8_t* pField = &c[1] + RtmpHandshake::GetDHOffset0(&c[1]);
         // A 127-byte key gets one zero in front. The subtraction relies on the key having at most
         // 128 bytes, which the 1024-bit group ensures.
         Bytes expected(128 - key.size(), 0);
         expected.insert(expected.end(), key.begin(), key.end());
         return Bytes(pField, pField + 128) == expected;
       }},
      {"public key in the 1024-bit group",
       [](const Bytes&, const Bytes& key, uint32_t) { return InGeneratorSubgroup(key, BN_get_rfc2409_prime_1024(nullptr)); }},
  };
  Bytes firstBlock;
  for (uint32_t i = 0; i < 40; ++i) {
    // Starts with the top bit set and changes all four bytes with each step (0x80000000,
    // 0x81020304, ...), so a wrong byte order or a sign error shows.
    uint32_t uTime = 0x01020304u * i + 0x80000000u;
    BuiltC0C1 built = BuildComplex(uTime);
    for (const auto& p : kProperties) EXPECT_TRUE(p.check(built.c0c1, built.publicKey, uTime)) << p.pszName << ", block " << i;
    if (i == 0) {
      firstBlock = built.c0c1;
    } else if (i == 1) {
      // Skips C0, the time and the four fixed bytes, as the time alone would make two blocks
      // differ.
      EXPECT_NE(Bytes(firstBlock.begin() + 9, firstBlock.end()), Bytes(built.c0c1.begin() + 9, built.c0c1.end()));
    }
  }
}

// About one key in 256 has a zero top byte: it must sit behind a zero, not
// leave the field's last byte random.
TEST(RtmpHandshakeTest, ShortPublicKeyGetsLeadingZero) {
  // Stops at the first short key. At about one in 256, 20000 tries would be expected to hit 78 of
  // them, so running out points to a fault rather than bad luck.
  for (int i = 0; i < 20000; ++i) {
    BuiltC0C1 built;
    CryptoWrapper keyPair(1024, 256);
    int iInit = 0;
    ASSERT_EQ(RtmpHandshake::BuildComplexC0C1(keyPair, 0, built.c0c1.data(), built.c0c1.size(), &iInit), Result::kOk);
    Bytes key = PublicKey(keyPair);
    if (key.size() == 128) continue;
    const uint8_t* pField = &built.c0c1[1] + RtmpHandshake::GetDHOffset0(&built.c0c1[1]);
    EXPECT_EQ(Bytes(pField, pField + 128 - key.size()), Bytes(128 - key.size(), 0));
    EXPECT_EQ(Bytes(pField + 128 - key.size(), pField + 128), key);
    // The key field is part of the bytes under the HMAC, so this fails if the zero is put in after
    // the digest was computed.
    EXPECT_TRUE(DigestMatches(&built.c0c1[1], 8, RtmpHandshake::kClientKey, 30));
    return;
  }
  FAIL() << "no short key in 20000";
}

TEST(RtmpHandshakeTest, SimpleC0C1Layout) {
  Bytes first(RtmpHandshake::kC0C1Size), second(RtmpHandshake::kC0C1Size);
  ASSERT_EQ(RtmpHandshake::BuildSimpleC0C1(0x11223344u, first.data(), first.size()), Result::kOk);
  ASSERT_EQ(RtmpHandshake::BuildSimpleC0C1(0x11223344u, second.data(), second.size()), Result::kOk);
  // The time stands low byte first here, unlike in the complex block, and is followed by four
  // zeros.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 9), (Bytes{3, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}));
  // Both blocks carry the same time, so a difference can only come from the filler.
  EXPECT_NE(Bytes(first.begin() + 9, first.end()), Bytes(second.begin() + 9, second.end()));
}

TEST(RtmpHandshakeTest, ShortBuffersAreRefused) {
  Bytes out(RtmpHandshake::kC0C1Size);
  Bytes s1(kBlock, 1);
  CryptoWrapper keyPair(1024, 256);
  int iInit = 0;
  // 1536 bytes hold C1 but not the C0 byte in front of it.
  EXPECT_EQ(RtmpHandshake::BuildComplexC0C1(keyPair, 0, out.data(), 1536, &iInit), Result::kNoRoom);
  EXPECT_EQ(RtmpHandshake::BuildSimpleC0C1(0, out.data(), 1536), Result::kNoRoom);
  // The input and the output length are each tried one byte short, with the other one large
  // enough.
  EXPECT_EQ(RtmpHandshake::BuildC2(s1.data(), 1535, out.data(), out.size()), Result::kNoRoom);
  EXPECT_EQ(RtmpHandshake::BuildC2(s1.data(), kBlock, out.data(), 1535), Result::kNoRoom);
}

TEST(RtmpHandshakeTest, KeyInitFailureIsReported) {
  CryptoWrapper keyPair(1024, 2000);  // a private key longer than the prime
  Bytes out(RtmpHandshake::kC0C1Size);
  int iInit = 0;
  EXPECT_EQ(RtmpHandshake::BuildComplexC0C1(keyPair, 0, out.data(), out.size(), &iInit), Result::kKeyInitFailed);
  // The Result names the step that failed, while iInit carries the detailed code.
  EXPECT_EQ(iInit, -5);
}

// C2 answers S1 blocks whose digest sits at the lowest, a middle and the
// highest offset: server time, then a digest under the key derived from S1's.
TEST(RtmpHandshakeTest, C2DigestIsKeyedByS1Digest) {
  const struct {
    uint8_t aucChooser[4];  // S1 bytes 8-11
    uint32_t uOffset;
  } kCases[] = {{{0, 0, 0, 0}, 12}, {{100, 50, 7, 1}, 170}, {{255, 255, 217, 0}, 739}};
  for (const auto& c : kCases) {
    Bytes s1s2(2 * kBlock);
    // Neighbouring bytes differ, so a digest read from a wrong offset gives another key and the
    // comparison fails.
    for (size_t i = 0; i < s1s2.size(); ++i) s1s2[i] = static_cast<uint8_t>(i * 31 + 7);
    memcpy(&s1s2[8], c.aucChooser, 4);
    Bytes serverDigest(32);
    for (int i = 0; i < 32; ++i) serverDigest[i] = static_cast<uint8_t>(0xA0 + i);
    // Even the lowest offset, 12, begins right after the chooser bytes 8-11, so this copy leaves
    // them intact.
    memcpy(&s1s2[c.uOffset], serverDigest.data(), 32);

    Bytes c2(kBlock);
    ASSERT_EQ(RtmpHandshake::BuildC2(s1s2.data(), s1s2.size(), c2.data(), c2.size()), Result::kOk);
    // Two HMACs are chained: S1's digest under 62 bytes of the client key gives a 32-byte key, and
    // that one signs the first 1504 bytes of C2.
    Bytes key = ReferenceHmac(serverDigest.data(), 32, RtmpHandshake::kClientKey, 62);
    EXPECT_EQ(Bytes(c2.begin(), c2.begin() + 4), Bytes(s1s2.begin(), s1s2.begin() + 4)) << c.uOffset;
    EXPECT_EQ(Bytes(c2.begin() + 1504, c2.end()), ReferenceHmac(c2.data(), 1504, key.data(), key.size())) << c.uOffset;
  }
}

TEST(CryptoWrapperTest, KeySizes) {
  unsigned char aucKey[256];
  CryptoWrapper none(1024, 256);
  EXPECT_FALSE(none.CopyPubKey(aucKey, 128)) << "no key pair before Init";

  CryptoWrapper small(1024, 256);
  ASSERT_EQ(small.Init(), 0);
  Bytes key = PublicKey(small);
  EXPECT_LE(key.size(), 128u);
  EXPECT_FALSE(small.CopyPubKey(aucKey, 0));
  // PublicKey returned the smallest size that works, so one byte less has to be refused.
  EXPECT_FALSE(small.CopyPubKey(aucKey, static_cast<int>(key.size()) - 1));
  EXPECT_TRUE(InGeneratorSubgroup(key, BN_get_rfc2409_prime_1024(nullptr)));

  CryptoWrapper large(2048, 256);
  ASSERT_EQ(large.Init(), 0);
  Bytes largeKey = PublicKey(large);
  // More than 128 bytes shows that the size argument selects the larger group.
  EXPECT_GT(largeKey.size(), 128u);
  EXPECT_LE(largeKey.size(), 256u);
  EXPECT_TRUE(InGeneratorSubgroup(largeKey, BN_get_rfc3526_prime_2048(nullptr)));
}

TEST(CryptoWrapperTest, CopyPubKeyInto127FailsForA128ByteKey) {
  unsigned char aucKey[128];
  for (int i = 0; i < 100; ++i) {
    CryptoWrapper keyPair(1024, 256);
    ASSERT_EQ(keyPair.Init(), 0);
    // A refusal at 127 means the key needs all 128 bytes. Only about one key in 256 is shorter, so
    // the first round nearly always gets here.
    if (!keyPair.CopyPubKey(aucKey, 127)) {
      EXPECT_TRUE(keyPair.CopyPubKey(aucKey, 128));
      return;
    }
  }
  FAIL() << "no 128-byte key in 100";
}

// Copies share one key pair; each frees its reference once, in any order
// (ASan reports a double free or a leak).
TEST(CryptoWrapperTest, CopiesShareTheKeyPair) {
  auto* pOriginal = new CryptoWrapper(1024, 256);
  ASSERT_EQ(pOriginal->Init(), 0);
  Bytes key = PublicKey(*pOriginal);

  CryptoWrapper copy(*pOriginal);
  CryptoWrapper assigned(2048, 256);
  ASSERT_EQ(assigned.Init(), 0);
  assigned = *pOriginal;  // drops its own pair
  CryptoWrapper& self = assigned;
  // Self-assignment must keep the pair; the later comparison with key would fail if it were
  // dropped.
  assigned = self;
  CryptoWrapper empty(1024, 256);
  CryptoWrapper emptied(copy);
  // Assigning a wrapper that never ran Init takes the pair away from the target, while copy, which
  // shared it, must still have its key below.
  emptied = empty;
  unsigned char aucKey[128];
  EXPECT_FALSE(emptied.CopyPubKey(aucKey, 128));

  // The source goes first, so the remaining holders have to keep the pair alive themselves.
  delete pOriginal;
  EXPECT_EQ(PublicKey(copy), key);
  EXPECT_EQ(PublicKey(assigned), key);

  ASSERT_EQ(copy.Init(), 0);  // a new pair for the copy only
  EXPECT_NE(PublicKey(copy), key);
  EXPECT_EQ(PublicKey(assigned), key);
}

}  // namespace
