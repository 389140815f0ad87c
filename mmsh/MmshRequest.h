// The socket side of one MMSH client: sends a request text on a connection of
// its own, reads the response header and hands the body bytes on to its
// owner through an event callback, all on the stream's completion queue.
//
// Every completion follows the registry rule. A connection has a serial:
// completions of an earlier connection only free their record. The request
// text of a send lives in the send's record until that send completes.
#pragma once

#include <stdint.h>

#include <atomic>

#include "http/HttpHeadRecord.h"
#include "zrt.h"

class HttpMessage;
class HTTPParser;
class INetRequest;
class VQStream;

class MmshRequest {
 public:
  static constexpr uint32_t kRecvSize = 32768;

  enum Event : uint32_t {
    kEventHeaderOk = 0,       // a 200 header; data is the HTTP_HEAD_T
    kEventHeaderRefused = 1,  // another status, or a header that cannot be read; data is the HTTP_HEAD_T
    kEventBody = 2,           // body bytes, the Content-Length not reached (or none)
    kEventBodyEnd = 3,        // the body bytes that reach the Content-Length
    kEventClosed = 4,         // the server closed the connection after the header; no data
  };
  // Non-zero from a header event refuses the answer: its connection is
  // closed and no body byte is passed on.
  typedef int32_t (*EventCallback)(uint32_t uEvent, void* pData, uint32_t uLen, void* pUser);
  // Runs once the completion that retired the request has ended.
  typedef void (*ReleaseFunc)(void* pOwner);

  // Null for a null stream or callback, or when out of memory or registry ids.
  static MmshRequest* CreateNew(VQStream* pStream, EventCallback pfnEvent, void* pUser);
  // Closes the connection and frees the request under its registry mutex.
  static void Destroy(MmshRequest* pRequest);

  // Connects when not connected and posts the message's text: 0;
  // VQC_ERR_STATE for a null URL, a URL that does not parse or a message that
  // renders nothing; the connect's code; VQC_ERR_CREATE or the post's code.
  int32_t SendRequest(const char* pszUrl, HttpMessage* pMessage);
  // VQC_ERR_STATE when not connected, else closes the connection: 0.
  int32_t DisConnect();
  // Leaves the registry and closes the connection. When called from inside
  // one of this request's completions (a close from the data callback),
  // pfnRelease(pOwner) runs as that completion ends and the result is true;
  // otherwise nothing more happens and the result is false.
  bool Retire(ReleaseFunc pfnRelease, void* pOwner);

  // The checked decimal value of a Content-Length: false for anything but
  // digits (blanks around them allowed) or a value above 0xFFFFFFFE.
  static bool ParseContentLength(const char* pszValue, uint32_t* puLen);

  // The completion of every send and receive.
  static void MmshAsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext);

 private:
  struct IoRecord;
  // Result of procData: the response is over, or more body is expected.
  static constexpr int32_t kMore = 0x12345678;

  MmshRequest(VQStream* pStream, EventCallback pfnEvent, void* pUser);
  ~MmshRequest();
  MmshRequest(const MmshRequest&) = delete;
  MmshRequest& operator=(const MmshRequest&) = delete;

  void OnCompletion(uint32_t nErrorCode, uint32_t nNumberOfBytes, uint32_t uKind);
  int32_t PostRecv();
  int32_t procData(char* pChunk, uint32_t uLen);
  int32_t procDataHeader(char* pChunk, uint32_t uLen);
  void procDataBody(char* pData, uint32_t uLen);
  int32_t RefuseHeader(HTTP_HEAD_T* pHead);
  int32_t BodyResult() const;
  // Closes the socket and starts a new connection serial, under the registry mutex.
  void CloseConnection();
  IoRecord* NewRecord(uint32_t uKind);
  static void FreeRecord(void* pRecord);
  int32_t Id() const;

  VQStream* m_pStream;
  INetRequest* m_pSocket = nullptr;
  HTTPParser* m_pParser = nullptr;
  char m_aRecv[kRecvSize + 1];
  uint32_t m_uContentLength = kHttpBodyLenUnknown;
  uint32_t m_uBodyCount = 0;
  bool m_bHeaderSeen = false;
  EventCallback m_pfnEvent;
  void* m_pUser;
  std::atomic<bool> m_bConnected{false};
  int32_t m_nManageId = -1;
  uint32_t m_uManageGeneration = 0;
  std::atomic<uint32_t> m_uConnSerial{0};
  // Under the registry mutex: a completion of this request runs.
  bool m_bInCompletion = false;
  bool m_bRetired = false;
  ReleaseFunc m_pfnRelease = nullptr;
  void* m_pReleaseOwner = nullptr;
};
