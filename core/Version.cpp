/*
 * Joins the version constants and the compile date into one text and copies as much of it as fits
 * into the caller's buffer.
 */
#include "core/Version.h"

#include <stdio.h>
#include <string.h>

#include "foundation/log/Log.h"
#include "vqc.h"

namespace {

const int kVersionMajor = 2;
const int kVersionMinor = 6;
const int kVersionPatch = 1;
const int32_t kMinBufLen = 8;
const size_t kTextSize = 128;

// The month's number (1 to 12) from its English abbreviation, 0 if none.
int MonthNumber(const char* pszMonth) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (strcmp(pszMonth, kMonths[i]) == 0) return i + 1;
  }
  return 0;
}

// "build%04d%02d%02d" of the compiler's date text ("Mmm dd yyyy").
void FormatBuildDate(char* pszOut, size_t uSize) {
  char szMonth[16] = {};
  int iDay = 0;
  int iYear = 0;
  // A date of "Mar  7 2024" gives Mar, 7 and 2024, hence build20240307; %d skips the extra blank
  // before a one-digit day. On a mismatch only a warning is logged and formatting continues.
  if (sscanf(__DATE__, "%15s%d%d", szMonth, &iDay, &iYear) != 3) {
    VQC_LOG(4, "VQC", "Warning: Date May Have Problem!");
  }
  snprintf(pszOut, uSize, "build%04d%02d%02d", iYear, MonthNumber(szMonth), iDay);
}

}  // namespace

int32_t FormatVersion(char* pszBuf, int32_t iLen) {
  if (!pszBuf || iLen < kMinBufLen) return VQC_ERR_PARAM;
  char szDate[64];
  FormatBuildDate(szDate, sizeof(szDate));
  char szText[kTextSize];
  snprintf(szText, sizeof(szText), "V%d.%d.%d %s", kVersionMajor, kVersionMinor, kVersionPatch,
           szDate);
  memset(pszBuf, 0, static_cast<size_t>(iLen));
  size_t uCopy = strlen(szText);
  // Cuts the text rather than failing: with iLen 8, seven characters ("V2.6.1 ") are copied and
  // the last zero from memset ends the string.
  if (uCopy > static_cast<size_t>(iLen) - 1) uCopy = static_cast<size_t>(iLen) - 1;
  memcpy(pszBuf, szText, uCopy);
  return 0;
}
