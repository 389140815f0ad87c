// The deadline of one HTTP open, counted from its start: connect, handshake
// and header wait (over every redirect) end there whatever the server sends.
// A wait that watches for a close asked for during the open (VQC_Close from
// another thread) waits in short steps and ends at the next step.
#pragma once

#include <stdint.h>

class VQStream;

class HttpOpenDeadline {
 public:
  // A close asked for during the open is seen within this time.
  static constexpr uint32_t kCloseCheckMs = 50;

  // The stream's time-out from now; 5000 ms when it is 0.
  explicit HttpOpenDeadline(const VQStream* pStream);

  // Milliseconds left, 0 once the deadline has passed.
  uint32_t RemainingMs() const;
  // The next step of a wait: at most kCloseCheckMs, and 0 once the deadline
  // has passed or a close was asked for.
  uint32_t NextStepMs() const;
  bool IsCloseRequested() const;

 private:
  const VQStream* m_pStream;
  uint64_t m_ullDeadlineMs;
};
