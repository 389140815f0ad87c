/*
 * Checks comparison, search, bounded copy and number parsing of C strings, mainly with tables
 * whose rows hold an input and its expected result. One loop walks each table, and the compare and
 * search loops pick the function to call from a field of the row. Raw results are first brought to
 * a comparable form: a comparison to its sign, a found pointer to its offset. Null strings run
 * through all the groups as ordinary input with a defined result.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include "zrt.h"

namespace {

// Reduces a comparison to -1, 0 or 1, as the tables fix only the sign: 7 gives 1 - 0 = 1, and -3
// gives 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

enum CompareKind { kCmp, kNcmp, kCasecmp, kNcasecmp };

// n counts only for kNcmp and kNcasecmp; the other two kinds ignore it.
struct CompareCase {
  CompareKind eKind;
  const char* a;
  const char* b;
  uint32_t n;
  int iSign;
};

// "RTSP/1.0 200" and "rtsp/1.1" agree in their first 7 characters, and the eighth, '0' against
// '1', decides at n 8. With n 0 any two strings are equal. The "[" row also fixes the direction of
// folding: '[' is below 'a' but above 'A', so the expected -1 holds only when letters fold to
// lower case.
const CompareCase kCompareCases[] = {
    {kCmp, "abc", "abc", 0, 0},
    {kCmp, "abc", "abd", 0, -1},
    {kCmp, "abc", "ab", 0, 1},
    {kCmp, "ABC", "abc", 0, -1},
    {kCmp, "\x80", "a", 0, 1},  // bytes compare unsigned
    {kCmp, nullptr, nullptr, 0, 0},
    {kCmp, nullptr, "", 0, -1},  // null sorts before any string
    {kCmp, "", nullptr, 0, 1},
    {kNcmp, "abc", "abd", 2, 0},
    {kNcmp, "abc", "abd", 3, -1},
    {kNcmp, "abc", "xyz", 0, 0},
    {kNcmp, "ab", "abc", 5, -1},
    {kNcmp, nullptr, "a", 1, -1},
    {kCasecmp, "Content-Length", "content-length", 0, 0},
    {kCasecmp, "ABC", "abd", 0, -1},
    {kCasecmp, "[", "a", 0, -1},  // '[' lies between 'Z' and 'a': no folding of it
    {kCasecmp, "\xC4", "\xE4", 0, -1},  // above 0x7f: never folded, whatever the locale
    {kCasecmp, "\xE4", "a", 0, 1},
    {kCasecmp, nullptr, "a", 0, -1},
    {kCasecmp, "a", nullptr, 0, 1},
    {kNcasecmp, "RTSP/1.0 200", "rtsp/1.1", 7, 0},
    {kNcasecmp, "RTSP/1.0 200", "rtsp/1.1", 8, -1},
    {kNcasecmp, "A", "b", 0, 0},
    {kNcasecmp, nullptr, nullptr, 3, 0},
};

int RunCompare(const CompareCase& c) {
  switch (c.eKind) {
    case kCmp: return ZRT_Strcmp(c.a, c.b);
    case kNcmp: return ZRT_Strncmp(c.a, c.b, c.n);
    case kCasecmp: return ZRT_Strcasecmp(c.a, c.b);
    case kNcasecmp: return ZRT_Strncasecmp(c.a, c.b, c.n);
  }
  return 99;
}

TEST(ZrtString, CompareTable) {
  for (const CompareCase& c : kCompareCases) {
    EXPECT_EQ(Sign(RunCompare(c)), c.iSign)
        << "kind " << c.eKind << " '" << (c.a ? c.a : "(null)") << "' '" << (c.b ? c.b : "(null)") << "' n " << c.n;
  }
}

struct SearchCase {
  bool bFold;
  const char* pszHay;
  const char* pszNeedle;
  int iOffset;  // -1: not found
};

// The "aaab" row needs a search that restarts one character after a failed start: "AAB" fails at 0
// on its third letter and matches at 1. An empty needle is found at offset 0, but a null haystack
// is never a match, not even for an empty needle.
const SearchCase kSearchCases[] = {
    {false, "a=rtpmap:96 H264", "H264", 12},
    {false, "a=rtpmap:96 H264", "h264", -1},
    {false, "abc", "", 0},
    {false, "ab", "abc", -1},
    {false, nullptr, "a", -1},
    {false, "a", nullptr, -1},
    {true, "Transport: RTP/AVP;Unicast", "unicast", 19},
    {true, "xxSESSION", "session", 2},
    {true, "aaab", "AAB", 1},
    {true, "abc", "", 0},
    {true, "ab", "ABC", -1},
    {true, "\xC4rger", "\xE4rger", -1},  // above 0x7f: never folded
    {true, "x\xC4rger", "\xC4R", 1},
    {true, nullptr, "", -1},
    {true, "a", nullptr, -1},
};

TEST(ZrtString, SearchTable) {
  for (const SearchCase& c : kSearchCases) {
    const char* pFound = c.bFold ? ZRT_Strcasestr(c.pszHay, c.pszNeedle) : ZRT_Strstr(c.pszHay, c.pszNeedle);
    // The subtraction runs only for a hit, so a null haystack never enters pointer arithmetic.
    const int iOffset = pFound ? static_cast<int>(pFound - c.pszHay) : -1;
    EXPECT_EQ(iOffset, c.iOffset) << c.bFold << " '" << (c.pszHay ? c.pszHay : "(null)") << "' '"
                                  << (c.pszNeedle ? c.pszNeedle : "(null)") << "'";
  }
  const char* pszText = "key=value";
  EXPECT_EQ(ZRT_Strchr(pszText, '='), pszText + 3);
  EXPECT_EQ(ZRT_Strchr(pszText, '#'), nullptr);
  EXPECT_EQ(ZRT_Strchr(nullptr, '='), nullptr);
}

TEST(ZrtString, StrncpyAlwaysTerminatesAndStaysInside) {
  // n is the room in the destination, terminator included: "hello" fits whole with 6 but is cut to
  // "hell" with 5.
  struct {
    const char* pszSrc;
    uint32_t n;
    const char* pszExpected;
  } const kCases[] = {
      {"hello", 8, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
      {"hello", 1, ""},      {"", 4, ""},           {nullptr, 4, ""},
  };
  for (const auto& c : kCases) {
    char aBuf[16];
    // The '#' filling makes a write at or beyond offset n visible in the loop below.
    memset(aBuf, '#', sizeof(aBuf));
    EXPECT_EQ(ZRT_Strncpy(aBuf, c.pszSrc, c.n), aBuf);
    EXPECT_STREQ(aBuf, c.pszExpected) << c.n;
    for (size_t i = c.n; i < sizeof(aBuf); ++i) ASSERT_EQ(aBuf[i], '#') << "write past n=" << c.n;
  }
  // With n 0 there is no room for a terminator either, so the destination must stay as it was.
  char cUntouched = '#';
  EXPECT_EQ(ZRT_Strncpy(&cUntouched, "x", 0), &cUntouched);
  EXPECT_EQ(cUntouched, '#');
  EXPECT_EQ(ZRT_Strncpy(nullptr, "x", 4), nullptr);

  char aBuf[8];
  EXPECT_STREQ(ZRT_Strcpy(aBuf, "abc"), "abc");
  EXPECT_STREQ(ZRT_Strcpy(aBuf, nullptr), "");
  EXPECT_EQ(ZRT_Strcpy(nullptr, "abc"), nullptr);
}

TEST(ZrtString, AtoiTable) {
  // Parsing skips leading white space, takes one sign directly before the digits and stops at the
  // first other character, so "0x10" gives 0. Values out of range stick at the nearest limit for
  // each width: "2147483648" is INT32_MAX in 32 bits but exact in 64.
  struct {
    const char* psz;
    int32_t i32;
    int64_t i64;
  } const kCases[] = {
      {nullptr, 0, 0},
      {"", 0, 0},
      {"abc", 0, 0},
      {"42", 42, 42},
      {"  \t\n+7", 7, 7},
      {"-15x", -15, -15},
      {"12 34", 12, 12},
      {"- 5", 0, 0},
      {"0x10", 0, 0},
      {"-0", 0, 0},
      {"007", 7, 7},
      {"2147483647", INT32_MAX, 2147483647LL},
      {"2147483648", INT32_MAX, 2147483648LL},
      {"-2147483648", INT32_MIN, -2147483648LL},
      {"-2147483649", INT32_MIN, -2147483649LL},
      {"9223372036854775807", INT32_MAX, INT64_MAX},
      {"9223372036854775808", INT32_MAX, INT64_MAX},
      {"-9223372036854775808", INT32_MIN, INT64_MIN},
      {"-9223372036854775809", INT32_MIN, INT64_MIN},
      {"99999999999999999999999999", INT32_MAX, INT64_MAX},
      {"-99999999999999999999999999", INT32_MIN, INT64_MIN},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ZRT_Atoi32(c.psz), c.i32) << (c.psz ? c.psz : "(null)");
    EXPECT_EQ(ZRT_Atoi64(c.psz), c.i64) << (c.psz ? c.psz : "(null)");
  }
}

}  // namespace
