/*
 * Learns the stream's SSRC from the first packet that authenticates, since the key comes without
 * one. While the key is held, Unprotect passes packets to TryFirstPacket, which adds a stream for
 * the packet's SSRC and removes it again on refusal. Once one passes, the key is wiped and later
 * packets go straight to m_process, which refuses other SSRCs.
 */
#include "rtsp/srtp/SrtpReceiver.h"

#include <string.h>

#include <openssl/crypto.h>

#include "foundation/log/Log.h"

namespace {

const char* const kTag = "SRTP";
// The SSRC is in bytes 8-11 of the fixed header.
const uint32_t kFixedHeaderSize = 12;

uint32_t ReadSsrc(const uint8_t* pPacket) {
  return static_cast<uint32_t>(pPacket[8]) << 24 | static_cast<uint32_t>(pPacket[9]) << 16 |
         static_cast<uint32_t>(pPacket[10]) << 8 | pPacket[11];
}

}  // namespace

SrtpReceiver::SrtpReceiver(const uint8_t* pMasterKey, int32_t iStreamId)
    : m_process(iStreamId), m_iStreamId(iStreamId) {
  memcpy(m_aMasterKey, pMasterKey, sizeof(m_aMasterKey));
}

SrtpReceiver::~SrtpReceiver() { WipeKey(); }

int32_t SrtpReceiver::Unprotect(uint8_t* pPacket, uint32_t* puLen) {
  if (m_bKeyHeld && pPacket && puLen && *puLen >= kFixedHeaderSize) return TryFirstPacket(pPacket, puLen);
  return m_process.SrtpUnPack(pPacket, puLen);
}

int32_t SrtpReceiver::TryFirstPacket(uint8_t* pPacket, uint32_t* puLen) {
  const uint32_t uSsrc = ReadSsrc(pPacket);
  SrtpStreamConfig stConfig;
  stConfig.uSsrc = uSsrc;
  memcpy(stConfig.aMasterKey, m_aMasterKey, sizeof(m_aMasterKey));
  int32_t iRet = m_process.AddStream(&stConfig);
  OPENSSL_cleanse(&stConfig, sizeof(stConfig));
  if (iRet != 0) {
    // Not the packet's fault: no stream can be made, and every packet is dropped.
    VQC_LOG(2, kTag, "VqcId[%03d]SetUnpackInfo iRet = %#x", m_iStreamId, static_cast<unsigned>(iRet));
    // With the key gone, no further set-up is tried. The call below finds no slot, so this packet
    // is refused and counted like the later ones.
    WipeKey();
    return m_process.SrtpUnPack(pPacket, puLen);
  }
  iRet = m_process.SrtpUnPack(pPacket, puLen);
  if (iRet != 0) {
    // Without this, three refused packets with different SSRCs would fill every slot, and the real
    // stream could no longer be added.
    m_process.RemoveStream(uSsrc);
    return iRet;
  }
  VQC_LOG(2, kTag, "VqcId[%03d]SetUnpackInfo iRet = %#x, ssrc %#x", m_iStreamId, 0u, uSsrc);
  WipeKey();
  return 0;
}

void SrtpReceiver::WipeKey() {
  OPENSSL_cleanse(m_aMasterKey, sizeof(m_aMasterKey));
  m_bKeyHeld = false;
}
