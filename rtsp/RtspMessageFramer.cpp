/*
 * Locates one message by offsets into a buffer that the caller keeps filling. Until the header is
 * found, Feed skips frames and line ends in front, then looks for the blank line; after that it
 * only compares the body bytes received with the announced length. Since the state carries over,
 * the buffer must keep its earlier bytes between calls, except that skipped ones may be removed if
 * DropSkipped follows. Reset is needed before the next message.
 */
#include "rtsp/RtspMessageFramer.h"

#include <string.h>

#include "zrt.h"

namespace {

const uint32_t kFrameHeaderLen = 4;
const char kContentLength[] = "Content-Length:";

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// The value of one "Content-Length:" line [p, pEnd): digits between blanks.
// kTooLong when it overflows, kMalformed when it is not such a number.
RtspMessageFramer::Result ReadLengthValue(const char* p, const char* pEnd, uint32_t* puOut) {
  while (p < pEnd && IsBlank(static_cast<uint8_t>(*p))) ++p;
  uint64_t ullValue = 0;
  const char* pDigits = p;
  for (; p < pEnd && *p >= '0' && *p <= '9'; ++p) {
    ullValue = ullValue * 10 + static_cast<uint64_t>(*p - '0');
    // Tested at each digit, so the 64-bit value cannot wrap however long the number is.
    if (ullValue > UINT32_MAX) return RtspMessageFramer::kTooLong;
  }
  bool bDigits = p > pDigits;
  while (p < pEnd && IsBlank(static_cast<uint8_t>(*p))) ++p;
  // An empty value, "12x" and "12 34" all end here.
  if (!bDigits || p < pEnd) return RtspMessageFramer::kMalformed;
  *puOut = static_cast<uint32_t>(ullValue);
  return RtspMessageFramer::kComplete;
}

}  // namespace

RtspMessageFramer::RtspMessageFramer(uint32_t uCapacity) : m_uCapacity(uCapacity) {}

void RtspMessageFramer::Reset() {
  m_uMsgStart = 0;
  m_uUnParseLen = 0;
  m_uHeadLen = 0;
  m_uBodyLen = 0;
  m_uRecvedBodyLen = 0;
  m_uSkippedFrames = 0;
  m_bHeaderFound = false;
}

RtspMessageFramer::Result RtspMessageFramer::SkipLeadingBytes(const uint8_t* pBuf, uint32_t uLen) {
  for (;;) {
    uint32_t uLeft = uLen - m_uMsgStart;
    const uint8_t* p = pBuf + m_uMsgStart;
    if (uLeft >= 1 && p[0] == '$') {
      if (uLeft < kFrameHeaderLen) return kNeedMore;
      // The length is big-endian and excludes the header: the bytes 1 and 44 mean 300, so 304
      // bytes are skipped.
      uint32_t uFrameLen = kFrameHeaderLen + ((static_cast<uint32_t>(p[2]) << 8) | p[3]);
      if (uFrameLen > m_uCapacity) return kFrameTooLong;
      if (uLeft < uFrameLen) return kNeedMore;
      m_uMsgStart += uFrameLen;
      ++m_uSkippedFrames;
    } else if (uLeft >= 2 && p[0] == '\r' && p[1] == '\n') {
      m_uMsgStart += 2;
    } else {
      // A lone CR also ends here. It is too short to hold a header end, and the next Feed looks at
      // it again with more bytes.
      return kComplete;
    }
    m_uUnParseLen = 0;
  }
}

bool RtspMessageFramer::FindHeaderEnd(const uint8_t* pBuf, uint32_t uLen, uint32_t* puEnd) {
  const uint8_t* pMsg = pBuf + m_uMsgStart;
  uint32_t uMsgLen = uLen - m_uMsgStart;
  if (uMsgLen < 4) return false;
  for (uint32_t uPos = m_uUnParseLen; uPos + 4 <= uMsgLen; ++uPos) {
    if (memcmp(pMsg + uPos, "\r\n\r\n", 4) == 0) {
      *puEnd = uPos;
      return true;
    }
  }
  // The last three bytes are searched again, since the blank line may be split between reads.
  // After 10 bytes without a match the search resumes at 7.
  m_uUnParseLen = uMsgLen - 3;
  return false;
}

RtspMessageFramer::Result RtspMessageFramer::Feed(const uint8_t* pBuf, uint32_t uLen) {
  if (!pBuf || uLen > m_uCapacity) return kTooLong;
  if (!m_bHeaderFound) {
    Result eLead = SkipLeadingBytes(pBuf, uLen);
    // A full buffer can never complete, unless dropping the bytes skipped in
    // front of the message makes room.
    bool bNoRoom = uLen >= m_uCapacity && m_uMsgStart == 0;
    if (eLead == kNeedMore) return bNoRoom ? kTooLong : kNeedMore;
    if (eLead != kComplete) return eLead;
    uint32_t uEnd = 0;
    if (!FindHeaderEnd(pBuf, uLen, &uEnd)) return bNoRoom ? kTooLong : kNeedMore;
    m_uHeadLen = uEnd + 4;
    m_uUnParseLen = 0;
    m_bHeaderFound = true;
    uint32_t uBodyLen = 0;
    Result eLength = ReadContentLength(reinterpret_cast<const char*>(pBuf + m_uMsgStart), m_uHeadLen, &uBodyLen);
    m_uBodyLen = uBodyLen;
    if (eLength != kComplete) return eLength;
    // The subtraction cannot wrap, because the header was found within uLen, which is at most the
    // capacity. With capacity 1000, start 100 and header 200, a body of 700 fits and 701 does not.
    if (uBodyLen > m_uCapacity - m_uMsgStart - m_uHeadLen) return kTooLong;
  }
  // This counts everything after the header, so it can exceed the body length when more data
  // follows the message.
  m_uRecvedBodyLen = uLen - m_uMsgStart - m_uHeadLen;
  return m_uRecvedBodyLen < m_uBodyLen ? kNeedMore : kComplete;
}

RtspMessageFramer::Result RtspMessageFramer::ReadContentLength(const char* pszHeader, uint32_t uLen,
                                                                uint32_t* puBodyLen) {
  const uint32_t uNameLen = sizeof(kContentLength) - 1;
  const char* pEnd = pszHeader + uLen;
  *puBodyLen = 0;
  bool bSeen = false;
  for (const char* pLine = pszHeader; pLine < pEnd;) {
    const char* pLineEnd = pLine;
    while (pLineEnd < pEnd && *pLineEnd != '\r' && *pLineEnd != '\n' && *pLineEnd != '\0') ++pLineEnd;
    if (static_cast<uint32_t>(pLineEnd - pLine) >= uNameLen &&
        ZRT_Strncasecmp(pLine, kContentLength, uNameLen) == 0) {
      uint32_t uValue = 0;
      Result eResult = ReadLengthValue(pLine + uNameLen, pLineEnd, &uValue);
      if (eResult != kComplete) return eResult;
      // The same length repeated is harmless; two different ones leave the body unknown.
      if (bSeen && uValue != *puBodyLen) return kMalformed;
      *puBodyLen = uValue;
      bSeen = true;
    }
    if (pLineEnd < pEnd && *pLineEnd == '\0') break;
    // Steps over one character only; the LF of a CR LF pair then makes an empty line, which
    // matches no name.
    pLine = pLineEnd + 1;
  }
  return kComplete;
}
