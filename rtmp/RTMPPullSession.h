// Plays a stream: hands the stream information block and every audio, video
// and aggregate message to the host, follows the server's status notices and
// sends pause, resume and seek.
// Pause, resume and seek come from host threads under the handle mutex; the
// media arrives on the completion-queue threads, as RTMPSession says.
#pragma once

#include <stdint.h>

#include <atomic>

#include "rtmp/RTMPSession.h"

class RTMPPullSession : public RTMPSession {
 public:
  RTMPPullSession(VQStream* pStream, RtmpSessionOwner* pOwner) : RTMPSession(pStream, pOwner) {}

  // Pause (0), resume (1) and range (3, dNptStart in milliseconds as the seek time).
  int32_t SendStreamCtrl(VQC_CTRL_INFO* pCtrl, uint32_t uCtrlType) override;

 protected:
  int32_t SendPlayOrPublishMsg() override;
  int32_t ReceivedPlayOrPublishStartMsg(const RtmpAnswer& answer) override;
  int32_t ProcessDataAfterConnection(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen,
                                     const RtmpAnswer* pAnswer) override;

 private:
  void DeliverMedia(uint32_t uMsgType, uint8_t* pData, int32_t nLen);
  void ReceivedOnMetaDataMsg(const RtmpAnswer& answer);
  void ReceivedStatus(const RtmpAnswer& answer);
  int32_t SendCommand(int32_t nLen, const uint8_t* pCommand);
  void SetPaused(bool bPaused);

  std::atomic<uint32_t> m_nPausePosition{0};
  bool m_bStreamInfoSent = false;
};
