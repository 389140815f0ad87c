// Clocks and UTC calendar conversions. Ticks come from the performance
// counter, the time of day from GetSystemTimeAsFileTime. The calendar is the
// proleptic Gregorian one computed here (the C library's covers 1970 to 3000
// only), so nothing depends on the process's time zone.
#include "zrt.h"  // first: the Windows headers in their order

#include <errno.h>
#include <limits.h>

#include "zrt_internal.h"

namespace {

const int64_t kMicrosPerSecond = 1000000;
const int32_t kMaxZoneOffsetSec = 24 * 3600;
// 100-nanosecond units from 1601-01-01 to 1970-01-01.
const int64_t kFileTimeTo1970 = 116444736000000000LL;

int64_t CounterFrequency() {
  static const int64_t s_llFrequency = [] {
    LARGE_INTEGER stFrequency;
    QueryPerformanceFrequency(&stFrequency);
    return static_cast<int64_t>(stFrequency.QuadPart);
  }();
  return s_llFrequency;
}

uint64_t MonotonicUs() {
  LARGE_INTEGER stCounter;
  QueryPerformanceCounter(&stCounter);
  const int64_t llFrequency = CounterFrequency();
  const int64_t llTicks = stCounter.QuadPart;
  return static_cast<uint64_t>(llTicks / llFrequency * kMicrosPerSecond +
                               llTicks % llFrequency * kMicrosPerSecond / llFrequency);
}

// Floor division, so that times before 1970 keep a non-negative remainder.
int64_t FloorDiv(int64_t llValue, int64_t llDivisor) {
  int64_t llQuot = llValue / llDivisor;
  if (llValue % llDivisor < 0) --llQuot;
  return llQuot;
}

// Days since 1970-01-01 of a date (month 1..12, day 1..31).
int64_t DaysFromCivil(int64_t llYear, int64_t llMonth, int64_t llDay) {
  llYear -= llMonth <= 2 ? 1 : 0;
  const int64_t llEra = FloorDiv(llYear, 400);
  const int64_t llYearOfEra = llYear - llEra * 400;
  const int64_t llDayOfYear = (153 * (llMonth > 2 ? llMonth - 3 : llMonth + 9) + 2) / 5 + llDay - 1;
  const int64_t llDayOfEra = llYearOfEra * 365 + llYearOfEra / 4 - llYearOfEra / 100 + llDayOfYear;
  return llEra * 146097 + llDayOfEra - 719468;
}

struct CivilDate {
  int64_t llYear;
  int32_t iMonth;  // 1..12
  int32_t iDay;    // 1..31
};

CivilDate CivilFromDays(int64_t llDays) {
  llDays += 719468;
  const int64_t llEra = FloorDiv(llDays, 146097);
  const int64_t llDayOfEra = llDays - llEra * 146097;
  const int64_t llYearOfEra = (llDayOfEra - llDayOfEra / 1460 + llDayOfEra / 36524 - llDayOfEra / 146096) / 365;
  const int64_t llDayOfYear = llDayOfEra - (365 * llYearOfEra + llYearOfEra / 4 - llYearOfEra / 100);
  const int64_t llShifted = (5 * llDayOfYear + 2) / 153;
  CivilDate stDate;
  stDate.iDay = static_cast<int32_t>(llDayOfYear - (153 * llShifted + 2) / 5 + 1);
  stDate.iMonth = static_cast<int32_t>(llShifted < 10 ? llShifted + 3 : llShifted - 9);
  stDate.llYear = llYearOfEra + llEra * 400 + (stDate.iMonth <= 2 ? 1 : 0);
  return stDate;
}

// Seconds since 1970 as broken-down time; false when the year does not fit tm_year.
bool FillExpTime(ZRT_ExpTime* pOut, int64_t llSeconds, int32_t iUsec, int32_t iOffsetSec) {
  const int64_t llDays = FloorDiv(llSeconds, 86400);
  const int64_t llSecOfDay = llSeconds - llDays * 86400;
  const CivilDate stDate = CivilFromDays(llDays);
  if (stDate.llYear - 1900 < INT32_MIN || stDate.llYear - 1900 > INT32_MAX) return false;
  pOut->tm_usec = iUsec;
  pOut->tm_sec = static_cast<int32_t>(llSecOfDay % 60);
  pOut->tm_min = static_cast<int32_t>(llSecOfDay / 60 % 60);
  pOut->tm_hour = static_cast<int32_t>(llSecOfDay / 3600);
  pOut->tm_mday = stDate.iDay;
  pOut->tm_mon = stDate.iMonth - 1;
  pOut->tm_year = static_cast<int32_t>(stDate.llYear - 1900);
  pOut->tm_wday = static_cast<int32_t>(llDays - FloorDiv(llDays + 4, 7) * 7 + 4);  // 1970-01-01 was a Thursday
  pOut->tm_yday = static_cast<int32_t>(llDays - DaysFromCivil(stDate.llYear, 1, 1));
  pOut->tm_isdst = 0;
  pOut->tm_gmtoff = iOffsetSec;
  return true;
}

}  // namespace

