// The publish variant of the RTSP client: ANNOUNCE with the host's SDP or
// one generated from its media information header, SETUP with mode=record
// for every announced section, RECORD, then the host's RTP packets, each on
// its subsession's UDP socket or framed on the RTSP connection. The
// connection's receive loop reads heartbeat answers and RTCP, so a server
// that goes away is noticed.
//
// InputData runs on the host's thread; the payload map is filled by the
// SETUP answers before RECORD and only read afterwards. Every interleaved
// frame lives with its send record; the bytes waiting are capped.
#pragma once

#include <stdint.h>

#include <map>

#include "rtsp/CRTSPClient.h"
#include "rtsp/MediaHeader.h"

class CRTSPPushClient : public CRTSPClient {
 public:
  static constexpr uint32_t kMaxSdpLength = 5120;
  static constexpr uint32_t kRtpHeaderLength = 12;
  static constexpr uint32_t kMaxPacketLength = 65535;
  static constexpr uint32_t kFrameHeaderLength = 4;
  // Video packets of this payload type go on the video subsession.
  static constexpr uint8_t kVideoAliasPayloadType = 112;

  explicit CRTSPPushClient(VQStream* pStream);
  ~CRTSPPushClient() override;

  int32_t DoDescribeOrAnnounce() override;
  int32_t DoPlayOrRecord() override;
  int32_t HandleMsgAfterConnection() override;
  int32_t SendTeardown() override;
  int32_t BeforeCloseClient() override;
  int32_t ProcessBeforeClose() override;
  int32_t InputData(uint32_t uDataType, uint8_t* pData, uint32_t uLen) override;
  void SetMediaInfo(char* pszAddress, uint16_t uServerPort, uint8_t uRtpChannel) override;

  // '$', channel, big-endian length, packet into pOut (uLen + 4 bytes):
  // 0, or VQC_ERR_PARAM for a packet under 12 or over 65535 bytes.
  static int32_t PackInterleavedHeader(const uint8_t* pPacket, uint32_t uLen, uint8_t uChannel, uint8_t* pOut,
                                       uint32_t* puFrameLen);

  static void ContinueAfterANNOUNCE(IRtspRequestOwner* pContext, char* pData);

  const char* GetSdp() const { return m_pszSdp; }

 private:
  struct PayloadRoute {
    const char* pszMedium;  // the subsession's text
    uint8_t uChannel;
    CMediaSubsession* pSubsession;
    bool bAlias;  // the video entry under kVideoAliasPayloadType
  };

  int32_t FillSdp();
  bool CreateSDP();
  bool ParseMediaHeader();
  void OnAnnounceAnswer();
  // True when every subsession's SETUP answer gave it a route.
  bool EverySubsessionRouted();
  void AddRoute(uint8_t uPayloadType, const PayloadRoute& stRoute);
  int32_t CheckPacket(uint32_t uDataType, const uint8_t* pData, uint32_t uLen, const PayloadRoute** ppRoute);
  int32_t SendInterleaved(const PayloadRoute& stRoute, const uint8_t* pData, uint32_t uLen);

  char* m_pszSdp = nullptr;
  MEDIA_HEADER_T m_stMediaHeader = {};
  std::map<uint8_t, PayloadRoute> m_payloadMap;
};
