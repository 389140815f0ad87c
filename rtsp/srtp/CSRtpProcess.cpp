/*
 * Unprotects SRTP packets in place, with one libsrtp2 session per SSRC kept in a small fixed slot
 * table. AddStream turns a key and an SSRC into a session, and RemoveStream gives the slot back.
 * SrtpUnPack checks the lengths, finds the session by the SSRC in the header and lets libsrtp2
 * verify and decrypt; a refused packet goes through Drop, which counts it. The kernel lock covers
 * session creation only, so calls on one object must not overlap.
 */
#include "rtsp/srtp/CSRtpProcess.h"

#include <string.h>

#include <openssl/crypto.h>
#include <srtp2/srtp.h>

#include "foundation/log/Log.h"
#include "vqc.h"
#include "zrt.h"

namespace {

const char* const kTag = "SRTP";
const uint32_t kFixedHeaderSize = 12;

// libsrtp2's crypto kernel is one per process, and the host may use it too:
// a second srtp_init() answers srtp_err_status_bad_param, and the host may
// have shut the kernel down again. So a session is made first, and the
// kernel initialised only when that fails for want of it. Never shut down.
// Kernel set-up and session creation share one lock.
ZRT_Mutex g_kernelMutex;

srtp_err_status_t CreateSession(srtp_t* ppSession, const srtp_policy_t* pPolicy) {
  ZRT_Guard guard(g_kernelMutex);
  srtp_err_status_t eStatus = srtp_create(ppSession, pPolicy);
  if (eStatus != srtp_err_status_init_fail) return eStatus;
  // Whatever the failed attempt left is released, so that the retry starts from null.
  if (*ppSession) srtp_dealloc(*ppSession);
  *ppSession = nullptr;
  eStatus = srtp_init();
  if (eStatus != srtp_err_status_ok) return eStatus;
  return srtp_create(ppSession, pPolicy);
}

uint32_t ReadU32(const uint8_t* p) {
  // Network byte order. The casts come before the shifts because a byte promotes to int, where a
  // top byte of 0x80 or more would reach the sign bit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// The receive step whose check a libsrtp2 result stands for.
const char* FailedStep(srtp_err_status_t eStatus) {
  switch (eStatus) {
    case srtp_err_status_replay_fail:
    case srtp_err_status_replay_old: return "srtp_rdbx_check err";
    case srtp_err_status_auth_fail: return "srtp_encrypt_auth err";
    case srtp_err_status_key_expired: return "srtp_keylimit_update err";
    case srtp_err_status_cipher_fail: return "srtp_encrypt_data err";
    case srtp_err_status_no_ctx: return "srtp_getindex err";
    case srtp_err_status_pkt_idx_old:
    case srtp_err_status_pkt_idx_adv: return "srtp_rdbx_index err";
    default: return "srtp_unprotect err";
  }
}

}  // namespace

CSRtpProcess::CSRtpProcess(int32_t iStreamId) : m_iStreamId(iStreamId) {}

CSRtpProcess::~CSRtpProcess() {
  if (m_ullDropped != 0) {
    VQC_LOG(4, kTag, "VqcId[%03d]%llu SRTP packets dropped in all", m_iStreamId,
            static_cast<unsigned long long>(m_ullDropped));
  }
  for (Slot& stSlot : m_aSlots) {
    if (stSlot.pSession) srtp_dealloc(stSlot.pSession);
  }
}

int32_t CSRtpProcess::AddStream(const SrtpStreamConfig* pConfig) {
  if (!pConfig) return VQC_ERR_PARAM;
  // pFree is null both for a known SSRC and for a full table. A known SSRC keeps its session, and
  // with it the replay window built up so far.
  Slot* pFree = FindSlot(pConfig->uSsrc) ? nullptr : FreeSlot();
  if (!pFree) return VQC_OK;
  uint8_t aKey[SrtpCryptoLine::kMasterKeyLength];
  memcpy(aKey, pConfig->aMasterKey, sizeof(aKey));
  srtp_policy_t stPolicy;
  memset(&stPolicy, 0, sizeof(stPolicy));
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&stPolicy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&stPolicy.rtcp);
  stPolicy.ssrc.type = ssrc_specific;
  stPolicy.ssrc.value = pConfig->uSsrc;
  stPolicy.key = aKey;
  stPolicy.window_size = kReplayWindow;
  srtp_t pSession = nullptr;
  srtp_err_status_t eStatus = CreateSession(&pSession, &stPolicy);
  // The policy only points at aKey, so the copy has to live until the session is created. It is
  // wiped before the status check so that both outcomes clear it.
  OPENSSL_cleanse(aKey, sizeof(aKey));
  if (eStatus != srtp_err_status_ok) {
    VQC_LOG(5, kTag, "VqcId[%03d]srtp_stream_setup err %d", m_iStreamId, static_cast<int>(eStatus));
    if (pSession) srtp_dealloc(pSession);
    return VQC_ERR_PARAM;
  }
  pFree->uSsrc = pConfig->uSsrc;
  pFree->pSession = pSession;
  return VQC_OK;
}

