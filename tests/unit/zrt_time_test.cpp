/*
 * Checks the runtime's calendar conversions, wall clock and tick counters. A table of moments with
 * their expected fields drives the conversion in both directions, and the fixture repeats the
 * calendar tests under two settings of the process-wide TZ variable, so that a conversion leaning
 * on local time shows up. The clock tests compare readings taken in a known order, so they do not
 * depend on the actual date or on the machine's uptime.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "zrt.h"
#include "zrt_test_platform.h"

namespace {

const int64_t kUs = 1000000;

struct CalendarCase {
  int64_t llTime;  // microseconds since 1970 UTC
  // Seconds east of UTC. The fields below show the clock at that offset, while llTime stays UTC:
  // time 0 with 19800 reads 05:30.
  int32_t iOffsetSec;
  // The year is in full and months count from 1, unlike in ZRT_ExpTime; weekdays count from 0 for
  // Sunday and days of the year from 0.
  int iYear, iMon, iDay, iHour, iMin, iSec, iUsec, iWday, iYday;
};

// The row for -1 makes sure that times before 1970 round towards the past: it must give second 59
// and microsecond 999999, not second 0 and microsecond -1.
const CalendarCase kCalendarCases[] = {
    {0, 0, 1970, 1, 1, 0, 0, 0, 0, 4, 0},
    {-1, 0, 1969, 12, 31, 23, 59, 59, 999999, 3, 364},
    {951782400 * kUs, 0, 2000, 2, 29, 0, 0, 0, 0, 2, 59},            // leap day of a century year
    {1709210096 * kUs + 789012, 0, 2024, 2, 29, 12, 34, 56, 789012, 4, 59},
    {4107542400 * kUs, 0, 2100, 3, 1, 0, 0, 0, 0, 1, 59},            // 2100 has no leap day
    {2147483648 * kUs, 0, 2038, 1, 19, 3, 14, 8, 0, 2, 18},          // past 32-bit seconds
    {-2208988800 * kUs, 0, 1900, 1, 1, 0, 0, 0, 0, 1, 0},
    {0, 19800, 1970, 1, 1, 5, 30, 0, 0, 4, 0},                        // +05:30
    {0, -28800, 1969, 12, 31, 16, 0, 0, 0, 3, 364},                   // -08:00
    {951782400 * kUs - kUs, 3600, 2000, 2, 29, 0, 59, 59, 0, 2, 59},  // offset crosses into the leap day
};

std::string Describe(const CalendarCase& c) {
  return std::to_string(c.llTime) + "us @" + std::to_string(c.iOffsetSec) + "s";
}

// The conversions must not depend on the process's zone: run them under a
// zone far from UTC as well as under UTC.
class ZrtCalendarTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* pszOld = getenv("TZ");
    m_bHadTz = pszOld != nullptr;
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    if (m_bHadTz) m_strOldTz = pszOld;
    setenv("TZ", GetParam(), 1);
    // Makes the C library take up the new TZ value; TearDown does the same after putting the old
    // one back.
    tzset();
  }
  void TearDown() override {
    if (m_bHadTz) {
      setenv("TZ", m_strOldTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Kept apart from the string, since a TZ that is set but empty is not the same as an unset one.
  bool m_bHadTz = false;
  std::string m_strOldTz;
};

TEST_P(ZrtCalendarTest, TimeToBrokenDownAndBack) {
  for (const CalendarCase& c : kCalendarCases) {
    ZRT_ExpTime stExp{};
    // Fatal, since the fields mean nothing after a failed conversion; the field checks below are
    // not, so one run shows every wrong field.
    ASSERT_EQ(ZRT_ExpTimeFromTime(&stExp, c.llTime, c.iOffsetSec), ZRT_OK) << Describe(c);
    EXPECT_EQ(stExp.tm_year + 1900, c.iYear) << Describe(c);
    EXPECT_EQ(stExp.tm_mon + 1, c.iMon) << Describe(c);
    EXPECT_EQ(stExp.tm_mday, c.iDay) << Describe(c);
    EXPECT_EQ(stExp.tm_hour, c.iHour) << Describe(c);
    EXPECT_EQ(stExp.tm_min, c.iMin) << Describe(c);
    EXPECT_EQ(stExp.tm_sec, c.iSec) << Describe(c);
    EXPECT_EQ(stExp.tm_usec, c.iUsec) << Describe(c);
    EXPECT_EQ(stExp.tm_wday, c.iWday) << Describe(c);
    EXPECT_EQ(stExp.tm_yday, c.iYday) << Describe(c);
    EXPECT_EQ(stExp.tm_gmtoff, c.iOffsetSec) << Describe(c);

    int64_t llBack = 0;
    // The way back relies on the offset stored in stExp: 05:30 with 19800 must return to 0.
    ASSERT_EQ(ZRT_TimeFromExpTime(&llBack, &stExp), ZRT_OK) << Describe(c);
    EXPECT_EQ(llBack, c.llTime) << Describe(c);
  }
}

// The way a caller builds a UTC time from text: only the date and clock
// fields set, everything else zero.
TEST_P(ZrtCalendarTest, FieldsOnlyUtcTime) {
  ZRT_ExpTime stExp{};
  // Years count from 1900 and months from 0, so this is 124, and month 1 is February.
  stExp.tm_year = 2024 - 1900;
  stExp.tm_mon = 1;
  stExp.tm_mday = 29;
  stExp.tm_hour = 12;
  stExp.tm_min = 34;
  stExp.tm_sec = 56;
  int64_t llTime = 0;
  ASSERT_EQ(ZRT_TimeFromExpTime(&llTime, &stExp), ZRT_OK);
  EXPECT_EQ(llTime, 1709210096 * kUs);
}

// POSIX zone strings count west as positive, so -9:30 lies nine and a half hours east of UTC; the
// rules add summer time from the last Sunday of March to the last of October.
INSTANTIATE_TEST_SUITE_P(Zones, ZrtCalendarTest, ::testing::Values("UTC0", "XYZ-9:30ABC,M3.5.0,M10.5.0"));

TEST(ZrtTime, BadArgumentsAreRefused) {
  ZRT_ExpTime stExp{};
  int64_t llTime = 0;
  EXPECT_EQ(ZRT_ExpTimeFromTime(nullptr, 0, 0), ZRT_ERR_PARAM);
  // 86401 seconds, one more than a whole day.
  EXPECT_EQ(ZRT_ExpTimeFromTime(&stExp, 0, 24 * 3600 + 1), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_TimeFromExpTime(nullptr, &stExp), ZRT_ERR_PARAM);
  EXPECT_EQ(ZRT_TimeFromExpTime(&llTime, nullptr), ZRT_ERR_PARAM);
  // Gives a valid day, so that the microseconds, one above the highest valid 999999, are the only
  // reason for the refusal.
  stExp.tm_mday = 1;
  stExp.tm_usec = 1000000;
  EXPECT_EQ(ZRT_TimeFromExpTime(&llTime, &stExp), ZRT_ERR_PARAM);
  stExp.tm_usec = 0;
  stExp.tm_year = 0x7FFFFFFF;  // beyond what 64-bit microseconds hold
  EXPECT_EQ(ZRT_TimeFromExpTime(&llTime, &stExp), ZRT_ERR_PARAM);
  EXPECT_EQ(static_cast<int>(ZRT_GetLastError()), ZRT_ERR_PARAM);
}

// Bracketed by the precise wall clock: time() reads the coarse one, which may
// still show the last second a few milliseconds into the next.
TEST(ZrtTime, NowIsTheWallClockInMicroseconds) {
  auto WallMicros = [] {
    timespec stNow;
    clock_gettime(CLOCK_REALTIME, &stNow);
    // Cutting to whole microseconds keeps the order of readings, so the bracket holds without
    // slack.
    return static_cast<int64_t>(stNow.tv_sec) * kUs + stNow.tv_nsec / 1000;
  };
  const int64_t llBefore = WallMicros();
  const int64_t llNow = ZRT_TimeNow();
  const int64_t llAfter = WallMicros();
  EXPECT_GE(llNow, llBefore);
  EXPECT_LE(llNow, llAfter);
}

TEST(ZrtTime, TicksNeverGoBackAndAgree) {
  uint64_t ullLast = ZRT_GetTimeTick64();
  for (int i = 0; i < 100000; ++i) {
    const uint64_t ullNow = ZRT_GetTimeTick64();
    // Equal readings are allowed, as many fall within one millisecond; the fatal form stops at the
    // first step back.
    ASSERT_GE(ullNow, ullLast);
    ullLast = ullNow;
  }
  const uint64_t ullWide = ZRT_GetTimeTick64();
  const uint32_t uNarrow = ZRT_GetTimeTick();
  // The 32-bit subtraction wraps, so the check also holds when the narrow tick overflows between
  // the readings: 1 minus 0xFFFFFFFE gives 3.
  EXPECT_LT(static_cast<uint32_t>(uNarrow - static_cast<uint32_t>(ullWide)), 1000u);
}

TEST(ZrtTime, MicrosecondTicksNeverGoBackAndRunOnTheMillisecondClock) {
  uint64_t ullLast = ZRT_GetTimeTickUs();
  for (int i = 0; i < 100000; ++i) {
    const uint64_t ullNow = ZRT_GetTimeTickUs();
    ASSERT_GE(ullNow, ullLast);
    ullLast = ullNow;
  }
  const uint64_t ullMsBefore = ZRT_GetTimeTick64();
  const uint64_t ullUs = ZRT_GetTimeTickUs();
  const uint64_t ullMsAfter = ZRT_GetTimeTick64();
  // Holds only if both counters share a starting point as well as a rate.
  EXPECT_GE(ullUs / 1000, ullMsBefore);
  EXPECT_LE(ullUs / 1000, ullMsAfter);
  ZRT_Sleep(3);
  EXPECT_GE(ZRT_GetTimeTickUs() - ullUs, 3000u);
}

}  // namespace
