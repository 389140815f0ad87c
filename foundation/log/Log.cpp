#include "foundation/log/Log.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include "foundation/log/LogCallbackTesting.h"
#include "foundation/log/Logger.h"
#include "vqc.h"

namespace {

const int32_t kHostLevelMin = 0;
const int32_t kHostLevelMax = 7;
const int32_t kHostLevelDefault = 2;
const size_t kLineSize = 512;
const uint32_t kSleepStepMs = 1000;

// The host's callback is published after its user pointer (release), so a
// reader that sees the callback also sees the pointer.
// (Held in a struct: va_list's type carries attributes a template argument drops.)
struct HostLogCallback {
  LogCallback pfn;
};
std::atomic<HostLogCallback> g_pfnLogCallback{HostLogCallback{nullptr}};
std::atomic<void*> g_pLogUser{nullptr};

ZRT_Mutex& LogCallbackMutex() {
  static ZRT_Mutex* s_pMutex = new ZRT_Mutex();  // never destroyed: threads may log at exit
  return *s_pMutex;
}

int32_t HostLevel(int32_t iLevel) {
  return (iLevel < kHostLevelMin || iLevel > kHostLevelMax) ? kHostLevelDefault : iLevel;
}

int32_t WriteLineV(int32_t iLevel, const char* pszTag, const char* pszFormat, va_list args) {
  char szLine[kLineSize];
  memset(szLine, 0, sizeof(szLine));
  int nTagLen = snprintf(szLine, sizeof(szLine), "[%-6s]", pszTag);
  if (nTagLen >= 0 && static_cast<size_t>(nTagLen) < sizeof(szLine) - 1) {
    vsnprintf(szLine + nTagLen, sizeof(szLine) - static_cast<size_t>(nTagLen), pszFormat, args);
  }
  Logger* pLogger = Logger::Instance();
  if (!pLogger) return VQC_ERR_IO;
  return pLogger->Write(iLevel, szLine);
}

// ---- URL masking ----

const char* const kSecretQueryNames[] = {"token", "key", "auth", "password", "sig", "signature"};

void MaskRange(char* pBegin, const char* pEnd) {
  for (char* p = pBegin; p < pEnd; ++p) {
    if (*p != ':') *p = '*';
  }
}

char* FindLastAt(char* pBegin, const char* pEnd) {
  char* pAt = nullptr;
  for (char* p = pBegin; p < pEnd; ++p) {
    if (*p == '@') pAt = p;
  }
  return pAt;
}

bool ContainsChar(const char* pBegin, const char* pEnd, char c) {
  return memchr(pBegin, c, static_cast<size_t>(pEnd - pBegin)) != nullptr;
}

char* EndOfText(char* psz) { return psz + strlen(psz); }

// User and password of the authority that follows the first "//": from
// pBegin up to the at sign pAt (null when there is none).
struct UserInfoSpan {
  char* pBegin;
  char* pAt;
};

UserInfoSpan FindUserInfo(char* pszUrl) {
  UserInfoSpan stSpan = {nullptr, nullptr};
  char* pAuthority = strstr(pszUrl, "//");
  if (!pAuthority) return stSpan;
  pAuthority += 2;
  stSpan.pBegin = pAuthority;
  char* pSlash = strchr(pAuthority, '/');
  char* pEnd = pSlash ? pSlash : EndOfText(pAuthority);
  stSpan.pAt = FindLastAt(pAuthority, pEnd);
  if (!stSpan.pAt && pSlash && ContainsChar(pAuthority, pSlash, ':')) {
    // "user:pa/ss@host": a password may hold '/', so the authority reaches
    // the first '/' after the next at sign.
    char* pLaterAt = strchr(pSlash, '@');
    if (pLaterAt) {
      char* pNextSlash = strchr(pLaterAt, '/');
      stSpan.pAt = FindLastAt(pAuthority, pNextSlash ? pNextSlash : EndOfText(pLaterAt));
    }
  }
  return stSpan;
}

bool IsSecretQueryName(const char* pName, size_t nLen) {
  for (const char* pszSecret : kSecretQueryNames) {
    if (strlen(pszSecret) == nLen && ZRT_Strncasecmp(pName, pszSecret, static_cast<uint32_t>(nLen)) == 0) {
      return true;
    }
  }
  return false;
}

// Masks the values of secret parameters in the query that starts at the
// first '?' of the text (or at its start when bInQuery) and ends at '#'.
// A later '?' also separates parameters, so that a '?' inside a password
// cannot hide the real query.
void MaskSecretQueryValues(char* pszText, bool bInQuery) {
  char* pParam = pszText;
  if (!bInQuery) {
    pParam = pszText + strcspn(pszText, "?#");
    if (*pParam != '?') return;
    ++pParam;
  }
  for (;;) {
    char* pParamEnd = pParam + strcspn(pParam, "?&;#");
    char* pEquals = static_cast<char*>(memchr(pParam, '=', static_cast<size_t>(pParamEnd - pParam)));
    if (pEquals && IsSecretQueryName(pParam, static_cast<size_t>(pEquals - pParam))) {
      memset(pEquals + 1, '*', static_cast<size_t>(pParamEnd - pEquals - 1));
    }
    if (*pParamEnd == '\0' || *pParamEnd == '#') return;
    pParam = pParamEnd + 1;
  }
}

}  // namespace

