// A span of time as seconds and microseconds (0..999999 once normalised).
#pragma once

#include <stdint.h>

class TimeInterval {
 public:
  constexpr explicit TimeInterval(int32_t iSeconds = 0, int32_t iUseconds = 0)
      : m_iSeconds(iSeconds), m_iUseconds(iUseconds) {}

  // Microseconds to an interval: negative counts as 0, too long saturates at ETERNITY.
  static TimeInterval FromMicroseconds(int64_t llMicroseconds);

  int32_t Seconds() const { return m_iSeconds; }
  int32_t Useconds() const { return m_iUseconds; }

  bool operator==(const TimeInterval& other) const {
    return m_iSeconds == other.m_iSeconds && m_iUseconds == other.m_iUseconds;
  }
  bool operator!=(const TimeInterval& other) const { return !(*this == other); }
  bool operator>=(const TimeInterval& other) const {
    return m_iSeconds > other.m_iSeconds ||
           (m_iSeconds == other.m_iSeconds && m_iUseconds >= other.m_iUseconds);
  }
  bool operator<(const TimeInterval& other) const { return !(*this >= other); }

  // Adds with a carry into seconds; saturates at ETERNITY.
  TimeInterval& operator+=(const TimeInterval& other);
  // Subtracts with a borrow; a negative result becomes {0, 0}.
  TimeInterval& operator-=(const TimeInterval& other);
  TimeInterval operator-(const TimeInterval& other) const;

  // Seconds multiplied, microseconds multiplied with their whole seconds
  // carried over; the seconds saturate at the limits of int32_t.
  friend constexpr TimeInterval operator*(int32_t iFactor, const TimeInterval& tv);

 private:
  int32_t m_iSeconds;
  int32_t m_iUseconds;
};

constexpr TimeInterval operator*(int32_t iFactor, const TimeInterval& tv) {
  int64_t llUseconds = static_cast<int64_t>(iFactor) * tv.m_iUseconds;
  int64_t llSeconds = static_cast<int64_t>(iFactor) * tv.m_iSeconds + llUseconds / 1000000;
  if (llSeconds > INT32_MAX) llSeconds = INT32_MAX;
  if (llSeconds < INT32_MIN) llSeconds = INT32_MIN;
  return TimeInterval(static_cast<int32_t>(llSeconds), static_cast<int32_t>(llUseconds % 1000000));
}

// Named intervals (internal linkage: each unit has its own constants).
constexpr TimeInterval ZERO(0, 0);
constexpr TimeInterval SECOND(1, 0);
constexpr TimeInterval MINUTE = 60 * SECOND;
constexpr TimeInterval HOUR = 60 * MINUTE;
constexpr TimeInterval DAY = 24 * HOUR;
constexpr TimeInterval ETERNITY(0x7fffffff, 999999);
// The longest delay a task can be given.
constexpr TimeInterval LONGEST_DELAY(0x7fffffff, 0);
