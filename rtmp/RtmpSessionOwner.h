// What an RTMP session tells the module that owns it, from the
// completion-queue threads.
#pragma once

class RtmpSessionOwner {
 public:
  // The session's paused state as the server reported it.
  virtual void SetSessionPaused(bool bPaused) = 0;

 protected:
  ~RtmpSessionOwner() = default;
};
