// The blocks of the client side of the RTMP handshake, built into caller
// buffers: the complex C0C1 (public key and digest), the simple C0C1, and C2
// answering a server's S1. No socket code.
#pragma once

#include <stdint.h>

#include "vqc_crypto.h"

class RtmpHandshake {
 public:
  static constexpr uint8_t kVersion = 3;               // C0
  static constexpr uint32_t kBlockSize = 1536;         // C1, C2, S1, S2
  static constexpr uint32_t kC0C1Size = 1 + kBlockSize;
  static constexpr uint32_t kS0S1S2Size = 1 + 2 * kBlockSize;
  static constexpr uint32_t kDigestSize = 32;
  static constexpr uint32_t kPublicKeySize = 128;
  static constexpr int kKeyBits = 1024;
  static constexpr int kPrivateKeyBits = 256;
  static constexpr uint32_t kClientKeySize = 62;
  static constexpr uint32_t kClientKeyTextSize = 30;  // the part that keys C1's digest
  static const uint8_t kClientKey[kClientKeySize];

  enum class Result {
    kOk,
    kNoRoom,           // the output buffer is too small, or S1 too short
    kNoRandom,         // the random generator failed
    kKeyInitFailed,    // CryptoWrapper::Init failed
    kPublicKeyFailed,  // the public key does not fit its 128-byte field
  };

  // Where a block's digest lies: (B[8] + ... + B[11]) mod 728 + 12.
  static uint32_t GetDigestOffset0(const uint8_t* pBlock);
  // Where a block's public key lies: (B[1532] + ... + B[1535]) mod 632 + 772.
  static uint32_t GetDHOffset0(const uint8_t* pBlock);

  // Writes the 1537-byte complex C0C1: C0, time (big-endian), 0A 00 0C 02,
  // random bytes, keyPair's new public key right-aligned at its offset, and
  // the digest at its offset. keyPair gets a new key pair here; its Init
  // result goes to *piInitResult (0 when Init did not run).
  static Result BuildComplexC0C1(CryptoWrapper& keyPair, uint32_t uTime, uint8_t* pOut, uint32_t uRoom,
                                 int* piInitResult);
  // Writes the 1537-byte simple C0C1: C0, time (little-endian), four zero
  // bytes and random bytes.
  static Result BuildSimpleC0C1(uint32_t uTime, uint8_t* pOut, uint32_t uRoom);
  // Writes the 1536-byte C2 answering pS1 (at least 1536 bytes): the server's
  // time, random bytes, and a digest keyed by S1's digest.
  static Result BuildC2(const uint8_t* pS1, uint32_t uS1Len, uint8_t* pOut, uint32_t uRoom);

 private:
  static bool FillRandom(uint8_t* pOut, uint32_t uLen);
  static bool WritePublicKey(CryptoWrapper& keyPair, uint8_t* pField);
  static void WriteDigest(uint8_t* pBlock, uint32_t uOffset);
};
