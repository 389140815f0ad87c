// The library's log function, URL masking for log lines, and the small time
// helpers every module uses.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "foundation/log/Logger.h"
#include "foundation/log/QualifiedName.h"
#include "zrt.h"

// Host log callback: raw level, tag, format and arguments.
typedef void (*LogCallback)(int32_t iLevel, const char* pszTag, const char* pszFormat, va_list args,
                            void* pUser);

// Sets the process-wide host log callback, once: 0; VQC_ERR_PARAM for a null
// callback; VQC_ERR_CREATE when one is already set (the first is kept).
int32_t SetLogCallback(LogCallback pfn, void* pUser);

// Hands one line to the host callback (level outside 0..7 becomes 2), else to
// the logging library, else to standard output as "[VQC][%-6s]<message>".
int32_t WriteLog(int32_t iLevel, const char* pszTag, const char* pszFormat, ...)
    ZRT_PRINTF_FORMAT(3, 4);

// Logs with the source line and the caller's qualified name in front:
// "<[line] - Class::Method> <message>".
#define VQC_LOG(level, tag, fmt, ...)                                                         \
  do {                                                                                        \
    static const QualifiedName s_vqcLogName(__PRETTY_FUNCTION__);                             \
    WriteLog((level), (tag), "<[%d] - %s> <" fmt ">", __LINE__, s_vqcLogName.Get(), ##__VA_ARGS__); \
  } while (0)

// A copy of the URL with user and password replaced by '*' (':' kept) and
// the values of secret query parameters (token, key, auth, password, sig,
// signature) replaced by '*'. new[] copy, released with delete[]; null in,
// or no memory, gives null.
char* MaskUrlCredentials(const char* pszUrl);

// Time of day since 1970-01-01 00:00 UTC.
struct TimeOfDay {
  uint32_t tv_sec;
  uint32_t tv_usec;
};
// 0; -1 for a null record.
int32_t GetTimeOfDay(TimeOfDay* pTv, void* pIgnored);

// Sleeps uMs in steps of at most one second while *pRunning is non-zero.
void SleepWhileRunning(uint32_t uMs, volatile uint32_t* pRunning);

// -1 for a null semaphore, else ZRT_SemTimedWait's result (0 when posted).
int32_t SemTimedWait(ZRT_HANDLE hSem, uint32_t uMs);

// Writes "Time: YYYY-MM-DD hh:mm:ss.uuuuuu\n"; returns the text's length as
// snprintf does (cut to the buffer), or -1 for a null pointer or empty buffer.
int32_t FormatTimeString(const ZRT_ExpTime* pTime, char* pszBuf, uint32_t uLen);

// The system error number the calling thread holds now (ZRT_GetOsLastError).
uint32_t GetOsLastError();
