// One RTMP connection: URL, TCP connection, handshake, chunk stream and the
// command state machine shared by the pull and the push session.
//
// Host threads open, close and send commands under the handle mutex;
// received bytes are handled on the completion-queue threads under the
// registry mutex. One send mutex covers building SndBuffer and posting it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "rtmp/DataBuffer.h"
#include "rtmp/RtmpChunkHeader.h"
#include "rtmp/RtmpChunkReader.h"
#include "rtmp/RtmpReceiver.h"
#include "rtmp/RtmpStreamInfo.h"
#include "rtmp/RtmpUrl.h"
#include "vqc.h"

class RtmpAnswer;
class RtmpSessionOwner;
class TCPRequest;
class VQStream;

class RTMPSession : public RtmpMessageSink, public RtmpReceiver {
 public:
  enum State : int32_t {
    kCreated = 0,
    kHandshake = 1,      // C0C1 sent, waiting for S0S1S2
    kConnectSent = 2,    // C2 and connect sent
    kCreateStreamSent = 3,
    kPlayOrPublishSent = 4,
    kStarted = 5,
  };
  static constexpr int32_t kSndBufferSize = 4096;
  static constexpr uint32_t kDefaultWindowAckSize = 2500000;
  static constexpr int32_t kHandshakeAnswerLen = 3073;
  static constexpr int32_t kC0C1Size = 1537;

  // Gives a new session its socket and registry id: the session, or null
  // (the session freed) when either cannot be had.
  static RTMPSession* Bind(RTMPSession* pSession);
  // Disconnects and frees the session under its registry mutex; null does nothing.
  static void Destroy(RTMPSession* pSession);

  // Parses the URL, connects, sends C0C1 and arms the first receive: 0 or a result code.
  int32_t Open(const char* pszUrl);
  // Host, port, application, stream name and tcUrl from the URL: 0 or a result code.
  int32_t ParseRtmpURL(const char* pszUrl);
  // Closes the connection under the registry mutex: 0.
  int32_t Close();

  int32_t ProcessRevMsg(const uint8_t* pData, int32_t nLen) override;
  bool EndOnce() override { return !m_bEnded.exchange(true); }
  bool IsEnded() const { return m_bEnded.load(); }

  virtual int32_t SendStreamCtrl(VQC_CTRL_INFO* pCtrl, uint32_t uCtrlType);
  virtual int32_t InputData(uint8_t* pData, uint32_t uLen);
  ~RTMPSession() override;

  int32_t GetState() const { return m_enumSessionState.load(); }
  bool IsPaused() const { return m_bPaused.load(); }
  int32_t GetOutChunkSize() const { return m_nOutChunkSize; }
  RtmpChunkReader& GetChunkReader() { return m_reader; }
  // Test seam: the session as after the handshake, without a socket.
  void EnterStateForTest(int32_t nState) { m_enumSessionState.store(nState); }
  // Test seam: what the session built and would post, appended here instead.
  void CaptureSendsForTest(DataBuffer* pCapture) { m_pSendCapture = pCapture; }

 protected:
  RTMPSession(VQStream* pStream, RtmpSessionOwner* pOwner);

  virtual int32_t SendPlayOrPublishMsg() = 0;
  // 0 when the decoded answer means the stream has started.
  virtual int32_t ReceivedPlayOrPublishStartMsg(const RtmpAnswer& answer) = 0;
  // A media message, or a data or command message once started.
  virtual int32_t ProcessDataAfterConnection(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen,
                                             const RtmpAnswer* pAnswer) = 0;
  // Builds one AMF0 command (type 20, chunk stream 3, message stream 1) into SndBuffer.
  int32_t SetAmfCommandMsg(const uint8_t* pPayload, int32_t nLen);
  // Builds one message into SndBuffer (send mutex held).
  int32_t SetMessage(const uint8_t* pPayload, int32_t nLen, uint8_t uType, uint32_t uCsId);
  // Posts SndBuffer as one send and empties it (send mutex held).
  int32_t SendSndBuffer();
  // Posts a copy of the bytes as one send (send mutex held).
  int32_t PostBytes(const uint8_t* pData, uint32_t uLen);
  int32_t Id() const;
  void ReportCode(uint32_t uCode, const char* pszText);

  VQStream* m_pStream;
  RtmpSessionOwner* m_pOwner;
  RtmpUrl m_url;
  RtmpStreamInfo m_stInfo;
  TCPRequest* m_pRequest = nullptr;
  DataBuffer m_sndBuffer;
  std::mutex m_sendMutex;
  int32_t m_nOutChunkSize = 128;
  std::atomic<int32_t> m_enumSessionState{kCreated};
  std::atomic<bool> m_bPaused{false};
  std::atomic<bool> m_bPlayComplete{false};
  std::atomic<uint32_t> m_uVideoTime{0};  // timestamp of the last video or aggregate message

 private:
  int32_t OnRtmpMessage(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen) override;
  int32_t HandleMessage(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen);
  int32_t HandleControl(const RtmpChunkHeader& stHeader, const uint8_t* pData, int32_t nLen);
  int32_t HandleCommandMsg(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen);
  int32_t SendPingMsgResponse(const uint8_t* pData, int32_t nLen);
  int32_t SendCreateStreamMsg();
  int32_t SendC0C1();
  int32_t BuildComplexC0C1(uint8_t* pOut);
  int32_t ProcessHandshake(const uint8_t* pData, int32_t nLen);
  int32_t FallBackToSimpleHandshake();
  int32_t SendC2ConnectMsg();
  int32_t Connect();

  RtmpChunkReader m_reader;
  DataBuffer m_rcvBuffer;  // handshake bytes
  uint32_t m_nWindowAckSize = kDefaultWindowAckSize;
  int32_t m_iManageId = -1;
  uint32_t m_uManageGeneration = 0;
  bool m_bSimpleHandshake = false;
  std::atomic<bool> m_bEnded{false};
  DataBuffer* m_pSendCapture = nullptr;
};
