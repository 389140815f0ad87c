// CSRtpProcess::SrtpUnPack, two ways. The whole input as a packet, with a
// stream set up for the packet's own SSRC (fixed master key 0x00..0x1d): a
// packet that passes loses exactly its tag and does not pass a second time.
// And, from input bytes 0-29 as master key and salt, 30-31 as a position,
// 32 as an XOR mask and the rest as a plain RTP packet: the packet protected
// by libsrtp2's own sender with that key unprotects to its plaintext, a copy
// with one byte changed is refused, a replay is refused.
#include <string.h>

#include <memory>

#include <srtp2/srtp.h>

#include "fuzz/FuzzInput.h"
#include "rtsp/srtp/CSRtpProcess.h"

namespace {

const size_t kMaxPacket = 65536;
const size_t kKeyOffset = 0;
const size_t kPositionOffset = SrtpCryptoLine::kMasterKeyLength;
const size_t kMaskOffset = kPositionOffset + 2;
const size_t kPlainOffset = kMaskOffset + 1;
const uint32_t kFixedHeaderSize = 12;

uint32_t ReadSsrc(const uint8_t* pPacket) {
  return static_cast<uint32_t>(pPacket[8]) << 24 | static_cast<uint32_t>(pPacket[9]) << 16 |
         static_cast<uint32_t>(pPacket[10]) << 8 | pPacket[11];
}

// Unprotects a copy in an exactly sized block, so that a read or write past
// its end is caught: the result, with the plaintext in *pOut when it passed.
int32_t UnpackCopy(CSRtpProcess* pProcess, const uint8_t* pPacket, uint32_t uLen, std::unique_ptr<uint8_t[]>* pOut,
                   uint32_t* puOutLen) {
  pOut->reset(new uint8_t[uLen ? uLen : 1]);
  memcpy(pOut->get(), pPacket, uLen);
  *puOutLen = uLen;
  int32_t iRet = pProcess->SrtpUnPack(pOut->get(), puOutLen);
  if (iRet != 0) FUZZ_CHECK(*puOutLen == uLen);
  return iRet;
}

void CheckRawPacket(const uint8_t* pData, uint32_t uSize) {
  CSRtpProcess process;
  SrtpStreamConfig stConfig = {};
  for (uint32_t i = 0; i < SrtpCryptoLine::kMasterKeyLength; ++i) stConfig.aMasterKey[i] = static_cast<uint8_t>(i);
  if (uSize >= kFixedHeaderSize) {
    stConfig.uSsrc = ReadSsrc(pData);
    FUZZ_CHECK(process.AddStream(&stConfig) == 0);
  }
  std::unique_ptr<uint8_t[]> packet;
  uint32_t uLen = 0;
  if (UnpackCopy(&process, pData, uSize, &packet, &uLen) != 0) return;
  FUZZ_CHECK(uLen + CSRtpProcess::kTagLength == uSize);
  FUZZ_CHECK(UnpackCopy(&process, pData, uSize, &packet, &uLen) != 0);
}

// The packet as libsrtp2's sender protects it with the key: false when the
// sender refuses it.
bool ProtectWithLibsrtp(const uint8_t* pKey, const uint8_t* pPlain, size_t nPlain, std::unique_ptr<uint8_t[]>* pOut,
                        uint32_t* puLen) {
  uint8_t aKey[SrtpCryptoLine::kMasterKeyLength];
  memcpy(aKey, pKey, sizeof(aKey));
  srtp_policy_t stPolicy;
  memset(&stPolicy, 0, sizeof(stPolicy));
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&stPolicy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&stPolicy.rtcp);
  stPolicy.ssrc.type = ssrc_any_outbound;
  stPolicy.key = aKey;
  stPolicy.window_size = CSRtpProcess::kReplayWindow;
  srtp_t pSender = nullptr;
  FUZZ_CHECK(srtp_create(&pSender, &stPolicy) == srtp_err_status_ok);
  pOut->reset(new uint8_t[nPlain + SRTP_MAX_TRAILER_LEN]);
  memcpy(pOut->get(), pPlain, nPlain);
  int iLen = static_cast<int>(nPlain);
  bool bProtected = srtp_protect(pSender, pOut->get(), &iLen) == srtp_err_status_ok;
  srtp_dealloc(pSender);
  if (!bProtected) return false;
  FUZZ_CHECK(static_cast<size_t>(iLen) == nPlain + CSRtpProcess::kTagLength);
  *puLen = static_cast<uint32_t>(iLen);
  return true;
}

void CheckProtectedPacket(const uint8_t* pData, size_t nSize) {
  if (nSize < kPlainOffset + kFixedHeaderSize) return;
  const uint8_t* pPlain = pData + kPlainOffset;
  const size_t nPlain = nSize - kPlainOffset;
  std::unique_ptr<uint8_t[]> wire;
  uint32_t uWireLen = 0;
  if (!ProtectWithLibsrtp(pData + kKeyOffset, pPlain, nPlain, &wire, &uWireLen)) return;

  CSRtpProcess process;
  SrtpStreamConfig stConfig = {};
  stConfig.uSsrc = ReadSsrc(pPlain);
  memcpy(stConfig.aMasterKey, pData + kKeyOffset, SrtpCryptoLine::kMasterKeyLength);
  FUZZ_CHECK(process.AddStream(&stConfig) == 0);

  // A changed byte first: refused, and not recorded, so the genuine packet still passes.
  std::unique_ptr<uint8_t[]> changed(new uint8_t[uWireLen]);
  memcpy(changed.get(), wire.get(), uWireLen);
  const uint32_t uPosition =
      (static_cast<uint32_t>(pData[kPositionOffset]) << 8 | pData[kPositionOffset + 1]) % uWireLen;
  changed[uPosition] ^= pData[kMaskOffset] ? pData[kMaskOffset] : 0x01;
  std::unique_ptr<uint8_t[]> out;
  uint32_t uOutLen = 0;
  FUZZ_CHECK(UnpackCopy(&process, changed.get(), uWireLen, &out, &uOutLen) != 0);

  FUZZ_CHECK(UnpackCopy(&process, wire.get(), uWireLen, &out, &uOutLen) == 0);
  FUZZ_CHECK(uOutLen == nPlain);
  FUZZ_CHECK(memcmp(out.get(), pPlain, nPlain) == 0);

  FUZZ_CHECK(UnpackCopy(&process, wire.get(), uWireLen, &out, &uOutLen) != 0);
  FUZZ_CHECK(process.GetDropCount() == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  static const bool s_bQuiet = (SilenceLogs(), true);
  (void)s_bQuiet;
  // As a host that uses libsrtp2 itself would, before the receiver's first stream.
  static const bool s_bLibsrtp = srtp_init() == srtp_err_status_ok;
  FUZZ_CHECK(s_bLibsrtp);
  if (nSize > kMaxPacket) return 0;
  CheckRawPacket(pData, static_cast<uint32_t>(nSize));
  CheckProtectedPacket(pData, nSize);
  return 0;
}
