// The ONVIF client of one handle: GetCapabilities, GetProfiles and
// GetStreamUri over HTTP modules of its own, then an inner RTSP module on the
// stream URI whose media it relays to the host with the outer handle's id.
// The open runs on the host thread and waits on m_cond for each answer, which
// the HTTP module's callbacks fill in from its threads; m_mutex guards it.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "onvif/OnvifSoap.h"

class INetStream;
class VQStream;

class ONVIFClient {
 public:
  static constexpr uint32_t kRequestSize = 1536;
  // Largest answer gathered.
  static constexpr uint32_t kMaxAnswer = 256 * 1024;

  // Null when a record cannot be made.
  static ONVIFClient* CreateNew(VQStream* pOuter);
  static void Destroy(ONVIFClient* pClient);

  // The three requests and the inner RTSP open: 0 or a result code.
  int32_t Open();
  void Close();

 private:
  enum Kind { kNone = 0, kCapabilities = 1, kProfiles = 2, kStreamUri = 3 };

  explicit ONVIFClient(VQStream* pOuter);
  ~ONVIFClient();
  ONVIFClient(const ONVIFClient&) = delete;
  ONVIFClient& operator=(const ONVIFClient&) = delete;

  bool InitRecords();
  int32_t ParseURL(const char* pszUrl);
  int32_t GetCapabilityInfo();
  int32_t GetProfilesInfo();
  int32_t GetStreamUrl(uint32_t uInputNo, uint32_t uStreamNo, const char* pszTransport);
  int32_t OpenRtsp();
  // Sends the envelope in the request buffer to pszUrl and waits for its
  // answer, both by the deadline of the exchanges.
  int32_t Exchange(Kind eKind, const char* pszUrl, const char* pszStep);
  int32_t WaitAnswer();
  // Milliseconds left of the exchanges, 0 once their deadline has passed.
  uint32_t RemainingMs() const;
  void ResetAnswer();

  void ProcessHead(const uint8_t* pData, uint32_t uLen);
  void ProcessBody(const uint8_t* pData, uint32_t uLen);
  // Reads the gathered answer (once) and ends the wait.
  void FinishAnswer();
  void SetDone();

  static void HTTPDataCbf(int32_t iId, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser);
  static void HTTPMsgCbf(int32_t iId, uint32_t uMsgType, void* pData, uint32_t uLen, void* pUser);
  static void RTSPDataCbf(int32_t iId, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser);

  VQStream* m_pOuter;
  OnvifSoap m_soap;
  char m_szRequest[kRequestSize] = {};
  int32_t m_iRequestLen = 0;
  Kind m_eKind = kNone;
  VQStream* m_pHttpRecord = nullptr;
  VQStream* m_pRtspRecord = nullptr;
  INetStream* m_pRtsp = nullptr;
  // The end of the open's three exchanges (ZRT_GetTimeTick64), one time-out
  // from the start of the open.
  uint64_t m_ullDeadlineMs = 0;

  // The answer in flight, under m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_bHead = false;
  uint32_t m_uStatus = 0;
  uint32_t m_uContentLen = 0;  // 0xFFFFFFFF when the header had none
  std::vector<char> m_body;
  int32_t m_iAnswerError = 0;
  bool m_bDone = false;
};
