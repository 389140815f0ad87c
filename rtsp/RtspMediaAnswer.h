// What an answer says of the media, applied where it belongs: the Scale to
// the media session, the Range to the current subsession (and to its media
// session for the video subsession or the only one) and to the stream's
// range settings, each RTP-Info entry to the subsession whose control path
// its URL holds. A matched video subsession becomes the current one.
//
// Runs on the request engine's completion, under the client's registry
// mutex, like the engine's other answer handling.
#pragma once

#include <stdint.h>

#include "rtsp/RtspAnswer.h"

class IRtspSubsession;
class VQStream;

class RtspMediaAnswer {
 public:
  explicit RtspMediaAnswer(VQStream* pStream) : m_pStream(pStream) {}

  // The subsession that the answers of the next requests speak of, or null.
  void SetCurrentSubsession(IRtspSubsession* pSubsession) { m_pSubsession = pSubsession; }
  IRtspSubsession* GetCurrentSubsession() const { return m_pSubsession; }

  // Without a current subsession the line is left alone (true). False when
  // its value did not parse: the walk over the answer's lines stops.
  bool ApplyScale(const RtspAnswer::Line& stLine);
  bool ApplyRange(const RtspAnswer::Line& stLine);
  void ApplyRtpInfo(const char* pszValue);

 private:
  // The range type, and an npt or clock range with an end, go to the
  // stream's settings; *pdEnd is set for a range with an end.
  bool ApplyRangeToSettings(const RtspAnswer::Line& stLine, double* pdStart, double* pdEnd);
  void MatchRtpInfoEntry(const char* pszUrl, uint16_t uSeq, uint32_t uTimestamp);
  int32_t StreamId() const;

  VQStream* m_pStream;
  IRtspSubsession* m_pSubsession = nullptr;
};
