/*
 * Computes intervals in 64 bits and clamps them into the range ZERO to ETERNITY, so the 32-bit
 * fields cannot overflow on the way.
 */
#include "foundation/event/TimeInterval.h"

namespace {

const int64_t kUsecPerSec = 1000000;

// Corrects by one second at most, which suffices for the sum or difference of two normalised
// values: {2, 100} - {1, 200} arrives as 1, -100 and becomes {0, 999900}.
TimeInterval Normalised(int64_t llSeconds, int64_t llUseconds) {
  if (llUseconds >= kUsecPerSec) {
    llUseconds -= kUsecPerSec;
    ++llSeconds;
  } else if (llUseconds < 0) {
    llUseconds += kUsecPerSec;
    --llSeconds;
  }
  // Tested after the borrow, so {1, 0} - {1, 1} is also caught and gives ZERO.
  if (llSeconds < 0) return ZERO;
  if (llSeconds > INT32_MAX) return ETERNITY;
  return TimeInterval(static_cast<int32_t>(llSeconds), static_cast<int32_t>(llUseconds));
}

}  // namespace

TimeInterval TimeInterval::FromMicroseconds(int64_t llMicroseconds) {
  if (llMicroseconds <= 0) return ZERO;
  return Normalised(llMicroseconds / kUsecPerSec, llMicroseconds % kUsecPerSec);
}

TimeInterval& TimeInterval::operator+=(const TimeInterval& other) {
  *this = Normalised(static_cast<int64_t>(m_iSeconds) + other.m_iSeconds,
                     static_cast<int64_t>(m_iUseconds) + other.m_iUseconds);
  return *this;
}

TimeInterval& TimeInterval::operator-=(const TimeInterval& other) {
  *this = *this - other;
  return *this;
}

TimeInterval TimeInterval::operator-(const TimeInterval& other) const {
  return Normalised(static_cast<int64_t>(m_iSeconds) - other.m_iSeconds,
                    static_cast<int64_t>(m_iUseconds) - other.m_iUseconds);
}
