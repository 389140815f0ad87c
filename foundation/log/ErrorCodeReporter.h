// Per-handle reporter of detailed error codes to the host: at most one report
// per host call (between Resets) and at most three of the same code in a row.
// A report runs the host's callback on the thread that met the fault (a host
// call, a completion worker, an HLS thread); no lock, the words are atomic.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "foundation/log/QualifiedName.h"
#include "zrt_format.h"

// Handed to the host's callback; lives on the reporter's stack during the call.
struct ErrorCodeRecord {
  uint32_t uCode;
  uint32_t uTextSize;  // size of the text buffer, 1080
  char* pszText;       // terminated, at most 1079 characters
  uint8_t aReserved[240];
};
static_assert(sizeof(ErrorCodeRecord) == 256, "the error record is 256 bytes");
static_assert(offsetof(ErrorCodeRecord, pszText) == 8, "the text pointer sits at offset 8");

typedef void (*ErrorCodeCallback)(void* pRecord, void* pUser);

class ErrorCodeReporter {
 public:
  static const uint32_t kTextBufferSize = 1080;

  ErrorCodeReporter();
  ErrorCodeReporter(const ErrorCodeReporter&) = delete;
  ErrorCodeReporter& operator=(const ErrorCodeReporter&) = delete;

  // Reports pass only when their mode is at least iLevel.
  void SetCallback(int32_t iLevel, ErrorCodeCallback pfn, void* pUser);

  // Sets the reported flag (0 at the start of each stream operation); does
  // nothing for a null reporter or one without callback.
  static void Reset(ErrorCodeReporter* pReporter, uint32_t uValue);

  // Formats and hands one report to the host unless it is throttled.
  static void Report(ErrorCodeReporter* pReporter, uint32_t uMode, uint32_t uCode, const char* pszFormat, ...)
      ZRT_PRINTF_FORMAT(4, 5);

 private:
  bool PassesThrottle(uint32_t uMode, uint32_t uCode);
  void Deliver(uint32_t uCode, const char* pszText);

  // Racing reports of one handle are not serialised; the words are atomic so
  // that they may race without undefined behaviour.
  std::atomic<ErrorCodeCallback> m_pfnCallback;
  std::atomic<void*> m_pUser;
  std::atomic<uint32_t> m_uLastCode;
  std::atomic<uint32_t> m_uRepeatCount;
  std::atomic<uint32_t> m_uReported;
  std::atomic<int32_t> m_iLevel;
};

// Reports with mode 1; the text starts "<[line] - Class::Method> ".
#define VQC_REPORT(reporter, code, fmt, ...)                                                    \
  do {                                                                                          \
    static const QualifiedName s_vqcReportName(__PRETTY_FUNCTION__);                            \
    ErrorCodeReporter::Report((reporter), 1, (code), "<[%d] - %s> " fmt, __LINE__, s_vqcReportName.Get(), \
                              ##__VA_ARGS__);                                                   \
  } while (0)
