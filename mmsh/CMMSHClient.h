// The MMSH client: a describe request on one connection, answered while the
// opening thread waits, then a play request on a new connection whose
// '$'-framed body goes to the host's data callback as ASF bytes (type 3).
#pragma once

#include <stdint.h>

#include <atomic>

#include "zrt.h"

class HttpMessage;
class HTTPParser;
class MmshData;
class MmshRequest;
class VQStream;

class CMMSHClient {
 public:
  enum State : uint32_t { kStateCreated = 0, kStateDescribe = 1, kStatePlay = 2 };
  enum RequestKind : uint32_t { kDescribe = 2, kPlay = 3 };

  // Null when the stream has no URL or a part cannot be made.
  static CMMSHClient* CreateNew(VQStream* pStream);
  // Frees the client; from inside its own completion (a close from the data
  // callback), once that completion has ended.
  static void Destroy(CMMSHClient* pClient);

  // Describe, then play: 0, VQC_ERR_PARAM (URL), VQC_ERR_STATE (no or refused
  // describe answer, or stopped) or a send's code.
  int32_t Open();
  int32_t DisConnect();
  // Makes a running Open give up and stops delivery (any thread).
  void Stop();

  // The request text of a kind, with this client's GUID: 0, VQC_ERR_PARAM
  // (URL) or VQC_ERR_STATE (kind, or a header refused by the message).
  int32_t BuildRequest(uint32_t uKind, const char* pszUrl, HttpMessage* pMessage);
  // The checks of a response header: 0, VQC_ERR_PARAM (none) or VQC_ERR_STATE.
  int32_t ResponseHeaderDeal(const char* pszHeader, uint32_t uLen);
  // Body bytes into the framing parser: 0 or VQC_ERR_STATE.
  int32_t ResponseDataDeal(uint8_t* pData, uint32_t uLen);

  static int32_t HttpCallback(uint32_t uEvent, void* pData, uint32_t uLen, void* pUser);

  State GetState() const { return m_eState.load(); }
  bool HasError() const { return m_bError.load(); }
  uint32_t ExpectedTypes() const;
  const char* Guid() const { return m_szGuid; }

 private:
  static constexpr uint32_t kTextLen = 32;
  static constexpr uint32_t kGuidTextLen = 128;

  explicit CMMSHClient(VQStream* pStream);
  ~CMMSHClient();
  CMMSHClient(const CMMSHClient&) = delete;
  CMMSHClient& operator=(const CMMSHClient&) = delete;

  int32_t Init();
  int32_t DoDescribe(const char* pszUrl);
  int32_t DoPlay(const char* pszUrl);
  int32_t Refuse(const char* pszWhy, const char* pszValue);
  void WakeDescribe();
  static bool DeliverPayload(void* pUser, uint8_t* pPayload, uint32_t uLen);
  static void Free(void* pClient);
  int32_t Id() const;

  VQStream* m_pStream;
  MmshRequest* m_pRequest = nullptr;
  MmshData* m_pData = nullptr;
  HTTPParser* m_pParser = nullptr;
  ZRT_Sema* m_pSema = nullptr;
  std::atomic<State> m_eState{kStateCreated};
  std::atomic<bool> m_bError{false};
  std::atomic<bool> m_bStopped{false};
  char m_szGuid[kGuidTextLen + 1] = {0};
  char m_szVersion[kTextLen] = "HTTP/1.0";
  char m_szPlayer[kTextLen] = "NSPlayer";
  uint32_t m_uMajor = 7;
  uint32_t m_uMinor = 10;
};
