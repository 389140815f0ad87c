// What the receive loop of an RTSP connection needs from the client that
// owns it: the registry id its receives carry, and where the answer to a
// heartbeat or play-control request goes.
#pragma once

#include <stdint.h>

class IRtspLoopOwner {
 public:
  virtual ~IRtspLoopOwner() = default;

  // The registry id and its generation that every posted operation carries.
  virtual int32_t GetManageId() const = 0;
  virtual uint32_t GetManageGeneration() const = 0;
  // The outcome of a heartbeat or play-control answer (0 success): 0, or a
  // code that ends the loop.
  virtual int32_t DoHeartBeatResult(const char* pszMethod, int32_t iResult) = 0;
};
