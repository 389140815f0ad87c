/*
 * Turns the received bytes of one HTTP response into calls on a sink: header, pieces of body, end.
 * Init must succeed first. The received bytes are already in m_pBuffer when ProcessData is told
 * their count; it runs the header step until the header is complete and the body step from then
 * on. Body bytes pass through the chunk decoder, the multipart splitter, both or neither, and
 * reach the sink through DeliverBody. Consume moves what is still incomplete to the front of the
 * buffer for the next call, and m_bMoreBody tells whether more body is expected.
 */
#include "http/HttpResponseReader.h"

#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "http/HTTPParser.h"
#include "vqc.h"
#include "zrt.h"

namespace {

const char kTag[] = "HTTPC";

const uint8_t* FindBytes(const uint8_t* pBegin, const uint8_t* pEnd, const char* pszPattern, uint32_t uLen) {
  for (const uint8_t* p = pBegin; p + uLen <= pEnd; ++p) {
    p = static_cast<const uint8_t*>(memchr(p, pszPattern[0], static_cast<size_t>(pEnd - p)));
    if (!p || p + uLen > pEnd) return nullptr;
    if (memcmp(p, pszPattern, uLen) == 0) return p;
  }
  return nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A Transfer-Encoding value whose last coding is "chunked" (RFC 9112 6.3).
bool LastCodingIsChunked(const char* pszValue) {
  // Only the text after the last comma counts: "gzip, chunked" is true, "chunked, gzip" is false.
  // The length test below rejects longer names that merely begin with the word.
  const char* pszComma = strrchr(pszValue, ',');
  const char* p = pszComma ? pszComma + 1 : pszValue;
  while (IsBlank(*p)) ++p;
  size_t uLen = strlen(p);
  while (uLen > 0 && IsBlank(p[uLen - 1])) --uLen;
  return uLen == 7 && ZRT_Strncasecmp(p, "chunked", 7) == 0;
}

}  // namespace

HttpResponseReader::HttpResponseReader(VQStream* pOwner, HttpResponseSink* pSink)
    : m_pOwner(pOwner), m_pSink(pSink), m_multipart(pOwner ? pOwner->GetId() : -1) {}

HttpResponseReader::~HttpResponseReader() {
  HTTPParser::Destroy(m_pParser);
  delete[] m_pBuffer;
}

int32_t HttpResponseReader::Init() {
  m_pParser = HTTPParser::CreateNew(m_pOwner);
  m_pBuffer = new (std::nothrow) uint8_t[kBufferSize + 1]();
  return m_pParser && m_pBuffer ? 0 : VQC_ERR_CREATE;
}

int32_t HttpResponseReader::Id() const { return m_pOwner ? m_pOwner->GetId() : -1; }

int32_t HttpResponseReader::StatusCode() const { return m_pParser ? *m_pParser->GetStatusCode() : -1; }

HttpReadResult HttpResponseReader::ProcessData(int32_t iLen) {
  if (iLen < 1) return HttpReadResult::kBadArgument;
  if (!m_pBuffer) {
    VQC_LOG(5, kTag, "VqcId[%03d]pszHttpMsg is NULL,len[%d]", Id(), iLen);
    return HttpReadResult::kNoMemory;
  }
  if (static_cast<uint32_t>(iLen) > FreeRoom()) {
    VQC_REPORT(m_pOwner ? m_pOwner->GetReporter() : nullptr, kReportHttpReaderFull,
               "[id:%d]data err! m_uHttpMsgLen:%u,recvLen:%d", Id(), m_uBuffered, iLen);
    return HttpReadResult::kBadArgument;
  }
  m_uBuffered += static_cast<uint32_t>(iLen);
  m_pBuffer[m_uBuffered] = '\0';
  if (m_bHeaderDone) return __ProcessBody(static_cast<uint32_t>(iLen));
  return __ProcessHeader();
}

uint32_t HttpResponseReader::FindHeaderEnd() {
  const uint8_t* pBegin = m_pBuffer + m_uSearchOffset;
  const uint8_t* pEnd = m_pBuffer + m_uBuffered;
  const uint8_t* pCrlf = FindBytes(pBegin, pEnd, "\r\n\r\n", 4);
  // Looked for only ahead of the CRLF mark, so the earlier of the two ends the header.
  const uint8_t* pLf = FindBytes(pBegin, pCrlf ? pCrlf : pEnd, "\n\n", 2);
  // The next search resumes 4 bytes before the end, so a mark split between two receives is still
  // found: with 100 bytes ending in "\r\n\r", the mark begins at 97 and the search at 96.
  m_uSearchOffset = m_uBuffered >= 4 ? m_uBuffered - 4 : 0;
  if (pLf) return static_cast<uint32_t>(pLf - m_pBuffer) + 2;
  if (pCrlf) return static_cast<uint32_t>(pCrlf - m_pBuffer) + 4;
  return 0;
}

void HttpResponseReader::Consume(uint32_t uLen) {
  if (uLen > m_uBuffered) uLen = m_uBuffered;
  memmove(m_pBuffer, m_pBuffer + uLen, m_uBuffered - uLen);
  m_uBuffered -= uLen;
  m_pBuffer[m_uBuffered] = '\0';
}

HttpReadResult HttpResponseReader::ParseHeader(uint32_t uHeaderLen) {
  // The parser is reused after an interim answer, whose fields must not show up in the final one.
  m_pParser->ClearHeaders();
  return m_pParser->ParseRecvMsg(reinterpret_cast<const char*>(m_pBuffer), uHeaderLen);
}

HttpReadResult HttpResponseReader::ReadContentLength() {
  m_uBodyLen = kHttpBodyLenUnknown;
  const char* pszValue = m_pParser->GetHeaderValue("Content-Length");
  if (!pszValue) return HttpReadResult::kOk;
  const char* p = pszValue;
  while (IsBlank(*p)) ++p;
  uint64_t ullValue = 0;
  const char* pDigits = p;
  // Stopping at the limit keeps the 64-bit value from overflowing. 4294967294 is the largest
  // length accepted; 4294967295 is refused because it stands for "no length", and an empty value
  // or "12, 12" fails the test below.
  while (*p >= '0' && *p <= '9' && ullValue < kHttpBodyLenUnknown)
    ullValue = ullValue * 10 + static_cast<uint64_t>(*p++ - '0');
  while (IsBlank(*p)) ++p;
  if (p == pDigits || *p != '\0' || ullValue >= kHttpBodyLenUnknown) {
    VQC_LOG(5, kTag, "VqcId[%03d]Invalid Content-Length[%.32s]", Id(), pszValue);
    return HttpReadResult::kMalformed;
  }
  m_uBodyLen = static_cast<uint32_t>(ullValue);
  return HttpReadResult::kOk;
}

HttpReadResult HttpResponseReader::__ProcessHeader() {
  uint32_t uHeaderEnd = 0;
  // Each pass handles one header; a 1xx answer is removed and the search runs again, as the next
  // header may already be in the buffer.
  for (;;) {
    uHeaderEnd = FindHeaderEnd();
    if (uHeaderEnd == 0) return HttpReadResult::kNeedMore;
    m_uSearchOffset = 0;
    HttpReadResult eResult = ParseHeader(uHeaderEnd);
    if (eResult != HttpReadResult::kOk) return eResult;
    int32_t iStatus = StatusCode();
    if (iStatus >= 200) break;
    if (iStatus < 100 || ++m_uInterimCount > kMaxInterimResponses) {
      VQC_LOG(5, kTag, "VqcId[%03d]Unexpected status code[%d], interim answers[%u]", Id(), iStatus, m_uInterimCount);
      return HttpReadResult::kMalformed;
    }
    VQC_LOG(3, kTag, "VqcId[%03d]Interim response[%d] skipped", Id(), iStatus);
    Consume(uHeaderEnd);
  }
  HttpReadResult eResult = ReadContentLength();
  if (eResult != HttpReadResult::kOk) return eResult;
  const char* pszEncoding = m_pParser->GetHeaderValue("Transfer-Encoding");
  m_bChunked = pszEncoding && LastCodingIsChunked(pszEncoding);
  m_bHeaderDone = true;
  const int32_t iStatus = StatusCode();
  VQC_LOG(2, kTag, "VqcId[%03d]recv header end! m_uHttpMsgLen:%u", Id(), m_uBuffered);
  VQC_LOG(2, kTag, "VqcId[%03d]!!m_uBodyLen = %u,iStatusCode:%d", Id(), m_uBodyLen, iStatus);
  if (m_bChunked) VQC_LOG(2, kTag, "VqcId[%03d]trans for chunked", Id());

  if (iStatus == 301 || iStatus == 302) {
    // The answer's own body is not the host's: it is dropped.
    m_bRedirect = true;
    m_bMoreBody = false;
    Consume(m_uBuffered);
    return HttpReadResult::kOk;
  }
  HTTP_HEAD_T stHead = {
      static_cast<uint32_t>(iStatus), m_uBodyLen, uHeaderEnd, {0}, reinterpret_cast<char*>(m_pBuffer)};
  // pszHead points into m_pBuffer, so this call comes before the header is consumed.
  m_pSink->OnResponseHeader(&stHead);
  // The sink sees a 401 header but none of its body.
  if (iStatus == 401) {
    m_bMoreBody = false;
    Consume(m_uBuffered);
    return HttpReadResult::kOk;
  }
  Consume(uHeaderEnd);
  // An empty body must be finished here, since no further bytes need arrive to trigger it.
  if (m_uBuffered > 0 || (m_uBodyLen == 0 && !m_bChunked)) return __ProcessBody(m_uBuffered);
  m_bMoreBody = true;
  return HttpReadResult::kOk;
}

void HttpResponseReader::DetectBoundary() {
  m_bBoundaryChecked = true;
  const char* pszType = m_pParser->GetHeaderValue("Content-Type");
  // Only a multipart media type frames its body by a boundary.
  if (!pszType || ZRT_Strncasecmp(pszType, "multipart/", 10) != 0) return;
  const char* pszBoundary = strstr(pszType, "boundary");
  if (!pszBoundary) return;
  m_bMultipart = true;
  const char* pEquals = strchr(pszBoundary, '=');
  if (!pEquals) return;
  const char* pValue = pEquals + 1;
  while (IsBlank(*pValue)) ++pValue;
  size_t nLen;
  // A quoted value may hold blanks and semicolons: boundary="a;b" gives a;b, while the unquoted
  // boundary=abc; x=1 gives abc.
  if (*pValue == '"') {
    ++pValue;
    nLen = strcspn(pValue, "\"");
  } else {
    nLen = strcspn(pValue, "; \t");
  }
  if (m_multipart.SetBoundary(pValue, static_cast<uint32_t>(nLen)))
    VQC_LOG(2, kTag, "VqcId[%03d]boundary:%.*s,len:%zu", Id(), static_cast<int>(nLen), pValue, nLen + 4);
}

// uCount is the number of bytes new in this call; m_uBuffered can be larger when an unfinished
// piece was left over from earlier calls. The byte share is taken before the Process methods move
// m_ullDelivered. OnBodyComplete is skipped after an error and for a body without bytes.
HttpReadResult HttpResponseReader::__ProcessBody(uint32_t uCount) {
  if (m_bBodyEnded) {
    VQC_LOG(4, kTag, "VqcId[%03d]%u bytes after the end of the body dropped", Id(), m_uBuffered);
    Consume(m_uBuffered);
    return HttpReadResult::kOk;
  }
  m_pSink->OnBodyActivity();
  if (!m_bBoundaryChecked) DetectBoundary();
  m_ullTotalBodyLen += BodyShare(uCount);
  HttpReadResult eResult = HttpReadResult::kOk;
  if (m_bChunked) {
    eResult = ProcessChunkedBody();
  } else if (m_bMultipart) {
    ProcessMultipartBody(uCount);
  } else {
    ProcessPlainBody();
  }
  if (m_bMoreBody) return eResult;
  m_bBodyEnded = true;
  if (eResult == HttpReadResult::kOk && m_ullTotalBodyLen > 0) m_pSink->OnBodyComplete();
  return eResult;
}

// With a Content-Length of 1000, 900 delivered and 150 arriving, 100 count. A chunked body counts
// its framing bytes too, so even one that carries no data gets its OnBodyComplete once it
// finishes.
uint64_t HttpResponseReader::BodyShare(uint32_t uCount) const {
  if (m_bChunked || m_uBodyLen == kHttpBodyLenUnknown) return uCount;
  const uint64_t ullLeft = m_uBodyLen - m_ullDelivered;
  return uCount < ullLeft ? uCount : ullLeft;
}

void HttpResponseReader::ProcessMultipartBody(uint32_t uCount) {
  if (m_uBodyLen != kHttpBodyLenUnknown) {
    // With a Content-Length the body ends there: the new bytes beyond it are dropped.
    const uint64_t ullLeft = m_uBodyLen - m_ullDelivered;
    const uint32_t uOwn = uCount < ullLeft ? uCount : static_cast<uint32_t>(ullLeft);
    // The new bytes lie at the end, so lowering the count cuts off exactly the surplus. With 200
    // buffered, 150 of them new and 100 still owed, 150 remain.
    m_uBuffered -= uCount - uOwn;
    // Counted on arrival rather than on delivery, since a part may stay buffered across calls.
    m_ullDelivered += uOwn;
  }
  // A part that fits the buffer stays here until it is whole.
  Consume(m_multipart.Feed(m_pBuffer, m_uBuffered, kBufferSize, &OnPart, this));
  m_bMoreBody = m_uBodyLen == kHttpBodyLenUnknown || m_ullDelivered < m_uBodyLen;
  if (!m_bMoreBody) Consume(m_uBuffered);
}

void HttpResponseReader::ProcessPlainBody() {
  uint32_t uDeliver = m_uBuffered;
  if (m_uBodyLen != kHttpBodyLenUnknown) {
    const uint64_t ullLeft = m_uBodyLen - m_ullDelivered;
    if (uDeliver > ullLeft) {
      VQC_LOG(5, kTag, "VqcId[%03d]kidding me, now http msg len:%u, body len:%u", Id(), m_uBuffered, m_uBodyLen);
      uDeliver = static_cast<uint32_t>(ullLeft);
    }
  }
  // A declared length of 0 still gives the sink one call with no bytes.
  if (uDeliver > 0 || m_uBodyLen == 0) DeliverBody(m_pBuffer, uDeliver);
  m_ullDelivered += uDeliver;
  Consume(m_uBuffered);
  m_bMoreBody = m_uBodyLen == kHttpBodyLenUnknown || m_ullDelivered < m_uBodyLen;
  if (!m_bMoreBody) VQC_LOG(2, kTag, "VqcId[%03d]do not need recv,m_uBodyLen:%u", Id(), m_uBodyLen);
}

HttpReadResult HttpResponseReader::ProcessChunkedBody() {
  uint32_t uConsumed = 0;
  ChunkedBodyDecoder::Result eResult = m_chunked.Decode(m_pBuffer, m_uBuffered, &uConsumed, &OnChunkData, this);
  // Done before the result is examined, so that only undecoded bytes stay at the front for the
  // next Decode.
  Consume(uConsumed);
  if (eResult == ChunkedBodyDecoder::Result::kNeedMore) {
    m_bMoreBody = true;
    return HttpReadResult::kOk;
  }
  m_bMoreBody = false;
  Consume(m_uBuffered);
  if (eResult == ChunkedBodyDecoder::Result::kFinished) {
    VQC_LOG(2, kTag, "VqcId[%03d]do not need recv, chunklen is 0", Id());
    return HttpReadResult::kOk;
  }
  VQC_LOG(5, "VQC", "<[httpId:%d]Transfer Chunked Len Must End By 0x0d0a!>", Id());
  return HttpReadResult::kBadChunk;
}

void HttpResponseReader::OnChunkData(void* pUser, uint8_t* pData, uint32_t uLen) {
  HttpResponseReader* pReader = static_cast<HttpResponseReader*>(pUser);
  // Chunk framing is removed first; the multipart splitter sees only decoded data.
  if (pReader->m_bMultipart) {
    pReader->m_multipart.Feed(pData, uLen, 0, &OnPart, pReader);
  } else {
    pReader->DeliverBody(pData, uLen);
  }
}

void HttpResponseReader::OnPart(void* pUser, uint8_t* pData, uint32_t uLen) {
  static_cast<HttpResponseReader*>(pUser)->DeliverBody(pData, uLen);
}

// For a plain body pData is m_pBuffer itself, which is reused after the sink returns.
void HttpResponseReader::DeliverBody(uint8_t* pData, uint32_t uLen) { m_pSink->OnResponseBody(pData, uLen); }
