// The system's random bytes, UUIDs (CoCreateGuid) and dynamic loading.
#include "zrt.h"  // first: the Windows headers in their order

#include <bcrypt.h>
#include <errno.h>
#include <objbase.h>
#include <stdio.h>

#include "zrt_internal.h"

namespace {

const uint32_t kUuidTextSize = 37;  // 36 characters and the terminating zero

}  // namespace

int ZrtFillRandom(uint8_t* pBuf, size_t nLen) {
  while (nLen > 0) {
    const ULONG uChunk = nLen > 0x10000000u ? 0x10000000u : static_cast<ULONG>(nLen);
    NTSTATUS nStatus = BCryptGenRandom(nullptr, pBuf, uChunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (nStatus != 0) return static_cast<int>(nStatus);
    pBuf += uChunk;
    nLen -= uChunk;
  }
  return 0;
}

int ZRT_StringFromUUID(char* pBuf, uint32_t uLen) {
  if (!pBuf || uLen < kUuidTextSize) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  GUID stGuid;
  HRESULT hResult = CoCreateGuid(&stGuid);
  if (FAILED(hResult)) return ZrtSetError(ZRT_ERR_SYSTEM, static_cast<int>(hResult));
  snprintf(pBuf, kUuidTextSize, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
           static_cast<unsigned long>(stGuid.Data1), stGuid.Data2, stGuid.Data3, stGuid.Data4[0], stGuid.Data4[1],
           stGuid.Data4[2], stGuid.Data4[3], stGuid.Data4[4], stGuid.Data4[5], stGuid.Data4[6], stGuid.Data4[7]);
  return ZRT_OK;
}

ZRT_HANDLE ZRT_LoadDSo(const char* pszName) {
  if (!pszName || pszName[0] == '\0') {
    ZrtSetError(ZRT_ERR_PARAM, EINVAL);
    return nullptr;
  }
  HMODULE hModule = LoadLibraryA(pszName);
  if (!hModule) ZrtSetError(ZRT_ERR_FAIL, static_cast<int>(GetLastError()));
  return reinterpret_cast<ZRT_HANDLE>(hModule);
}

void* ZRT_GetDsoSym(ZRT_HANDLE hDso, const char* pszSym) {
  if (!hDso || !pszSym) {
    ZrtSetError(ZRT_ERR_PARAM, EINVAL);
    return nullptr;
  }
  FARPROC pSym = GetProcAddress(static_cast<HMODULE>(hDso), pszSym);
  if (!pSym) ZrtSetError(ZRT_ERR_FAIL, static_cast<int>(GetLastError()));
  return reinterpret_cast<void*>(pSym);
}

int ZRT_UnloadDSo(ZRT_HANDLE hDso) {
  if (!hDso) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  return FreeLibrary(static_cast<HMODULE>(hDso)) ? ZRT_OK
                                                  : ZrtSetError(ZRT_ERR_FAIL, static_cast<int>(GetLastError()));
}
