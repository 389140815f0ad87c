// Line stepping of an SDP text: where the next line starts, whether a line is
// well-formed, and a terminated copy of one line for scanning.
#pragma once

#include <stdint.h>

class SdpLine {
 public:
  // Size of a line copy, the terminating zero included; a longer line is
  // not scanned.
  static constexpr uint32_t kMaxCopySize = 2048;

  // The line after pszLine: past its first CR or LF and every CR and LF that
  // follow. Null when the text ends there.
  static const char* Next(const char* pszLine);
  // An empty line (starting with CR or LF), or a lower-case type letter
  // followed by '='.
  static bool IsValid(const char* pszLine);
  // Characters up to the first CR, LF or zero.
  static uint32_t Length(const char* pszLine);
  // Copies the line without its line break into pBuf as a terminated text;
  // false when it does not fit uSize bytes.
  static bool Copy(const char* pszLine, char* pBuf, uint32_t uSize);
};
