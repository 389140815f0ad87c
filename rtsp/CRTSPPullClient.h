// The play variant of the RTSP client: DESCRIBE with SDP, the media session
// and the media information header built from it, PLAY with Scale and Range,
// the delivery of the header (data type 11) and the SDP (data type 0) before
// the first packet, the start of reception, and pause, resume, scale and
// seek once the stream plays.
// Play control runs on host threads, the answers on completion threads; the
// flag that the header went out is set by the one and read by the other.
#pragma once

#include <stdint.h>

#include <atomic>

#include "rtsp/CRTSPClient.h"
#include "rtsp/MediaHeader.h"

class CRTSPPullClient : public CRTSPClient {
 public:
  static constexpr uint32_t kScaleTextSize = 100;

  explicit CRTSPPullClient(VQStream* pStream);
  ~CRTSPPullClient() override;

  int32_t DoDescribeOrAnnounce() override;
  int32_t DoPlayOrRecord() override;
  int32_t HandleMsgAfterConnection() override;
  int32_t SendTeardown() override;
  int32_t BeforeCloseClient() override;
  int32_t ProcessBeforeClose() override;
  int32_t DoStreamCtrl(int32_t iCtrlType) override;
  void SetMediaInfo(char* pszAddress, uint16_t uServerPort, uint8_t uRtpChannel) override;

  // "Scale: %f\r\n" into kScaleTextSize bytes.
  static void CreateScaleString(float fScale, char* pszOut);
  // True for the nine scales a server is asked for: 1/16 to 16 in powers of two.
  static bool IsSupportedScale(float fScale);

  static void ContinueAfterDESCRIBE(IRtspRequestOwner* pContext, char* pszSdp);
  static void ContinueAfterPLAY(IRtspRequestOwner* pContext, char* pData);

  const MEDIA_HEADER_T& GetMediaHeader() const { return m_stMediaHeader; }
  const char* GetSdp() const { return m_pszSdp; }

 private:
  void OnDescribeAnswer(const char* pszSdp);
  void OnPlayAnswer();
  int32_t SendPlay(const char* pszTag, const char* pszEnding);

  std::atomic<uint32_t> m_bHeaderDelivered{0};
  char* m_pszSdp = nullptr;
  MEDIA_HEADER_T m_stMediaHeader = {};
};