int32_t SetLogCallback(LogCallback pfn, void* pUser) {
  if (!pfn) return VQC_ERR_PARAM;
  ZRT_Guard guard(LogCallbackMutex());
  if (g_pfnLogCallback.load(std::memory_order_relaxed).pfn) return VQC_ERR_CREATE;
  g_pLogUser.store(pUser, std::memory_order_relaxed);
  g_pfnLogCallback.store(HostLogCallback{pfn}, std::memory_order_release);
  return 0;
}

void ResetLogCallbackForTesting() {
  ZRT_Guard guard(LogCallbackMutex());
  g_pfnLogCallback.store(HostLogCallback{nullptr}, std::memory_order_release);
  g_pLogUser.store(nullptr, std::memory_order_relaxed);
}

int32_t WriteLog(int32_t iLevel, const char* pszTag, const char* pszFormat, ...) {
  if (!pszFormat) return VQC_ERR_PARAM;
  if (!pszTag) pszTag = "";
  va_list args;
  va_start(args, pszFormat);
  int32_t nRet = 0;
  LogCallback pfnCallback = g_pfnLogCallback.load(std::memory_order_acquire).pfn;
  if (pfnCallback) {
    pfnCallback(HostLevel(iLevel), pszTag, pszFormat, args, g_pLogUser.load(std::memory_order_relaxed));
  } else {
    nRet = WriteLineV(iLevel, pszTag, pszFormat, args);
  }
  va_end(args);
  return nRet;
}

char* MaskUrlCredentials(const char* pszUrl) {
  if (!pszUrl) return nullptr;
  size_t nLen = strlen(pszUrl);
  char* pszMasked = new (std::nothrow) char[nLen + 1];
  if (!pszMasked) return nullptr;
  memcpy(pszMasked, pszUrl, nLen + 1);
  UserInfoSpan stUserInfo = FindUserInfo(pszMasked);
  char* pRest = stUserInfo.pBegin ? stUserInfo.pBegin : pszMasked;
  bool bInQuery = false;
  if (stUserInfo.pAt) {
    // An at sign inside the query: the masked span took the '?' with it.
    bInQuery = ContainsChar(stUserInfo.pBegin, stUserInfo.pAt, '?');
    MaskRange(stUserInfo.pBegin, stUserInfo.pAt);
    pRest = stUserInfo.pAt + 1;
  }
  MaskSecretQueryValues(pRest, bInQuery);
  return pszMasked;
}

int32_t GetTimeOfDay(TimeOfDay* pTv, void* /*pIgnored*/) {
  if (!pTv) return -1;
  int64_t llNowUs = ZRT_TimeNow();
  pTv->tv_sec = static_cast<uint32_t>(llNowUs / 1000000);
  pTv->tv_usec = static_cast<uint32_t>(llNowUs % 1000000);
  return 0;
}

void SleepWhileRunning(uint32_t uMs, volatile uint32_t* pRunning) {
  if (!pRunning) return;
  while (uMs > 0 && __atomic_load_n(pRunning, __ATOMIC_ACQUIRE) != 0) {
    uint32_t uStep = uMs < kSleepStepMs ? uMs : kSleepStepMs;
    ZRT_Sleep(uStep);
    uMs -= uStep;
  }
}

int32_t SemTimedWait(ZRT_HANDLE hSem, uint32_t uMs) {
  if (!hSem) return -1;
  return ZRT_SemTimedWait(hSem, uMs);
}

int32_t FormatTimeString(const ZRT_ExpTime* pTime, char* pszBuf, uint32_t uLen) {
  if (!pTime || !pszBuf || uLen == 0) return -1;
  return snprintf(pszBuf, uLen, "Time: %04d-%02d-%02d %02d:%02d:%02d.%06d\n", pTime->tm_year + 1900,
                  pTime->tm_mon + 1, pTime->tm_mday, pTime->tm_hour, pTime->tm_min, pTime->tm_sec,
                  pTime->tm_usec);
}

uint32_t GetOsLastError() { return ZRT_GetOsLastError(); }
