// Publishes a stream: publish and Set Chunk Size, then, once the server has
// started the publish, the host's RTMP chunks are sent unchanged.
#pragma once

#include <stdint.h>

#include "rtmp/RTMPSession.h"

class RTMPPushSession : public RTMPSession {
 public:
  RTMPPushSession(VQStream* pStream, RtmpSessionOwner* pOwner) : RTMPSession(pStream, pOwner) {}

  // VQC_ERR_NO_ANSWER before the publish start; VQC_ERR_IO past the bytes-in-flight cap.
  int32_t InputData(uint8_t* pData, uint32_t uLen) override;
  // The outgoing chunk size of the settings block: 1 to 0xFFFFFF (0 means
  // 128), or 0 when the value is refused.
  static uint32_t ChunkSizeOf(uint32_t uSetting);

 protected:
  int32_t SendPlayOrPublishMsg() override;
  int32_t ReceivedPlayOrPublishStartMsg(const RtmpAnswer& answer) override;
  int32_t ProcessDataAfterConnection(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen,
                                     const RtmpAnswer* pAnswer) override;
};