uint32_t ZRT_GetTimeTick(void) { return static_cast<uint32_t>(MonotonicUs() / 1000u); }

uint64_t ZRT_GetTimeTick64(void) { return MonotonicUs() / 1000u; }

uint64_t ZRT_GetTimeTickUs(void) { return MonotonicUs(); }

int64_t ZRT_TimeNow(void) {
  FILETIME stFileTime;
  GetSystemTimeAsFileTime(&stFileTime);
  const int64_t llUnits =
      static_cast<int64_t>((static_cast<uint64_t>(stFileTime.dwHighDateTime) << 32) | stFileTime.dwLowDateTime);
  return (llUnits - kFileTimeTo1970) / 10;
}

int ZRT_ExpTimeFromTime(ZRT_ExpTime* pOut, int64_t llTime, int32_t iOffsetSec) {
  if (!pOut || iOffsetSec < -kMaxZoneOffsetSec || iOffsetSec > kMaxZoneOffsetSec) {
    return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  }
  const int64_t llSeconds = FloorDiv(llTime, kMicrosPerSecond) + iOffsetSec;
  const int32_t iUsec = static_cast<int32_t>(llTime - FloorDiv(llTime, kMicrosPerSecond) * kMicrosPerSecond);
  if (!FillExpTime(pOut, llSeconds, iUsec, iOffsetSec)) return ZrtSetError(ZRT_ERR_PARAM, EOVERFLOW);
  return ZRT_OK;
}

// Fields out of their usual ranges are normalised as timegm does, except the
// microseconds, which must lie in 0..999999.
int ZRT_TimeFromExpTime(int64_t* pOut, const ZRT_ExpTime* pIn) {
  if (!pOut || !pIn || pIn->tm_usec < 0 || pIn->tm_usec >= kMicrosPerSecond) {
    return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  }
  const int64_t llMonths = static_cast<int64_t>(pIn->tm_year) * 12 + pIn->tm_mon;
  const int64_t llYear = FloorDiv(llMonths, 12) + 1900;
  const int64_t llDays = DaysFromCivil(llYear, llMonths - FloorDiv(llMonths, 12) * 12 + 1, 1) + pIn->tm_mday - 1;
  const int64_t llSeconds = llDays * 86400 + static_cast<int64_t>(pIn->tm_hour) * 3600 +
                            static_cast<int64_t>(pIn->tm_min) * 60 + pIn->tm_sec - pIn->tm_gmtoff;
  int64_t llMicros = 0;
  if (__builtin_mul_overflow(llSeconds, kMicrosPerSecond, &llMicros) ||
      __builtin_add_overflow(llMicros, static_cast<int64_t>(pIn->tm_usec), &llMicros)) {
    return ZrtSetError(ZRT_ERR_PARAM, EOVERFLOW);
  }
  *pOut = llMicros;
  return ZRT_OK;
}

// Sleep may end up to a scheduler tick early: sleep again for what is left.
void ZRT_Sleep(uint32_t uMs) {
  const uint64_t ullDeadline = MonotonicUs() + static_cast<uint64_t>(uMs) * 1000u;
  for (;;) {
    const uint64_t ullNow = MonotonicUs();
    if (ullNow >= ullDeadline) return;
    Sleep(static_cast<DWORD>((ullDeadline - ullNow + 999) / 1000));
  }
}
