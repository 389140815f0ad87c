// Finds one RTSP message in a growing buffer: skips complete interleaved
// frames and line ends in front of it, searches the end of the header
// incrementally, reads Content-Length once and tells when the body is
// complete. Works on the caller's bytes; keeps only offsets between calls.
#pragma once

#include <stdint.h>

class RtspMessageFramer {
 public:
  enum Result {
    kComplete = 0,      // header and body are all there
    kNeedMore,          // wait for more bytes
    kTooLong,           // the message cannot fit the buffer
    kFrameTooLong,      // an interleaved frame in front cannot fit the buffer
    kMalformed,         // the header's Content-Length is unreadable or ambiguous
  };

  explicit RtspMessageFramer(uint32_t uCapacity);

  // Looks at the first uLen bytes of the buffer (which grows between calls
  // and starts with the same bytes) and advances the state.
  Result Feed(const uint8_t* pBuf, uint32_t uLen);
  // Forgets the message, for the next one.
  void Reset();
  // Tells the framer that the leading bytes it skipped were removed from the
  // front of the buffer.
  void DropSkipped() { m_uMsgStart = 0; }

  // Offsets: the message starts after the skipped frames and line ends.
  uint32_t GetMessageStart() const { return m_uMsgStart; }
  uint32_t GetHeaderLength() const { return m_uHeadLen; }  // including the blank line
  uint32_t GetBodyLength() const { return m_uBodyLen; }
  uint32_t GetMessageLength() const { return m_uHeadLen + m_uBodyLen; }
  uint32_t GetReceivedBodyLength() const { return m_uRecvedBodyLen; }
  uint32_t GetSkippedFrames() const { return m_uSkippedFrames; }
  uint32_t GetUnparsedOffset() const { return m_uUnParseLen; }
  bool IsHeaderFound() const { return m_bHeaderFound; }

  // The Content-Length of a header text (0 when none): kComplete, kTooLong
  // when a value does not fit 32 bits, kMalformed when a value is not a
  // plain number or two lines differ.
  static Result ReadContentLength(const char* pszHeader, uint32_t uLen, uint32_t* puBodyLen);
  // The header is complete and body bytes are still awaited.
  bool IsReadingBody() const { return m_bHeaderFound && m_uRecvedBodyLen < m_uBodyLen; }

 private:
  Result SkipLeadingBytes(const uint8_t* pBuf, uint32_t uLen);
  bool FindHeaderEnd(const uint8_t* pBuf, uint32_t uLen, uint32_t* puEnd);

  uint32_t m_uCapacity;
  uint32_t m_uMsgStart = 0;
  uint32_t m_uUnParseLen = 0;  // offset from the message start where the search resumes
  uint32_t m_uHeadLen = 0;
  uint32_t m_uBodyLen = 0;
  uint32_t m_uRecvedBodyLen = 0;
  uint32_t m_uSkippedFrames = 0;
  bool m_bHeaderFound = false;
};
