// A media subsession as the response parser sees it: what Range, Scale and
// RTP-Info answers change.
#pragma once

#include <stdint.h>

class IRtspMediaSession;

class IRtspSubsession {
 public:
  virtual ~IRtspSubsession() = default;

  virtual IRtspMediaSession* GetMediaSession() = 0;
  // "video", "audio", ...
  virtual const char* GetMediumName() const = 0;
  virtual uint32_t GetPayloadFormat() const = 0;
  virtual const char* GetControlPath() const = 0;
  // Written by the answer handlers while reception reads them.
  virtual void SetPlayStartTime(double dStart) = 0;
  virtual void SetPlayEndTime(double dEnd) = 0;
  virtual void SetRtpInfo(const char* pszUrl, uint16_t uSeqNum, uint32_t uTimestamp) = 0;
};
