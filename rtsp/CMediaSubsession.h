// One media section of an SDP description: what its transport needs (client
// port, UDP sockets from the port pool or interleaved channels, the server
// address), the codec, clock and channels, the control path and play range,
// and the callbacks through which its packets and events reach the client.
//
// Threads: the parse and the SETUP steps run before reception starts; then
// completions run on the stream's completion queue under the client's
// registry mutex. The callbacks are changed and called under m_mutex; the
// sockets are closed and posted on under m_socketMutex (a leaf), so that no
// receive is ever posted on a descriptor number that was released. A
// subsession with sockets is destroyed only under the client's registry
// mutex, in the step that unregisters the client.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "rtsp/IRtspSubsession.h"
#include "rtsp/sdp/SdpMediaSection.h"
#include "rtsp/rtp/MediaPeerAddress.h"
#include "rtsp/rtp/PlayEndDetector.h"
#include "zrt.h"

class CMediaSession;
class IRtcpReceiverState;
class ISrtpReceiver;
class VQStream;
struct SubsessionAsyncInfo;

// Media of the subsession: data type 1 (video, application) or 2 (audio), the
// packet (valid only during the call) and its length.
typedef void (*SubsessionDataCallback)(uint32_t uDataType, uint8_t* pData, uint32_t uLen, void* pUser);
// Events of the subsession: message 2 (end of play), 4 (local ports).
typedef void (*SubsessionMsgCallback)(uint32_t uMsgType, char* pszText, uint32_t uLen, void* pUser);

class CMediaSubsession : public IRtspSubsession {
 public:
  static constexpr uint32_t kPacketBufferSize = 102400;
  // Datagrams one RTP receive over UDP may take at once, each in its own buffer.
  static constexpr uint32_t kRtpReceiveSlots = 8;
  static constexpr uint8_t kNoChannel = 255;
  // Packets of this payload type are never unprotected.
  static constexpr uint8_t kPlainPayloadType = 112;
  static constexpr uint32_t kDataTypeVideo = 1;
  static constexpr uint32_t kDataTypeAudio = 2;
  static constexpr uint32_t kMsgPlayOver = 2;
  static constexpr uint32_t kMsgLocalPorts = 4;
  static constexpr uint32_t kMsgNoPortPair = 5;
  // Bytes of pushed RTP that may wait for their sends.
  static constexpr uint32_t kMaxSendBytesInFlight = 4 * 1024 * 1024;

  enum CodecResult { kCodecOk, kCodecUnknownPayload, kCodecNoMemory };

  CMediaSubsession(VQStream* pStream, CMediaSession* pParent);
  ~CMediaSubsession() override;
  CMediaSubsession(const CMediaSubsession&) = delete;
  CMediaSubsession& operator=(const CMediaSubsession&) = delete;

  // ---- built by the parse ----
  // Medium, protocol, payload format, client port, SRTP flag and text of a
  // section whose media line was read, its ranges, control path, crypto key
  // (for SRTP) and the last rtpmap line of its payload format: false when a
  // copy cannot be allocated.
  bool InitFromSection(const SdpMediaSection& stSection);
  // Codec, clock and channels from the static table where no rtpmap line gave
  // them, then the guessed clock rate.
  CodecResult ResolveCodec();

  // Codec, clock rate and channels of a static payload format: false when the
  // table does not know it.
  static bool LookupStaticPayload(uint32_t uFormat, const char** ppszCodec, uint32_t* puFrequency,
                                  uint32_t* puChannels);
  static uint32_t GuessClockRate(const char* pszMedium, const char* pszCodec);

  // ---- set by the client ----
  void SetDataCallback(SubsessionDataCallback pfnData, void* pUser);
  void SetMsgCallback(SubsessionMsgCallback pfnMsg);
  // Clears both callbacks and the user pointer; a delivery running now ends first.
  void ClearCallbacks();
  void SetRtpChannel(uint8_t uChannel) { m_uRtpChannel = uChannel; }
  void SetRtcpChannel(uint8_t uChannel) { m_uRtcpChannel = uChannel; }
  uint8_t GetRtpChannel() const { return m_uRtpChannel; }
  uint8_t GetRtcpChannel() const { return m_uRtcpChannel; }
  void GetMediumInfo(const char** ppszMedium, uint32_t* puPayloadFormat) const;

