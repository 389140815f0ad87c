// The RTSP session of one stream handle: parses the URL, owns the connection
// (CRtspRequest), the media session with its subsessions, the receive loop
// and the heartbeat timer, and drives the open sequence: OPTIONS, DESCRIBE,
// one SETUP per subsession, PLAY. One redirect is followed and one refused
// authorisation is retried. The opener waits on a semaphore while the
// answers advance the sequence on completion threads, each under the
// client's registry mutex.
//
// CRTSPClient is abstract: the pull client fills in the play side, the push
// client the record side (ANNOUNCE, RECORD and the host's packets); the
// stream module chooses which to make.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "rtsp/IRtspLoopOwner.h"
#include "rtsp/IRtspRequestOwner.h"
#include "vqc.h"
#include "zrt.h"

class Authentic;
class CMediaSession;
class CMediaSubsession;
class CMediaSubsessionIterator;
class CRtspRequest;
class RtspDataLoop;
class VQStream;

class CRTSPClient : public IRtspRequestOwner, public IRtspLoopOwner {
 public:
  // States of the open sequence (3 is not used).
  enum State : uint32_t {
    kStateOptions = 0,
    kStateDescribe = 1,
    kStateSetup = 2,
    kStatePlay = 4,
    kStateRun = kStateRunning,
  };
  static constexpr uint32_t kHostSize = 128;
  static constexpr uint32_t kRangeTextSize = 100;
  static constexpr uint32_t kTransportTextSize = 128;
  static constexpr uint32_t kHeartBeatRequestTimeoutMs = 5000;
  static constexpr uint32_t kNoTimer = 0xFFFFFFFFu;
  // How long a close waits for the TEARDOWN's answer, so that the request
  // leaves before the connection closes.
  static constexpr uint32_t kTeardownAnswerWaitMs = 1000;

  // Gives a client just made its semaphore, receive loop, request and
  // registry id: the client, or null (the client destroyed) when one of them
  // cannot be made or no client was made.
  static CRTSPClient* Prepare(CRTSPClient* pClient);
  // Deletes iterator, media session, request and the client.
  static void Destroy(CRTSPClient* pClient);

  // Connects, sends OPTIONS and waits until the sequence ends, fails or the
  // stream's time-out passes; then starts the heartbeat. 0 or a result code.
  int32_t OpenRtspClient(Authentic* pAuth);
  // Releases the subsessions (under the registry mutex): 0 or VQC_ERR_STATE.
  int32_t CloseRtspClient();

  // The URL's host (into kHostSize bytes) and port by kRtspAddressRules: 1,
  // or 0 for a URL that is not rtsp://, a host too long, a bad port or an
  // unclosed IPv6 bracket. *pbIpv6 tells a bracketed host.
  static int32_t ParseRTSPURL(const char* pszUrl, char* pszHost, uint16_t* puPort, uint32_t* pbIpv6, int32_t iId);
  // The same for this client; records the IPv6 flag.
  int32_t ParseRTSPURL(const char* pszUrl, char* pszHost, uint16_t* puPort);
  // "Range:" line with CRLF for the range type (0 clock, 1 npt), start and
  // end (end 0 or less: open); empty for a negative start or a value that
  // does not fit. Writes at most kRangeTextSize bytes.
  static void CreateRangeString(uint32_t uRangeType, double dStart, double dEnd, char* pszOut);
  // The "Transport:" block with the blank line (0 TCP interleaved on the
  // channel and the one above it, 1 UDP from the client port; ";mode=record"
  // for a push stream): false when the mode is neither.
  static bool CreateTransportString(uint32_t uMode, uint16_t uClientPort, uint32_t uChannel, bool bRecord,
                                    char* pszOut);

  // ---- IRtspRequestOwner ----
  int32_t DoSignal(const char* pszMethod, RtspAnswerResult eResult, Authentic* pAuth, bool bResend) override;
  int32_t SignalOpenResult(uint32_t uCode) override;
  void SetMediaInfo(char* pszAddress, uint16_t uServerPort, uint8_t uRtpChannel) override;
  uint32_t GetState() const override { return m_enState.load(); }
  // ---- IRtspRequestOwner and IRtspLoopOwner ----
  int32_t GetManageId() const override { return m_nMangerId; }
  uint32_t GetManageGeneration() const override { return m_uManageGeneration; }

  // ---- IRtspLoopOwner ----
  // Records the outcome of a heartbeat or play-control answer; returns 0.
  int32_t DoHeartBeatResult(const char* pszMethod, int32_t iResult) override;
  static void HeartBeatTimerProc(uint32_t uTimerId, void* pClient);

  // ---- the operations the pull and push variants fill in ----
  virtual int32_t DoDescribeOrAnnounce() = 0;
  virtual int32_t DoPlayOrRecord() = 0;
  virtual int32_t HandleMsgAfterConnection() = 0;
  virtual int32_t SendTeardown() = 0;
  virtual int32_t BeforeCloseClient() = 0;
  // Timer, teardown, disconnect, subsession sockets; the stream module calls
  // it before CloseRtspClient.
  virtual int32_t ProcessBeforeClose() = 0;
  virtual int32_t DoStreamCtrl(int32_t iCtrlType);
  virtual int32_t InputData(uint32_t uDataType, uint8_t* pData, uint32_t uLen);
  virtual ~CRTSPClient();

