/*
 * Filters error reports, formats those that pass and hands them to the host callback on the
 * calling thread. Report checks the callback, the level and the throttle before it spends time on
 * formatting. In mode 1 a delivered report blocks further ones until Reset stores a value other
 * than 1, and a new reporter starts out blocked. The record and its text live on the stack, so the
 * host must copy what it wants to keep.
 */
#include "foundation/log/ErrorCodeReporter.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

const uint32_t kModeOnePerCall = 1;
const uint32_t kMaxRepeats = 2;

}  // namespace

ErrorCodeReporter::ErrorCodeReporter()
    : m_pfnCallback(nullptr), m_pUser(nullptr), m_uLastCode(0), m_uRepeatCount(0), m_uReported(1), m_iLevel(1) {}

void ErrorCodeReporter::SetCallback(int32_t iLevel, ErrorCodeCallback pfn, void* pUser) {
  m_iLevel.store(iLevel, std::memory_order_relaxed);
  m_pUser.store(pUser, std::memory_order_relaxed);
  // Stored last with release, so a thread that acquires this callback also sees the level and user
  // pointer stored before it.
  m_pfnCallback.store(pfn, std::memory_order_release);
}

void ErrorCodeReporter::Reset(ErrorCodeReporter* pReporter, uint32_t uValue) {
  if (!pReporter || !pReporter->m_pfnCallback.load(std::memory_order_acquire)) return;
  pReporter->m_uReported.store(uValue, std::memory_order_relaxed);
}

void ErrorCodeReporter::Report(ErrorCodeReporter* pReporter, uint32_t uMode, uint32_t uCode, const char* pszFormat,
                               ...) {
  if (!pReporter || !pszFormat || !pReporter->m_pfnCallback.load(std::memory_order_acquire)) return;
  // Widened to 64 bits so that a negative level admits every mode; an unsigned comparison would
  // turn -1 into 4294967295.
  if (static_cast<int64_t>(uMode) < pReporter->m_iLevel.load(std::memory_order_relaxed)) return;
  if (!pReporter->PassesThrottle(uMode, uCode)) return;

  char szText[kTextBufferSize];
  memset(szText, 0, sizeof(szText));
  va_list args;
  va_start(args, pszFormat);
  vsnprintf(szText, sizeof(szText), pszFormat, args);
  va_end(args);
  // An empty text leaves the reported flag alone, so a later mode 1 report can still pass.
  if (szText[0] == '\0') return;

  pReporter->Deliver(uCode, szText);
  if (uMode == kModeOnePerCall) pReporter->m_uReported.store(1, std::memory_order_relaxed);
}

// One report per call in mode 1; a code that comes again more than twice in
// a row is dropped.
bool ErrorCodeReporter::PassesThrottle(uint32_t uMode, uint32_t uCode) {
  // Checked first, so reports stopped by the flag do not count as repeats.
  if (uMode == kModeOnePerCall && m_uReported.load(std::memory_order_relaxed) == 1) return false;
  uint32_t uRepeats = 0;
  // In a mode other than 1, code 7 sent five times after a different code counts 0, 1, 2, 3, 4:
  // the first three pass.
  if (m_uLastCode.exchange(uCode, std::memory_order_relaxed) == uCode) {
    uRepeats = m_uRepeatCount.fetch_add(1, std::memory_order_relaxed) + 1;
  } else {
    m_uRepeatCount.store(0, std::memory_order_relaxed);
  }
  return uRepeats <= kMaxRepeats;
}

void ErrorCodeReporter::Deliver(uint32_t uCode, const char* pszText) {
  ErrorCodeRecord stRecord;
  memset(&stRecord, 0, sizeof(stRecord));
  stRecord.uCode = uCode;
  stRecord.uTextSize = kTextBufferSize;
  stRecord.pszText = const_cast<char*>(pszText);
  m_pfnCallback.load(std::memory_order_acquire)(&stRecord, m_pUser.load(std::memory_order_relaxed));
}
