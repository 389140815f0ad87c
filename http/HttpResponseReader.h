// Reads one HTTP response from the bytes received into its buffer: finds and
// parses the header, hands out the header record, then frames the body
// (Content-Length, chunked, or up to the close) and hands it out in pieces.
// Pure logic over a buffer: the socket side fills the free room and calls
// ProcessData with the byte count.
#pragma once

#include <stdint.h>

#include "http/ChunkedBodyDecoder.h"
#include "http/HttpHeadRecord.h"
#include "http/HttpReadResult.h"
#include "http/MultipartFramer.h"

class HTTPParser;
class VQStream;

// Where a response goes.
class HttpResponseSink {
 public:
  virtual ~HttpResponseSink() = default;
  // The final header record (not for 1xx, 301 or 302 answers).
  virtual void OnResponseHeader(HTTP_HEAD_T* pHead) = 0;
  // A piece of the body (a zero-length piece for an empty body).
  virtual void OnResponseBody(uint8_t* pData, uint32_t uLen) = 0;
  // A body with a known end is complete.
  virtual void OnBodyComplete() = 0;
  // Body bytes arrived (the stream is alive).
  virtual void OnBodyActivity() = 0;
};

class HttpResponseReader {
 public:
  static constexpr uint32_t kBufferSize = 32768;
  static constexpr uint32_t kMaxInterimResponses = 8;

  HttpResponseReader(VQStream* pOwner, HttpResponseSink* pSink);
  ~HttpResponseReader();
  HttpResponseReader(const HttpResponseReader&) = delete;
  HttpResponseReader& operator=(const HttpResponseReader&) = delete;

  // Creates the response parser and the buffer: 0 or VQC_ERR_CREATE.
  int32_t Init();

  // The free room behind the buffered bytes, where the next receive goes.
  uint8_t* FreeSpace() { return m_pBuffer + m_uBuffered; }
  uint32_t FreeRoom() const { return kBufferSize - m_uBuffered; }
  uint32_t Buffered() const { return m_uBuffered; }
  bool HasBuffer() const { return m_pBuffer != nullptr; }

  // iLen bytes were received into FreeSpace(). kNeedMore while the header is
  // incomplete; kBadArgument for a bad count.
  HttpReadResult ProcessData(int32_t iLen);

  bool IsHeaderDone() const { return m_bHeaderDone; }
  bool NeedsMoreBody() const { return m_bMoreBody; }
  bool IsRedirect() const { return m_bRedirect; }
  void ClearRedirect() { m_bRedirect = false; }
  bool IsChunked() const { return m_bChunked; }
  bool IsMultipart() const { return m_bMultipart; }
  const char* BoundaryLine() const { return m_multipart.BoundaryLine(); }
  int32_t StatusCode() const;
  uint64_t TotalBodyLen() const { return m_ullTotalBodyLen; }
  HTTPParser* GetParser() { return m_pParser; }

  // Where the header ends ("\r\n\r\n" or "\n\n", whichever comes first): the
  // offset after the terminator, or 0. Resumes a few bytes before the end of
  // the previous search, so a terminator split across receives is found.
  uint32_t FindHeaderEnd();

 private:
  HttpReadResult __ProcessHeader();
  HttpReadResult ParseHeader(uint32_t uHeaderLen);
  HttpReadResult ReadContentLength();
  void DetectBoundary();
  HttpReadResult __ProcessBody(uint32_t uCount);
  // The bytes of uCount that belong to the body: a plain body of known
  // length ends there, what follows it is not counted.
  uint64_t BodyShare(uint32_t uCount) const;
  // uCount new bytes of a multipart body: whole parts go to the sink.
  void ProcessMultipartBody(uint32_t uCount);
  void ProcessPlainBody();
  HttpReadResult ProcessChunkedBody();
  static void OnPart(void* pUser, uint8_t* pData, uint32_t uLen);
  void DeliverBody(uint8_t* pData, uint32_t uLen);
  static void OnChunkData(void* pUser, uint8_t* pData, uint32_t uLen);
  void Consume(uint32_t uLen);
  int32_t Id() const;

  VQStream* m_pOwner;
  HttpResponseSink* m_pSink;
  HTTPParser* m_pParser = nullptr;
  uint8_t* m_pBuffer = nullptr;
  uint32_t m_uBuffered = 0;
  uint32_t m_uSearchOffset = 0;
  uint32_t m_uBodyLen = kHttpBodyLenUnknown;
  uint64_t m_ullTotalBodyLen = 0;
  uint64_t m_ullDelivered = 0;
  uint32_t m_uInterimCount = 0;
  bool m_bHeaderDone = false;
  bool m_bMoreBody = false;
  bool m_bRedirect = false;
  bool m_bChunked = false;
  bool m_bMultipart = false;
  bool m_bBoundaryChecked = false;
  bool m_bBodyEnded = false;
  ChunkedBodyDecoder m_chunked;
  MultipartFramer m_multipart;
};
