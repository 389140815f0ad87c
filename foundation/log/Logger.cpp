/*
 * Binds an optional shared library at run time and passes finished log lines to it, falling back
 * to standard output. Load resolves the entry points, runs the library's init and only then sets
 * m_bLoaded; Write tests that flag without taking the mutex.
 */
#include "foundation/log/Logger.h"

#include "vqc.h"

#include <stdio.h>

#include <new>

namespace {

const char kConfigFile[] = "log4cxx.properties";
const char kLibraryTag[] = "VQC";

enum {
  kLoadErrLibrary = -1,
  kLoadErrInit = -2,
  kLoadErrFini = -3,
  kLoadErrFormat = -4,
};

template <typename Func>
Func LookUp(ZRT_HANDLE hLibrary, const char* pszSymbol) {
  return reinterpret_cast<Func>(ZRT_GetDsoSym(hLibrary, pszSymbol));
}

}  // namespace

Logger* Logger::Instance() {
  static Logger* s_pLogger = new (std::nothrow) Logger();
  return s_pLogger;
}

Logger::Logger()
    : m_hLibrary(nullptr), m_bLoaded(false), m_pfnInit(nullptr), m_pfnFini(nullptr), m_pfnFormat(nullptr) {}

int32_t Logger::Load(const char* pszName) {
  ZRT_Guard guard(m_mutex);
  if (IsLoaded()) return 0;
  int32_t nErr = LoadEntryPoints(pszName);
  if (nErr != 0) {
    printf("[VQC]tracelib loaded faild! nErr:%d\n", nErr);
    // Drops whatever LoadEntryPoints had stored, so a later Load starts from null pointers. Unload
    // takes m_mutex again on this thread, so the lock has to be recursive.
    Unload();
    return VQC_ERR_IO;
  }
  m_pfnInit(kConfigFile, 0);
  // Pairs with the acquire in IsLoaded: a thread that sees true also sees m_pfnFormat and a
  // finished init.
  m_bLoaded.store(true, std::memory_order_release);
  printf("[VQC]tracelib loaded success!\n");
  return 0;
}

int32_t Logger::LoadEntryPoints(const char* pszName) {
  m_hLibrary = ZRT_LoadDSo(pszName);
  if (!m_hLibrary) return kLoadErrLibrary;
  m_pfnInit = LookUp<TracelibInitFunc>(m_hLibrary, "tracelib_init");
  if (!m_pfnInit) return kLoadErrInit;
  m_pfnFini = LookUp<TracelibFiniFunc>(m_hLibrary, "tracelib_fini");
  if (!m_pfnFini) return kLoadErrFini;
  m_pfnFormat = LookUp<TracelibFormatFunc>(m_hLibrary, "tracelib_format");
  if (!m_pfnFormat) return kLoadErrFormat;
  return 0;
}

void Logger::Unload() {
  ZRT_Guard guard(m_mutex);
  m_bLoaded.store(false, std::memory_order_release);
  if (m_pfnFini) m_pfnFini();
  if (m_hLibrary) ZRT_UnloadDSo(m_hLibrary);
  m_hLibrary = nullptr;
  m_pfnInit = nullptr;
  m_pfnFini = nullptr;
  m_pfnFormat = nullptr;
}

int32_t Logger::Write(int32_t iLevel, const char* pszLine) {
  // Passed as an argument to "%s" so that a percent sign in the line is not read as a format.
  if (IsLoaded()) return m_pfnFormat(iLevel, kLibraryTag, "%s", pszLine);
  printf("[VQC]%s\n", pszLine);
  return VQC_ERR_IO;
}
