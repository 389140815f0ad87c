// The receive loop of an RTSP connection once a stream plays or records:
// keeps one receive posted on the connection, hands interleaved RTP and RTCP
// frames to their subsessions, RTSP text to the request engine's parser
// (heartbeat and play-control answers, server requests), sends receiver
// reports back as interleaved frames and watches for an RTCP BYE.
//
// Runs on completion threads under the client's registry mutex, one receive
// at a time. A failure or a closed connection ends the stream (message 1).
#pragma once

#include <stdint.h>

#include <atomic>

#include "rtsp/InterleavedChannelMap.h"
#include "rtsp/InterleavedFrameParser.h"
#include "rtsp/rtp/CRtcpByeWatcher.h"
#include "zrt.h"

class CMediaSubsession;
class CRtspRequest;
class IRtspLoopOwner;
class VQStream;

class RtspDataLoop : private InterleavedSink {
 public:
  static constexpr uint32_t kRtcpFrameMax = 2048;
  // ProcessAndPost: the TEARDOWN answer arrived, no receive was posted.
  static constexpr int32_t kLoopEnded = 1;

  RtspDataLoop(VQStream* pStream, IRtspLoopOwner* pOwner);
  RtspDataLoop(const RtspDataLoop&) = delete;
  RtspDataLoop& operator=(const RtspDataLoop&) = delete;

  // The receive buffer: 0 or VQC_ERR_CREATE.
  int32_t Init();

  // Maps the subsession of a SETUP answer to the channel the answer granted
  // (255 in UDP transport); a video subsession also gets the alias channel 4.
  void SetSetupSubsession(CMediaSubsession* pSubsession, uint32_t uChannel);
  void ClearSubsessions() { m_channelMap.Clear(); }

  // Starts the loop on the request's connection with the bytes that followed
  // the PLAY answer: 0 or the code that ends the open.
  int32_t Start(CRtspRequest* pRequest);
  bool IsRunning() const { return m_bRunning.load() != 0; }
  // From now on only the answer to the TEARDOWN is looked for.
  void BeginTeardown() { m_bTeardown.store(1); }
  // True when the TEARDOWN answer (or the end of the connection) arrived in time.
  bool WaitTeardownAnswer(uint32_t uWaitMs);
  // Every later completion is ignored.
  void Stop() { m_bStopped.store(1); }

  // One receiver report of the subsession as an interleaved frame on its
  // RTCP channel: 0 or VQC_ERR_CREATE.
  int32_t SendRtcpRR(CMediaSubsession* pSubsession);

  // The completion of the loop's receives.
  static void AsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pAsyncInfo);
  // The BYE detector's callback: message 1 with the text.
  static void HandleAfterRTCPBYE(void* pStream, const char* pszText);

 private:
  // InterleavedSink
  bool OnRtspByte(uint8_t uByte) override;
  bool InRtspBody() const override;
  void OnFrame(uint8_t uChannel, uint8_t* pPayload, uint32_t uLen) override;

  void OnReceive(uint32_t nErrorCode, uint32_t nNumberOfBytes);
  // Walks the bytes held and posts the next receive: 0 or a code that ends the stream.
  int32_t ProcessAndPost();
  int32_t PostReceive();
  bool OnRtspMessage();
  void ClearMessage();
  void MaybeSendReport(CMediaSubsession* pSubsession);
  void SignalTeardownEnd();
  void CloseStream(int32_t iRet);
  int32_t StreamId() const;

  VQStream* m_pStream;
  IRtspLoopOwner* m_pOwner;
  CRtspRequest* m_pRequest = nullptr;
  InterleavedFrameParser m_parser;
  InterleavedChannelMap m_channelMap;
  CRtcpByeWatcher m_byeWatcher;
  std::atomic<uint32_t> m_bRunning{0};
  std::atomic<uint32_t> m_bTeardown{0};
  std::atomic<uint32_t> m_bStopped{0};
  std::atomic<uint32_t> m_bTeardownAnswered{0};
  std::atomic<uint32_t> m_bTeardownSignalled{0};
  ZRT_Sema m_teardownEnded;
};
