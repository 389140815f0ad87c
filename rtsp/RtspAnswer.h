// One RTSP answer's header read into a record before anything acts on it:
// the status code and, in their order, the header lines the client acts on,
// each value parsed by the readers of RtspResponseParser. Pure: the record
// keeps its own copy of the header (up to its first zero byte), and every
// text it hands out points into that copy.
#pragma once

#include <stdint.h>

#include <vector>

#include "rtsp/RtspResponseParser.h"

class RtspAnswer {
 public:
  enum Result {
    kRead = 0,        // a status line and its header lines
    kServerAnnounce,  // the server's own ANNOUNCE request: no lines read
    kBadStatusLine,   // GetFirstLine holds the line that is not a status line
    kNoMemory,
  };

  // One header line. bValid: the value parsed (CSeq: a number above 0,
  // Session: kRtspSessionOk, Transport, Scale, Range; the other kinds are
  // always valid). Only the field of the line's kind is filled.
  struct Line {
    RtspHeaderKind eKind = kRtspHeaderOther;
    const char* pszValue = nullptr;  // Transport: split in place by its parse
    bool bValid = true;
    uint32_t uCSeq = 0;
    RtspSessionResult eSession = kRtspSessionOk;
    RtspSessionValue stSession = {};
    RtspTransportValue stTransport = {};
    float fScale = 0.0f;
    RtspRangeValue stRange = {};
  };

  RtspAnswer() = default;
  // The lines point into the record's own text.
  RtspAnswer(const RtspAnswer&) = delete;
  RtspAnswer& operator=(const RtspAnswer&) = delete;

  // Reads uHeadLen bytes of header, up to the blank line that ends it.
  Result Read(const char* pHeader, uint32_t uHeadLen);

  // The first line of the text (the status line), empty before Read.
  const char* GetFirstLine() const { return m_pszFirstLine; }
  uint32_t GetStatusCode() const { return m_uStatusCode; }
  const std::vector<Line>& GetLines() const { return m_vLines; }

 private:
  static bool IsActedOn(RtspHeaderKind eKind);
  static void ParseValue(char* pszLine, Line* pLine);

  std::vector<char> m_text;
  const char* m_pszFirstLine = "";
  uint32_t m_uStatusCode = 0;
  std::vector<Line> m_vLines;
};
