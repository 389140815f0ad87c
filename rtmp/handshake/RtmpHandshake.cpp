/*
 * Builds the client's handshake blocks in place in the caller's buffer. A block is filled with
 * random bytes first, and the fixed fields, public key and digest are then laid over them. Four of
 * those random bytes decide where the digest goes and four others where the key goes, so the fill
 * must come before the offsets are computed, and the digest, which covers everything else, must
 * come last.
 */
#include "rtmp/handshake/RtmpHandshake.h"

#include <openssl/rand.h>
#include <string.h>

namespace {

const uint8_t kComplexVersion[4] = {0x0A, 0x00, 0x0C, 0x02};

void PutBigEndian32(uint8_t* pOut, uint32_t uValue) {
  pOut[0] = static_cast<uint8_t>(uValue >> 24);
  pOut[1] = static_cast<uint8_t>(uValue >> 16);
  pOut[2] = static_cast<uint8_t>(uValue >> 8);
  pOut[3] = static_cast<uint8_t>(uValue);
}

void PutLittleEndian32(uint8_t* pOut, uint32_t uValue) {
  pOut[0] = static_cast<uint8_t>(uValue);
  pOut[1] = static_cast<uint8_t>(uValue >> 8);
  pOut[2] = static_cast<uint8_t>(uValue >> 16);
  pOut[3] = static_cast<uint8_t>(uValue >> 24);
}

uint32_t SumOfFour(const uint8_t* pBytes) { return uint32_t{pBytes[0]} + pBytes[1] + pBytes[2] + pBytes[3]; }

}  // namespace

// The standard client key of the complex handshake: printable text, then 32 bytes.
const uint8_t RtmpHandshake::kClientKey[kClientKeySize] = {
    'G',  'e',  'n',  'u',  'i',  'n',  'e',  ' ',  'A',  'd',  'o',  'b',  'e',  ' ',  'F',  'l',
    'a',  's',  'h',  ' ',  'P',  'l',  'a',  'y',  'e',  'r',  ' ',  '0',  '0',  '1',  0xF0, 0xEE,
    0xC2, 0x4A, 0x80, 0x68, 0xBE, 0xE8, 0x2E, 0x00, 0xD0, 0xD1, 0x02, 0x9E, 0x7E, 0x57, 0x6E, 0xEC,
    0x5D, 0x2D, 0x29, 0x80, 0x6F, 0xAB, 0x93, 0xB8, 0xE6, 0x36, 0xCF, 0xEB, 0x31, 0xAE};

// Four bytes sum to at most 1020, and the offset lies in 12 to 739. Four FF bytes give 1020 % 728
// + 12 = 304. The digest therefore ends before byte 772, where the earliest key can begin.
uint32_t RtmpHandshake::GetDigestOffset0(const uint8_t* pBlock) { return SumOfFour(pBlock + 8) % 728 + 12; }

// The offset lies in 772 to 1403, so the 128-byte key ends before byte 1532 and never overwrites
// the four bytes that chose its place.
uint32_t RtmpHandshake::GetDHOffset0(const uint8_t* pBlock) { return SumOfFour(pBlock + 1532) % 632 + 772; }

// piInitResult is written before the other arguments are checked, so it must not be null.
RtmpHandshake::Result RtmpHandshake::BuildComplexC0C1(CryptoWrapper& keyPair, uint32_t uTime, uint8_t* pOut,
                                                      uint32_t uRoom, int* piInitResult) {
  *piInitResult = 0;
  if (!pOut || uRoom < kC0C1Size) {
    return Result::kNoRoom;
  }
  *piInitResult = keyPair.Init();
  if (*piInitResult != 0) {
    return Result::kKeyInitFailed;
  }
  pOut[0] = kVersion;
  uint8_t* pBlock = pOut + 1;
  if (!FillRandom(pBlock, kBlockSize)) {
    return Result::kNoRandom;
  }
  PutBigEndian32(pBlock, uTime);
  memcpy(pBlock + 4, kComplexVersion, sizeof(kComplexVersion));
  if (!WritePublicKey(keyPair, pBlock + GetDHOffset0(pBlock))) {
    return Result::kPublicKeyFailed;
  }
  // The key must already be in place, because the digest covers it.
  WriteDigest(pBlock, GetDigestOffset0(pBlock));
  return Result::kOk;
}

RtmpHandshake::Result RtmpHandshake::BuildSimpleC0C1(uint32_t uTime, uint8_t* pOut, uint32_t uRoom) {
  if (!pOut || uRoom < kC0C1Size) {
    return Result::kNoRoom;
  }
  pOut[0] = kVersion;
  PutLittleEndian32(pOut + 1, uTime);
  memset(pOut + 5, 0, 4);
  return FillRandom(pOut + 9, kBlockSize - 8) ? Result::kOk : Result::kNoRandom;
}

RtmpHandshake::Result RtmpHandshake::BuildC2(const uint8_t* pS1, uint32_t uS1Len, uint8_t* pOut, uint32_t uRoom) {
  if (!pS1 || uS1Len < kBlockSize || !pOut || uRoom < kBlockSize) {
    return Result::kNoRoom;
  }
  // The digest takes the last 32 bytes of C2, not a computed offset, and signs the 1504 before
  // them.
  const uint32_t uSigned = kBlockSize - kDigestSize;
  memcpy(pOut, pS1, 4);
  if (!FillRandom(pOut + 4, uSigned - 4)) {
    return Result::kNoRandom;
  }
  uint8_t aucKey[kDigestSize];
  // Two steps: S1's digest, hashed under all 62 key bytes, gives a temporary key, and that key
  // signs C2.
  HMACsha256(pS1 + GetDigestOffset0(pS1), kDigestSize, kClientKey, kClientKeySize, aucKey);
  HMACsha256(pOut, uSigned, aucKey, kDigestSize, pOut + uSigned);
  return Result::kOk;
}

bool RtmpHandshake::FillRandom(uint8_t* pOut, uint32_t uLen) { return RAND_bytes(pOut, static_cast<int>(uLen)) == 1; }

// The key's length is the smallest room CopyPubKey accepts; shorter keys get
// leading zero bytes.
bool RtmpHandshake::WritePublicKey(CryptoWrapper& keyPair, uint8_t* pField) {
  uint8_t aucKey[kPublicKeySize];
  int iLen = static_cast<int>(kPublicKeySize);
  if (!keyPair.CopyPubKey(aucKey, iLen)) {
    return false;
  }
  // Probes ever smaller sizes until one is refused. For a 127-byte key, 127 is accepted and 126
  // refused, so iLen ends at 127 and one zero byte goes in front. A refused call leaves aucKey as
  // it was.
  while (iLen > 1 && keyPair.CopyPubKey(aucKey, iLen - 1)) {
    --iLen;
  }
  memset(pField, 0, kPublicKeySize - iLen);
  memcpy(pField + kPublicKeySize - iLen, aucKey, iLen);
  return true;
}

// HMAC over the block without the 32 bytes at uOffset, written there.
void RtmpHandshake::WriteDigest(uint8_t* pBlock, uint32_t uOffset) {
  uint8_t aucSigned[kBlockSize - kDigestSize];
  memcpy(aucSigned, pBlock, uOffset);
  // With offset 304, bytes 0 to 303 are followed by the 1200 bytes from 336 on, 1504 in all.
  memcpy(aucSigned + uOffset, pBlock + uOffset + kDigestSize, kBlockSize - uOffset - kDigestSize);
  HMACsha256(aucSigned, sizeof(aucSigned), kClientKey, kClientKeyTextSize, pBlock + uOffset);
}