  // The server's media address (text) and RTCP port: RTP and RTCP are then
  // accepted only from that host, and receiver reports go to that port until
  // the server's first RTCP datagram names its own. 0; VQC_ERR_PARAM for a null
  // text; VQC_ERR_CREATE when the address cannot be made.
  int32_t InitServAddr(const char* pszAddr, uint16_t uPort);
  // Takes a port pair (with an RTCP socket when receiver reports are on) and
  // the receive buffers, tells the local ports (message 4) and records the
  // local RTP port. A repeated SETUP keeps the sockets and ports it has.
  // 0; VQC_ERR_PORT with report kReportRtspNoPortPair and message 5 to the
  // stream when no pair is free; VQC_ERR_CREATE with report
  // kReportRtspPacketBuffers when the buffers cannot be allocated (nothing is
  // kept).
  int32_t InitSocket(uint16_t uFirstPort, uint16_t uPortCount, bool bIpv6);
  // Unbinds and closes the sockets and returns a pair taken from the pool.
  void UnitSocket();
  // Posts the first RTP receive and, with receiver reports on, the first RTCP
  // receive. 0.
  int32_t StartRecv();
  // The RTCP state, made once: 0 or VQC_ERR_IO.
  int32_t CreateRtcp();

  // ---- reception and sending (rtp/CMediaSubsessionRtp.cpp) ----
  int32_t AsyncRecv();
  int32_t AsyncRecvFromRtcp();
  // The completion of every operation posted here.
  static void AsyncCbfSubSession(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pAsyncInfo);
  // Hands one RTP packet (null: the RTP receive buffer) to the data callback,
  // in place; also the interleaved transport's entry for its RTP frames.
  void OutRTPData(uint8_t* pData, uint32_t uLen);
  // Pushes one RTP packet to the server over UDP (the bytes are copied):
  // 0, VQC_ERR_PARAM for no packet, VQC_ERR_NO_ANSWER when it cannot be sent.
  int32_t SendRtp(const uint8_t* pData, uint32_t uLen);
  // Builds a receiver report into an emptied buffer and sends it to the
  // server's RTCP address: 0 or VQC_ERR_CREATE.
  int32_t SendRtcpRR();
  // A receiver report in the RTCP state's buffer (appended): 0, or VQC_ERR_CREATE
  // without RTCP state.
  int32_t BuildRtcpRR(const uint8_t** ppData, uint32_t* puLen);
  void ResetRtcpRR();
  // RTCP from the server, for the statistics.
  void InputRtcp(const uint8_t* pData, uint32_t uLen);
  // Monotonic milliseconds (ZRT_GetTimeTick64) of the last receiver report.
  int64_t GetLastRRTime() const { return m_llLastRRTime.load(); }
  void SetLastRRTime(int64_t llMs) { m_llLastRRTime.store(llMs); }
  // True when on-demand play has reached the end of its range.
  bool CheckDemandPlayOver(uint16_t uSeq, uint32_t uTimestamp);
  // Verifies and decrypts an SRTP packet in place: 0, or a failure after
  // which the packet is dropped.
  int32_t SrtpUnPack(uint8_t* pPacket, uint32_t* puLen);

  // ---- IRtspSubsession ----
  IRtspMediaSession* GetMediaSession() override;
  const char* GetMediumName() const override { return m_pszMediumName; }
  uint32_t GetPayloadFormat() const override { return m_uPayloadFormat; }
  const char* GetControlPath() const override { return m_pszControlPath; }
  void SetPlayStartTime(double dStart) override { m_dPlayStartTime.store(dStart); }
  void SetPlayEndTime(double dEnd) override { m_dPlayEndTime.store(dEnd); }
  double GetPlayStartTime() const { return m_dPlayStartTime.load(); }
  double GetPlayEndTime() const { return m_dPlayEndTime.load(); }
  void SetRtpInfo(const char* pszUrl, uint16_t uSeqNum, uint32_t uTimestamp) override;

  // ---- read by the client and tests ----
  CMediaSession* GetParent() const { return m_pParent; }
  CMediaSubsession* GetNext() const { return m_pNext; }
  void SetNext(CMediaSubsession* pNext) { m_pNext = pNext; }
  const char* GetCodecName() const { return m_pszCodecName; }
  const char* GetProtocolName() const { return m_pszProtocolName; }
  const char* GetSdpLines() const { return m_pszSdpLines; }
  const char* GetCryptoKey() const { return m_pszCryptoKey; }
  const char* GetRtpInfoUrl() const { return m_pszRtpInfoUrl; }
  uint32_t GetRtpTimestampFrequency() const { return m_uRtpTimestampFrequency; }
  uint32_t GetNumChannels() const { return m_uNumChannels; }
  uint16_t GetClientPort() const { return m_uClientPort; }
  uint16_t GetRtcpPort() const { return m_uRtcpPort; }
  bool IsSrtp() const { return m_bIsSrtp != 0; }

