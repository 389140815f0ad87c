// The request and response engine of one RTSP connection: builds each
// request (request line, CSeq, Authorization, User-Agent, Session and the
// caller's header lines), keeps the CSeq numbers outstanding, sends and
// receives on the stream's completion queue under the registry rule, collects
// each answer in its message buffer, reads its header into an RtspAnswer record,
// applies it (RtspMediaAnswer for Scale, Range and RTP-Info) and hands the
// outcome to the owning client.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "net/INetRequest.h"
#include "rtsp/Authentic.h"
#include "rtsp/IRtspRequestOwner.h"
#include "rtsp/RtspAnswer.h"
#include "rtsp/RtspAnswerResult.h"
#include "rtsp/RtspCSeqQueue.h"
#include "rtsp/RtspMediaAnswer.h"
#include "rtsp/RtspMessageFramer.h"
#include "zrt.h"

class IRtspSubsession;
class VQStream;
struct RtspAsyncInfo;

class CRtspRequest : public INetRequest {
 public:
  static constexpr uint32_t kMsgBufferSize = 32768;     // usable; one more byte stays zero
  static constexpr uint32_t kPacketBufferSize = 0x10004;
  static constexpr int32_t kDefaultSessionTimeout = 60;

  // Allocation, constructor and Init; null when either fails.
  static CRtspRequest* CreateNew(VQStream* pStream, IRtspRequestOwner* pClient);
  // UnInit and delete; null is ignored.
  static void Destroy(CRtspRequest* pRequest);

  CRtspRequest(VQStream* pStream, IRtspRequestOwner* pClient);
  ~CRtspRequest() override;

  // Takes the stream's URL and allocates the buffers: 0 or VQC_ERR_CREATE.
  int32_t Init();
  // Releases the buffers and the URL; the next extended operation binds the
  // new socket. CSeq numbers, session and credentials stay.
  void UnInit();

  // Builds and sends one request. pExtra is for "OPTIONS" a credentials
  // record (Authentic*) to use from now on, or null; for other methods the
  // text that ends the request (its header lines and the blank line), or null
  // for "\r\n". 0 or VQC_ERR_CREATE. The time-out is not used.
  int32_t SendRequest(const char* pszMethod, const char* pszTag, RtspResponseHandler pfnResponse,
                      IRtspRequestOwner* pResponseCtx, uint32_t uTimeout, const void* pExtra);
  // Bytes of pushed interleaved frames that may wait for their sends.
  static constexpr uint32_t kMaxMediaBytesInFlight = 4 * 1024 * 1024;
  // Frames that arrive while media sends are in flight are gathered into one
  // send of at most this size.
  static constexpr uint32_t kMediaBatchSize = 64 * 1024;
  // Sends one interleaved media frame (new[] bytes, owned from here on): it
  // is posted at once when no media send is in flight, else copied into the
  // batch that is posted when the sends in flight are done or the batch is
  // full. Every posted send owns its bytes. 0; VQC_ERR_NO_ANSWER, frame dropped,
  // when the frames waiting would pass kMaxMediaBytesInFlight; VQC_ERR_CREATE
  // when it cannot be posted.
  int32_t SendMediaFrame(char* pFrame, uint32_t uLen);
  uint32_t GetMediaBytesInFlight() const { return m_uMediaBytesInFlight.load(); }
  // Posts a send of bytes that the caller keeps valid until it completes.
  int32_t AsyncSend(const char* pszMethod, const char* pszTag, const uint8_t* pData, uint32_t uLen);
  // Posts a receive into the buffer (uLen of 0 is refused with VQC_ERR_CREATE).
  int32_t AsyncRecv(const char* pszMethod, const char* pszTag, uint8_t* pBuf, uint32_t uLen);
  using INetRequest::AsyncRecv;
  using INetRequest::AsyncSend;

