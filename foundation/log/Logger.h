// The optional logging library ("tracelib"): loaded once at start-up, then
// used by WriteLog for every line, on any thread. One record per process;
// m_mutex serialises Load and Unload, the loaded flag publishes the entry
// points.
#pragma once

#include <stdint.h>

#include <atomic>

#include "zrt.h"

class Logger {
 public:
  // The process's record, created on first use and never destroyed; null
  // when it could not be allocated.
  static Logger* Instance();

  Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Loads the library and its three entry points: 0, or VQC_ERR_IO after
  // printing which step failed (-1 library, -2 init, -3 fini, -4 format).
  // A record already loaded stays as it is and gives 0.
  int32_t Load(const char* pszName);

  // Unloads the library again (tracelib_fini first). Only for a record that
  // no other thread is using.
  void Unload();

  bool IsLoaded() const { return m_bLoaded.load(std::memory_order_acquire); }

  // Hands one finished line to the library, or prints it with "[VQC]" on
  // standard output and returns VQC_ERR_IO when none is loaded.
  int32_t Write(int32_t iLevel, const char* pszLine);

 private:
  typedef int (*TracelibInitFunc)(const char* pszConfigFile, int iFlags);
  typedef void (*TracelibFiniFunc)();
  typedef int (*TracelibFormatFunc)(int iLevel, const char* pszTag, const char* pszFormat, ...);

  int32_t LoadEntryPoints(const char* pszName);

  ZRT_Mutex m_mutex;  // serialises Load and Unload
  ZRT_HANDLE m_hLibrary;
  std::atomic<bool> m_bLoaded;
  TracelibInitFunc m_pfnInit;
  TracelibFiniFunc m_pfnFini;
  TracelibFormatFunc m_pfnFormat;
};
