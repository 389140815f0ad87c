// The media session of the subsessions, as the response parser sees it.
#pragma once

#include <stdint.h>

class IRtspSubsession;

class IRtspMediaSession {
 public:
  virtual ~IRtspMediaSession() = default;

  virtual void SetScale(float fScale) = 0;
  virtual void SetPlayStartTime(double dStart) = 0;
  virtual void SetPlayEndTime(double dEnd) = 0;
  virtual bool HasOneSubsession() const = 0;
  // The subsessions in SDP order; null past the end.
  virtual IRtspSubsession* GetSubsession(uint32_t uIndex) = 0;
};