  // The completion callback of every operation posted here.
  static void AsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pAsyncInfo);

  // The heartbeat period in seconds.
  int32_t CalcHeartBeatInterval();
  // From 1 on, every completion is ignored. Returns 0.
  int32_t SetTeardownFlag(uint8_t bSent);
  // The control URL of the next request line (used once).
  void SetSetupUrl(const char* pszControl, uint32_t bRelative);

  // The Authorization line for a request (new[] text ending in CRLF), or null.
  char* CreateAuthString(const char* pszMethod, const char* pszUri);
  // Reads a 401's challenge: 1 when the request should be sent again with
  // credentials, else 0.
  int32_t HandleAuthMsg(const char* pszParams);

  // Parses the message collected in the buffer (the message buffer, holding
  // uLen bytes and room for one more).
  RtspAnswerResult ProcessResponseHandler(char* pBuf, uint32_t uLen);

  // ---- what the client, the interleaved-data loop and tests read ----
  void SetCurrentSubsession(IRtspSubsession* pSubsession) { m_mediaAnswer.SetCurrentSubsession(pSubsession); }
  IRtspSubsession* GetCurrentSubsession() const { return m_mediaAnswer.GetCurrentSubsession(); }
  std::string GetSession();
  int32_t GetSessionTimeout() const { return m_nSessionTimeout.load(); }
  std::string GetUrl();
  Authentic GetAuthentic();
  void SetAuthentic(const Authentic& cAuthentic);
  uint32_t GetResponseCode() const { return m_uResponseCode; }
  uint32_t GetInterleavedChannel() const { return m_uInterleavedChannel; }
  bool IsResendPending();
  uint32_t GetLastCSeq() const { return m_cseqQueue.GetLastCSeq(); }
  uint32_t GetPendingCount() const { return m_cseqQueue.GetSize(); }
  // The method and tag of the request whose answer was handled last.
  const RtspPendingRequest& GetAnswered() const { return m_stAnswered; }
  char* GetMsgBuffer() const { return m_pszMsgBuf; }
  uint32_t GetMsgLength() const { return m_nRtspMsgLen; }
  // An answer's header is in and its body still being read.
  bool IsReadingBody() const { return m_framer.IsReadingBody(); }
  void SetMsgLength(uint32_t uLen) { m_nRtspMsgLen = uLen; }
  uint8_t* GetPacketBuffer() const { return m_pszPacketBuf; }
  int32_t GetPacketLength() const { return m_nPacketLen; }

 private:
  struct HeaderScan;

  int32_t AllocateBuffers();
  void FreeBuffers();
  // The registry id's mutex, under which completions run; null without one.
  ZRT_Mutex* RegistryMutex() const;
  // Under m_mediaMutex: posts owned media bytes (released on failure).
  int32_t PostMediaLocked(char* pData, uint32_t uLen);
  int32_t PostMediaBatchLocked();
  void OnMediaSent(uint32_t uLen);
  // pOwnedData (or null) is released with the record; cleared first when
  // bClearOwned (a request's text may carry credentials).
  int32_t PostOperation(uint32_t eIoType, const char* pszMethod, const char* pszTag, uint8_t* pBuf, uint32_t uLen,
                        char* pOwnedData, bool bClearOwned = true);
  bool BuildRequestLocked(const char* pszMethod, uint32_t uCSeq, const char* pszEnding, std::string* pOut);
  void LogRequestText(const std::string& strText);

  void AsyncCbfInner(uint32_t nErrorCode, uint32_t nNumberOfBytes, RtspAsyncInfo* pInfo);
  void AsyncSendCbf(const char* pszMethod, const char* pszTag, bool* pbClose);
  void HandleResponseBytes(const RtspAsyncInfo* pInfo, uint32_t nNumberOfBytes);
  void DropSkippedLeadingBytes();
  void ClearMessage();
  void ClosePath(uint32_t eIoType, int32_t iRet);
  // A connection lost while the open waits for an answer ends the open at once.
  void EndOpenOnLostConnection(const char* pszMethod, uint32_t nErrorCode);

  RtspAnswerResult ProcessHeader(char* pBuf, uint32_t uLen);
  RtspAnswerResult DeliverServerAnnounce(char* pBuf);
  RtspAnswerResult DeliverResponse(char* pBuf, uint32_t uLen);
  void PopAnswered();
  RtspAnswerResult ParseRecvMsg(const char* pHeader, uint32_t uHeadLen);
  // Each Apply function acts on one line of the answer read; false stops the
  // walk over the lines.
  void ApplyHeaderLine(const RtspAnswer::Line& stLine, HeaderScan* pScan);
  bool ApplyCSeq(const RtspAnswer::Line& stLine, HeaderScan* pScan);
  void RefuseAnswer(HeaderScan* pScan);
  bool ApplySession(const RtspAnswer::Line& stLine, HeaderScan* pScan);
  void ApplyContentBase(const char* pszValue);
  // False when the value refuses the answer (a channel above 255).
  bool ApplyTransport(const RtspAnswer::Line& stLine);
  RtspAnswerResult EvaluateStatus(RtspAnswerResult eResult, const char* pHeader, uint32_t uHeadLen,
                                  const HeaderScan& stScan);
  RtspAnswerResult FollowRedirect(const char* pszLocation);
  bool IsClientRunning() const;
  int32_t StreamId() const;

  VQStream* m_pStream;
  IRtspRequestOwner* m_pClient;
  char* m_pszUrl = nullptr;
  uint8_t* m_pszPacketBuf = nullptr;
  int32_t m_nPacketLen = 0;
  int32_t m_nPacketPos = 0;
  uint32_t m_nRtspMsgLen = 0;
  char* m_pszMsgBuf = nullptr;
  uint32_t m_bResend = 0;
  RtspMessageFramer m_framer{kMsgBufferSize};
  RtspCSeqQueue m_cseqQueue;
  RtspPendingRequest m_stAnswered;
  std::string m_strSession;
  std::atomic<int32_t> m_nSessionTimeout{kDefaultSessionTimeout};
  uint32_t m_uInterleavedChannel = 0;
  uint32_t m_uResponseCode = 0;
  Authentic m_cAuthentic;
  RtspMediaAnswer m_mediaAnswer;
  std::string m_strSetupUrl;
  uint32_t m_bRelativeUrl = 0;
  std::string m_strServerCmd;
  std::atomic<uint32_t> m_bTeardownSent{0};
  std::atomic<uint32_t> m_uMediaBytesInFlight{0};
  // The media sends posted and not completed, and the batch gathering.
  std::mutex m_mediaMutex;
  uint32_t m_uMediaPostsInFlight = 0;
  char* m_pMediaBatch = nullptr;
  uint32_t m_uMediaBatchLen = 0;
  // Covers building a request, taking its CSeq and posting it, and the
  // fields a request is built from (URL, session, credentials, control URL,
  // resend flag) wherever they change.
  ZRT_Mutex m_requestMutex;
};