  CRTSPClient(const CRTSPClient&) = delete;
  CRTSPClient& operator=(const CRTSPClient&) = delete;

  // ---- read by the stream module and tests ----
  CRtspRequest* GetRequest() const { return m_pRequest; }
  CMediaSession* GetMediaSession() const { return m_pMediaSession; }
  uint32_t IsHeartBeatAnswered() const { return m_bHeartBeatAnswered.load(); }
  uint32_t IsGetParameterOffered() const { return m_bGetParameterOffered.load(); }
  uint32_t IsGetParameterWorking() const { return m_bGetParameterWorks.load(); }
  uint32_t GetSetupCount() const { return m_uSetupCount; }

 protected:
  explicit CRTSPClient(VQStream* pStream);

  // Creates the open semaphore and the receive loop: 0 or VQC_ERR_CREATE.
  int32_t init();
  int32_t DoOptions(Authentic* pAuth);
  int32_t DoSetup(uint32_t uTransmitMode);
  int32_t DoTeardown();
  int32_t CloseTimer();
  int32_t DisconnectSubsessions();
  // The close steps of both variants: timer, teardown (SendTeardown), the
  // wait for its answer, the receive loop, the connection, the subsession
  // sockets. The result of DisconnectSubsessions.
  int32_t CloseSession();
  // Forgets the media session of an earlier DESCRIBE answer.
  void DeleteMediaSession();
  void SetSetupUrl(CRtspRequest* pRequest, uint32_t bRelative, const char* pszControl);
  int32_t StreamId() const;
  bool IsUdp() const;
  // The server's media host for the subsession: a source address it named,
  // else the address the RTSP connection reached.
  void ChooseMediaAddress(const char* pszAddress, const char* pszUrlHost, char* pszOut, size_t uSize);
  // The mutex of the client's registry id (completions hold it), or null.
  ZRT_Mutex* RegistryMutex() const;

  static void OnOptionsResponse(IRtspRequestOwner* pContext, char* pData);
  static void OnSetupResponse(IRtspRequestOwner* pContext, char* pData);
  static void DataHander(uint32_t uDataType, uint8_t* pData, uint32_t uLen, void* pClient);
  static void MsgHander(uint32_t uMsgType, char* pszText, uint32_t uLen, void* pClient);

  VQStream* m_pStream;
  CRtspRequest* m_pRequest = nullptr;
  RtspDataLoop* m_pDataLoop = nullptr;
  CMediaSubsessionIterator* m_pIterator = nullptr;
  CMediaSession* m_pMediaSession = nullptr;
  CMediaSubsession* m_pCurrentSubsession = nullptr;
  std::atomic<uint32_t> m_bHeartBeatAnswered{1};
  std::atomic<uint32_t> m_enState{kStateOptions};
  uint32_t m_uSetupCount = 0;
  int32_t m_nMangerId = -1;
  uint32_t m_uManageGeneration = 0;
  uint64_t m_ullOpenStartMs = 0;
  uint32_t m_bIpv6 = 0;
  std::atomic<uint32_t> m_bGetParameterOffered{0};
  std::atomic<uint32_t> m_bGetParameterWorks{1};
  std::atomic<uint32_t> m_bFirstHeartBeatPending{1};
  uint32_t m_hEvent = kNoTimer;
  uint32_t m_bOpened = 0;
  uint32_t m_uNextInterleavedChannel = 0;
  uint32_t m_bRedirected = 0;
  uint32_t m_bAuthRetried = 0;
  bool m_bRepeatSetup = false;
  // A push stream: its SETUPs ask for mode=record.
  bool m_bRecord = false;
  // The close posted a TEARDOWN whose answer the receive loop waits for.
  bool m_bTeardownPosted = false;
  // The server plays a session that the open gave up on: the close sends a
  // TEARDOWN whatever the transport.
  bool m_bTeardownAfterFailedOpen = false;
  ZRT_HANDLE m_hOpenSem = nullptr;
  std::atomic<uint32_t> m_uOpenResult{static_cast<uint32_t>(VQC_ERR_NO_MODULE)};

 private:
  // What DoSignal does with one answer: go on with the state's request,
  // stop (the stream plays), or fail with a code.
  enum Step { kSendNext, kSequenceDone, kStepFailed };

  Step ApplyAnswer(RtspAnswerResult eResult, bool bResend, uint32_t uRemainingMs, int32_t* piRet);
  Step ApplyRedirect(uint32_t uReportCode, uint32_t uRemainingMs, int32_t* piRet);
  Step ApplyRefusal(uint32_t uReportCode, State eRetryState, int32_t* piRet);
  int32_t SendStateRequest();
  int32_t ReConnect(char* pszHost, uint16_t* puPort, uint32_t uTimeoutMs);
  int32_t StartHeartBeat();
  void ReportHeartBeatRefused(bool bTableFull);
  int32_t DoHeartBeat();
  int32_t ElapsedCheck(uint32_t* puRemainingMs);
};
