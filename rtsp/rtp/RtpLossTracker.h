// Counts the packets lost in a report interval. Packets that arrive ahead of
// a hole wait in a window; the hole counts as lost when it is filled late
// by nothing before the window is full.
#pragma once

#include <stdint.h>

#include <set>

namespace TQXINVQC {

class RtpLossTracker {
 public:
  static constexpr uint32_t kWindow = 128;

  void Reset();
  // One packet by its extended sequence number.
  void Note(uint32_t uExtendedSeq);
  // lost × 256 / expected of the interval (0 when nothing was expected);
  // starts the next interval.
  uint8_t TakeFractionLost();

  uint32_t Expected() const { return m_uExpected; }
  uint32_t Lost() const { return m_uLost; }

 private:
  // Releases the smallest waiting number and the run that follows it.
  void ReleaseRun();

  uint32_t m_uExpected = 0;
  uint32_t m_uLost = 0;
  std::set<uint32_t> m_waiting;
  uint32_t m_uNextExpected = 0;
  bool m_bStarted = false;
};

}  // namespace TQXINVQC