 private:
  bool ReceiverReportsOn() const;
  int32_t StreamId() const;
  bool ApplyRtpmap(const SdpMediaSection& stSection);
  bool ReplaceText(char** ppszField, const char* pszValue);
  void RaisePlayRange(double dStart, double dEnd);
  void ReleasePortPair(ZRT_SOCKET sRtp, ZRT_SOCKET sRtcp, uint16_t uRtpPort);
  void NotifyLocalPorts();
  void ReportNoPortPair(uint16_t uFirstPort, uint16_t uPortCount);

  // rtp/CMediaSubsessionRtp.cpp
  enum AfterCompletion { kDone, kPostAgain };
  int32_t PostReceive(uint32_t eIoType);
  int32_t AsyncRecvOnNet(SubsessionAsyncInfo* pInfo);
  int32_t AsyncSendToOnNet(SubsessionAsyncInfo* pInfo);
  int32_t PostSend(uint32_t eIoType, const uint8_t* pData, uint32_t uLen);
  AfterCompletion HandleAsyncResult(SubsessionAsyncInfo* pInfo, uint32_t nErrorCode, uint32_t nNumberOfBytes);
  AfterCompletion HandleFailedReceive(SubsessionAsyncInfo* pInfo, uint32_t nErrorCode);
  bool FromMediaPeer(const ZRT_SockAddr& stFrom);
  void OutRtpBatch(uint32_t uDatagrams);
  void NoteReception(const uint8_t* pData, uint32_t uLen);
  bool WatchesPlayEnd() const;
  void LogOutput(uint32_t uLen);

  CMediaSession* m_pParent;
  CMediaSubsession* m_pNext = nullptr;
  VQStream* m_pStream;
  ZRT_SOCKET m_sock = ZRT_INVALID_SOCKET;
  ZRT_SOCKET m_sockRtcp = ZRT_INVALID_SOCKET;
  IRtcpReceiverState* m_pRtcp = nullptr;
  uint8_t m_bRtpBound = 0;
  uint8_t m_bRtcpBound = 0;
  uint8_t m_bRtpToBind = 1;
  uint8_t m_bRtcpToBind = 1;
  std::atomic<int64_t> m_llLastRRTime{0};
  ZRT_HANDLE m_hAsyncIO;
  ZRT_Mutex m_mutex;
  std::mutex m_socketMutex;
  uint8_t* m_pszPacketBuf = nullptr;  // kRtpReceiveSlots buffers of kPacketBufferSize
  ZRT_RecvBatch m_rtpBatch = {};       // the RTP receive over UDP, over m_pszPacketBuf
  uint8_t* m_pszRtcpPacketBuf = nullptr;
  uint16_t m_uRtcpPort = 0;
  SubsessionDataCallback m_pfnData = nullptr;
  SubsessionMsgCallback m_pfnMsg = nullptr;
  void* m_pCallbackUser = nullptr;
  ISrtpReceiver* m_pSrtp = nullptr;
  uint32_t m_bSrtpReady = 0;
  char* m_pszCryptoKey = nullptr;
  char* m_pszCryptoLine = nullptr;
  uint32_t m_bIsSrtp = 0;
  uint8_t m_uRtpChannel = kNoChannel;
  uint8_t m_uRtcpChannel = kNoChannel;
  ZRT_SockAddr m_stServerAddr = {};
  MediaPeerAddress m_mediaPeer;
  uint16_t m_uClientPort = 0;
  bool m_bPortFromPool = false;
  uint8_t m_uPayloadFormat = 0;
  char* m_pszSdpLines = nullptr;
  char* m_pszMediumName = nullptr;
  // Data type of the medium's packets, 0 when they are not delivered.
  uint32_t m_uDataType = 0;
  char* m_pszCodecName = nullptr;
  char* m_pszProtocolName = nullptr;
  uint32_t m_uRtpTimestampFrequency = 0;
  char* m_pszControlPath = nullptr;
  std::atomic<double> m_dPlayStartTime{0.0};
  std::atomic<double> m_dPlayEndTime{0.0};
  uint32_t m_uNumChannels = 1;
  char* m_pszRtpInfoUrl = nullptr;
  PlayEndDetector m_playEnd;
  bool m_bPlayOverSent = false;
  std::atomic<uint32_t> m_uSendBytesInFlight{0};
  int64_t m_llLastOutputLogTime = 0;
  uint32_t m_uForeignDatagrams = 0;
};
