// Clocks and UTC calendar conversions. Nothing here depends on the process's
// time zone: conversions go through gmtime_r and timegm with an explicit offset.
#include <errno.h>
#include <time.h>

#include "zrt.h"
#include "zrt_internal.h"

namespace {

const int64_t kMicrosPerSecond = 1000000;
const int32_t kMaxZoneOffsetSec = 24 * 3600;

timespec MonotonicNow() {
  timespec stNow;
  clock_gettime(CLOCK_MONOTONIC, &stNow);
  return stNow;
}

uint64_t MonotonicMs() {
  const timespec stNow = MonotonicNow();
  return static_cast<uint64_t>(stNow.tv_sec) * 1000u + static_cast<uint64_t>(stNow.tv_nsec) / 1000000u;
}

// Floor division, so that times before 1970 keep a non-negative remainder.
int64_t FloorDiv(int64_t llValue, int64_t llDivisor) {
  int64_t llQuot = llValue / llDivisor;
  if (llValue % llDivisor < 0) --llQuot;
  return llQuot;
}

void FillExpTime(ZRT_ExpTime* pOut, const tm& stTm, int32_t iUsec, int32_t iOffsetSec) {
  pOut->tm_usec = iUsec;
  pOut->tm_sec = stTm.tm_sec;
  pOut->tm_min = stTm.tm_min;
  pOut->tm_hour = stTm.tm_hour;
  pOut->tm_mday = stTm.tm_mday;
  pOut->tm_mon = stTm.tm_mon;
  pOut->tm_year = stTm.tm_year;
  pOut->tm_wday = stTm.tm_wday;
  pOut->tm_yday = stTm.tm_yday;
  pOut->tm_isdst = 0;
  pOut->tm_gmtoff = iOffsetSec;
}

}  // namespace

uint32_t ZRT_GetTimeTick(void) { return static_cast<uint32_t>(MonotonicMs()); }

uint64_t ZRT_GetTimeTick64(void) { return MonotonicMs(); }

uint64_t ZRT_GetTimeTickUs(void) {
  const timespec stNow = MonotonicNow();
  return static_cast<uint64_t>(stNow.tv_sec) * 1000000u + static_cast<uint64_t>(stNow.tv_nsec) / 1000u;
}

int64_t ZRT_TimeNow(void) {
  timespec stNow;
  clock_gettime(CLOCK_REALTIME, &stNow);
  return static_cast<int64_t>(stNow.tv_sec) * kMicrosPerSecond + stNow.tv_nsec / 1000;
}

int ZRT_ExpTimeFromTime(ZRT_ExpTime* pOut, int64_t llTime, int32_t iOffsetSec) {
  if (!pOut || iOffsetSec < -kMaxZoneOffsetSec || iOffsetSec > kMaxZoneOffsetSec) {
    return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  }
  const int64_t llSeconds = FloorDiv(llTime, kMicrosPerSecond) + iOffsetSec;
  const int32_t iUsec = static_cast<int32_t>(llTime - FloorDiv(llTime, kMicrosPerSecond) * kMicrosPerSecond);
  const time_t tSeconds = static_cast<time_t>(llSeconds);
  tm stTm{};
  if (!gmtime_r(&tSeconds, &stTm)) return ZrtSetError(ZRT_ERR_PARAM, errno);
  FillExpTime(pOut, stTm, iUsec, iOffsetSec);
  return ZRT_OK;
}

// Fields out of their usual ranges are normalised as timegm does, except the
// microseconds, which must lie in 0..999999.
int ZRT_TimeFromExpTime(int64_t* pOut, const ZRT_ExpTime* pIn) {
  if (!pOut || !pIn || pIn->tm_usec < 0 || pIn->tm_usec >= kMicrosPerSecond) {
    return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  }
  tm stTm{};
  stTm.tm_sec = pIn->tm_sec;
  stTm.tm_min = pIn->tm_min;
  stTm.tm_hour = pIn->tm_hour;
  stTm.tm_mday = pIn->tm_mday;
  stTm.tm_mon = pIn->tm_mon;
  stTm.tm_year = pIn->tm_year;
  errno = 0;
  const time_t tLocal = timegm(&stTm);
  if (tLocal == static_cast<time_t>(-1) && errno != 0) return ZrtSetError(ZRT_ERR_PARAM, errno);
  int64_t llMicros = 0;
  const int64_t llSeconds = static_cast<int64_t>(tLocal) - pIn->tm_gmtoff;
  if (__builtin_mul_overflow(llSeconds, kMicrosPerSecond, &llMicros) ||
      __builtin_add_overflow(llMicros, static_cast<int64_t>(pIn->tm_usec), &llMicros)) {
    return ZrtSetError(ZRT_ERR_PARAM, EOVERFLOW);
  }
  *pOut = llMicros;
  return ZRT_OK;
}

timespec ZrtMonotonicDeadline(uint32_t uMs) {
  timespec stDeadline = MonotonicNow();
  stDeadline.tv_sec += static_cast<time_t>(uMs / 1000);
  stDeadline.tv_nsec += static_cast<long>(uMs % 1000) * 1000000L;
  if (stDeadline.tv_nsec >= 1000000000L) {
    stDeadline.tv_nsec -= 1000000000L;
    ++stDeadline.tv_sec;
  }
  return stDeadline;
}

void ZRT_Sleep(uint32_t uMs) {
  const timespec stDeadline = ZrtMonotonicDeadline(uMs);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &stDeadline, nullptr) == EINTR) {
  }
}
