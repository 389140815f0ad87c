// The kernel's random bytes, UUIDs and dynamic loading.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "zrt.h"
#include "zrt_internal.h"

namespace {

// Fills the buffer from the kernel's random source; 0 or an errno.
int FillFromUrandom(uint8_t* pBuf, size_t nLen) {
  int iFd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (iFd < 0) return errno;
  int nErr = 0;
  while (nLen > 0) {
    ssize_t nRead = read(iFd, pBuf, nLen);
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead <= 0) {
      nErr = nRead < 0 ? errno : EIO;
      break;
    }
    pBuf += nRead;
    nLen -= static_cast<size_t>(nRead);
  }
  close(iFd);
  return nErr;
}

}  // namespace

int ZrtFillRandom(uint8_t* pBuf, size_t nLen) {
  while (nLen > 0) {
    ssize_t nGot = getrandom(pBuf, nLen, 0);
    if (nGot < 0 && errno == EINTR) continue;
    if (nGot < 0) return errno == ENOSYS ? FillFromUrandom(pBuf, nLen) : errno;
    pBuf += nGot;
    nLen -= static_cast<size_t>(nGot);
  }
  return 0;
}

namespace {

const uint32_t kUuidTextSize = 37;  // 36 characters and the terminating zero

// "name.dll" becomes "libname.so" (in the same directory); other names stay.
// The output holds PATH_MAX bytes; the name is shorter than PATH_MAX.
void SystemLibraryName(const char* pszName, char* pszOut) {
  const size_t nLen = strlen(pszName);
  const char* pszSlash = strrchr(pszName, '/');
  const size_t nBase = pszSlash ? static_cast<size_t>(pszSlash - pszName) + 1 : 0;
  const bool bDll = nLen - nBase > 4 && ZRT_Strcasecmp(pszName + nLen - 4, ".dll") == 0;
  if (!bDll || nLen + 2 >= PATH_MAX) {  // the mapped name is 2 bytes longer: no room, no mapping
    memcpy(pszOut, pszName, nLen + 1);
    return;
  }
  snprintf(pszOut, PATH_MAX, "%.*slib%.*s.so", static_cast<int>(nBase), pszName,
           static_cast<int>(nLen - nBase - 4), pszName + nBase);
}

}  // namespace

int ZRT_StringFromUUID(char* pBuf, uint32_t uLen) {
  if (!pBuf || uLen < kUuidTextSize) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  uint8_t aBytes[16];
  int nErr = ZrtFillRandom(aBytes, sizeof(aBytes));
  if (nErr != 0) return ZrtSetError(ZRT_ERR_SYSTEM, nErr);
  aBytes[6] = static_cast<uint8_t>((aBytes[6] & 0x0F) | 0x40);  // version 4
  aBytes[8] = static_cast<uint8_t>((aBytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  char* pOut = pBuf;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *pOut++ = '-';
    *pOut++ = kHex[aBytes[i] >> 4];
    *pOut++ = kHex[aBytes[i] & 0x0F];
  }
  *pOut = '\0';
  return ZRT_OK;
}

ZRT_HANDLE ZRT_LoadDSo(const char* pszName) {
  if (!pszName || pszName[0] == '\0' || strnlen(pszName, PATH_MAX) >= PATH_MAX) {
    ZrtSetError(ZRT_ERR_PARAM, EINVAL);
    return nullptr;
  }
  char szSystemName[PATH_MAX];
  SystemLibraryName(pszName, szSystemName);
  void* hDso = dlopen(szSystemName, RTLD_NOW | RTLD_LOCAL);
  if (!hDso) ZrtSetError(ZRT_ERR_FAIL, 0);  // the loader sets no errno
  return hDso;
}

void* ZRT_GetDsoSym(ZRT_HANDLE hDso, const char* pszSym) {
  if (!hDso || !pszSym) {
    ZrtSetError(ZRT_ERR_PARAM, EINVAL);
    return nullptr;
  }
  void* pSym = dlsym(hDso, pszSym);
  if (!pSym) ZrtSetError(ZRT_ERR_FAIL, 0);
  return pSym;
}

int ZRT_UnloadDSo(ZRT_HANDLE hDso) {
  if (!hDso) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  return dlclose(hDso) == 0 ? ZRT_OK : ZrtSetError(ZRT_ERR_FAIL, 0);
}