void CSRtpProcess::RemoveStream(uint32_t uSsrc) {
  Slot* pSlot = FindSlot(uSsrc);
  if (!pSlot) return;
  srtp_dealloc(pSlot->pSession);
  *pSlot = Slot{};
}

int32_t CSRtpProcess::SrtpUnPack(uint8_t* pPacket, uint32_t* puLen) {
  if (!pPacket || !puLen) return VQC_ERR_PARAM;
  uint32_t uLen = *puLen;
  if (ProtectedHeaderLength(pPacket, uLen) == 0) return Drop("srtp packet length err", uLen);
  Slot* pSlot = FindSlot(ReadU32(pPacket + 8));
  if (!pSlot) return Drop("srtp_getindex err", uLen);
  int iLen = static_cast<int>(uLen);
  srtp_err_status_t eStatus = srtp_unprotect(pSlot->pSession, pPacket, &iLen);
  if (eStatus != srtp_err_status_ok) return Drop(FailedStep(eStatus), uLen);
  m_ullBurst = 0;
  *puLen = static_cast<uint32_t>(iLen);
  return VQC_OK;
}

// Example: a first byte of 0x92 means 2 CSRCs and an extension, which starts at 12 + 8 = 20. If
// its length field says 3 words, the header is 20 + 4 + 12 = 36 bytes and the packet needs at
// least 46.
uint32_t CSRtpProcess::ProtectedHeaderLength(const uint8_t* pPacket, uint32_t uLen) {
  if (uLen < kFixedHeaderSize) return 0;
  uint32_t uHeader = kFixedHeaderSize + 4u * (pPacket[0] & 0x0F);
  if ((pPacket[0] & 0x10) != 0) {
    if (uLen < uHeader + 4u) return 0;
    uHeader += 4u + 4u * (static_cast<uint32_t>(pPacket[uHeader + 2]) << 8 | pPacket[uHeader + 3]);
  }
  return uLen >= uHeader + kTagLength ? uHeader : 0;
}

CSRtpProcess::Slot* CSRtpProcess::FindSlot(uint32_t uSsrc) {
  for (Slot& stSlot : m_aSlots) {
    // pSession marks a slot as used; the SSRC alone cannot, since 0 is a valid one and an empty
    // slot holds 0 too.
    if (stSlot.pSession && stSlot.uSsrc == uSsrc) return &stSlot;
  }
  return nullptr;
}

CSRtpProcess::Slot* CSRtpProcess::FreeSlot() {
  for (Slot& stSlot : m_aSlots) {
    if (!stSlot.pSession) return &stSlot;
  }
  return nullptr;
}

int32_t CSRtpProcess::Drop(const char* pszReason, uint32_t uLen) {
  ++m_ullDropped;
  // Five refusals in a row log one line but add 5 to the total. A packet that passes resets the
  // burst, so the next refusal is logged again.
  if (m_ullBurst++ == 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]%s: packet of %u bytes dropped (%llu so far)", m_iStreamId, pszReason, uLen,
            static_cast<unsigned long long>(m_ullDropped));
  }
  return VQC_ERR_PARAM;
}
