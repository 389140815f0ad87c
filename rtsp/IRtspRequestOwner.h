// What the request engine of one RTSP connection needs from the client that
// owns it: the sequence steps it drives, the registry id its completions are
// checked against, and the place where a SETUP answer's media address goes.
#pragma once

#include <stdint.h>

#include "rtsp/RtspAnswerResult.h"

class Authentic;

class IRtspRequestOwner {
 public:
  // The client's state once the stream runs.
  static const uint32_t kStateRunning = 5;

  virtual ~IRtspRequestOwner() = default;

  // Called for every answer of the open sequence that is done, a redirect or
  // a refused authorisation; bResend: a 401 that will be answered with
  // credentials. 0 or a result code that ends the stream.
  virtual int32_t DoSignal(const char* pszMethod, RtspAnswerResult eResult, Authentic* pAuth, bool bResend) = 0;
  // Records the result of the open and releases the waiting opener.
  virtual int32_t SignalOpenResult(uint32_t uCode) = 0;
  // The server address, port and RTP channel of a SETUP answer's Transport.
  virtual void SetMediaInfo(char* pszAddress, uint16_t uServerPort, uint8_t uRtpChannel) = 0;
  // The state of the open sequence (kStateRunning once the stream plays).
  virtual uint32_t GetState() const = 0;
  // The registry id and its generation that every posted operation carries.
  virtual int32_t GetManageId() const = 0;
  virtual uint32_t GetManageGeneration() const = 0;
};

// Handler of a request's answer: the context given with the request and the
// answer text (for DESCRIBE its body). The text ends at the end of the answer.
typedef void (*RtspResponseHandler)(IRtspRequestOwner* pContext, char* pData);
