/*
 * Learns the SSRC from the first packet that has a full fixed header, registers it with the master
 * key, and passes each packet on to m_process. Only one SSRC is registered, so packets with
 * another one are dropped there.
 */
#include "rtsp/srtp/SrtpReceiver.h"

#include <string.h>

#include <openssl/crypto.h>

#include "foundation/log/Log.h"

namespace {

const char* const kTag = "SRTP";
// The SSRC is in bytes 8-11 of the fixed header.
const uint32_t kFixedHeaderSize = 12;

}  // namespace

SrtpReceiver::SrtpReceiver(const uint8_t* pMasterKey, int32_t iStreamId)
    : m_process(iStreamId), m_iStreamId(iStreamId) {
  memcpy(m_aMasterKey, pMasterKey, sizeof(m_aMasterKey));
}

SrtpReceiver::~SrtpReceiver() { OPENSSL_cleanse(m_aMasterKey, sizeof(m_aMasterKey)); }

int32_t SrtpReceiver::Unprotect(uint8_t* pPacket, uint32_t* puLen) {
  if (!pPacket || !puLen) return m_process.SrtpUnPack(pPacket, puLen);
  // A packet too short to hold an SSRC does not use up the single set-up; it is dropped below and
  // the next one tries.
  if (!m_bStreamAdded && *puLen >= kFixedHeaderSize) {
    SrtpStreamConfig stConfig;
    stConfig.uSsrc = static_cast<uint32_t>(pPacket[8]) << 24 | static_cast<uint32_t>(pPacket[9]) << 16 |
                     static_cast<uint32_t>(pPacket[10]) << 8 | pPacket[11];
    memcpy(stConfig.aMasterKey, m_aMasterKey, sizeof(m_aMasterKey));
    int32_t iRet = m_process.AddStream(&stConfig);
    OPENSSL_cleanse(&stConfig, sizeof(stConfig));
    VQC_LOG(2, kTag, "VqcId[%03d]SetUnpackInfo iRet = %#x", m_iStreamId, static_cast<unsigned>(iRet));
    // A failed set-up is not retried: every packet is then dropped.
    m_bStreamAdded = true;
    // The key is not needed after the one attempt; the destructor covers a receiver that got no
    // usable packet.
    OPENSSL_cleanse(m_aMasterKey, sizeof(m_aMasterKey));
  }
  return m_process.SrtpUnPack(pPacket, puLen);
}
