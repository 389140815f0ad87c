// SRTP (RFC 3711) unprotection for up to three streams, one per SSRC, all
// with the AES_CM_128_HMAC_SHA1_80 profile. libsrtp2 derives the session
// keys, checks the tag, the replay window and the key limit, and decrypts.
#pragma once

#include <stdint.h>

#include "rtsp/srtp/SrtpCryptoLine.h"

struct srtp_ctx_t_;

// One stream to receive: its SSRC and the master key and salt.
struct SrtpStreamConfig {
  uint32_t uSsrc;
  uint8_t aMasterKey[SrtpCryptoLine::kMasterKeyLength];
};

class CSRtpProcess {
 public:
  static constexpr uint32_t kSlotCount = 3;
  static constexpr uint32_t kTagLength = 10;
  static constexpr uint32_t kReplayWindow = 128;

  // iStreamId only names the stream in log lines.
  explicit CSRtpProcess(int32_t iStreamId = -1);
  ~CSRtpProcess();
  CSRtpProcess(const CSRtpProcess&) = delete;
  CSRtpProcess& operator=(const CSRtpProcess&) = delete;

  // 0 when the stream is set up, already there or all slots are taken;
  // VQC_ERR_PARAM for a null configuration or a failed set-up.
  int32_t AddStream(const SrtpStreamConfig* pConfig);
  // Frees the slot of the SSRC, if there is one.
  void RemoveStream(uint32_t uSsrc);

  // Verifies and decrypts one packet in place: 0 with *puLen no longer
  // counting the tag, else VQC_ERR_PARAM and the packet must be dropped.
  int32_t SrtpUnPack(uint8_t* pPacket, uint32_t* puLen);

  // Packets refused so far.
  uint64_t GetDropCount() const { return m_ullDropped; }

 private:
  struct Slot {
    uint32_t uSsrc;
    srtp_ctx_t_* pSession;
  };

  // The header length (fixed part, CSRCs, extension) when the packet holds
  // it and a tag, else 0.
  static uint32_t ProtectedHeaderLength(const uint8_t* pPacket, uint32_t uLen);
  Slot* FindSlot(uint32_t uSsrc);
  Slot* FreeSlot();
  int32_t Drop(const char* pszReason, uint32_t uLen);

  int32_t m_iStreamId;
  Slot m_aSlots[kSlotCount] = {};
  uint64_t m_ullDropped = 0;
  // Refusals since the last packet that passed; only the first is logged.
  uint64_t m_ullBurst = 0;
};
