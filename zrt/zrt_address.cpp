// Socket addresses: text conversion, comparison and name lookup.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "zrt.h"
#include "zrt_internal.h"
#include "zrt_sys.h"

namespace {

// Longest accepted address text: an IPv6 literal, '%' and an interface name.
constexpr size_t kMaxAddrText = INET6_ADDRSTRLEN + 1 + IF_NAMESIZE;

// Parses "%ifname" or "%index" (the part after '%') into a scope id; 0 when unknown.
uint32_t ParseScope(const char* pszScope) {
  if (*pszScope == '\0') return 0;
  char* pEnd = nullptr;
  errno = 0;
  // strtoul also takes leading blanks and a sign, so the first-character test below sends " 5" and
  // "-1" to the name lookup instead. "2" gives 2; "eth0" stops at its first letter and is looked
  // up as a name. errno is cleared beforehand because strtoul leaves it alone on success.
  unsigned long ulIndex = strtoul(pszScope, &pEnd, 10);
  if (*pEnd == '\0' && errno == 0 && pszScope[0] >= '0' && pszScope[0] <= '9') {
    return ulIndex <= UINT32_MAX ? static_cast<uint32_t>(ulIndex) : 0;
  }
  // Returns 0 for an unknown name, which is also this function's failure value.
  return if_nametoindex(pszScope);
}

// Sets family, port and address only; the other bytes rely on ZRT_MakeAddrByString having zeroed
// *pOut. After a parse failure the family and port remain written.
int MakeIpv4(const char* pszAddr, uint16_t uPort, ZRT_SockAddr* pOut) {
  sockaddr_in* pIn = reinterpret_cast<sockaddr_in*>(pOut);
  pIn->sin_family = AF_INET;
  pIn->sin_port = htons(uPort);
  if (!pszAddr || *pszAddr == '\0') {
    pIn->sin_addr.s_addr = htonl(INADDR_ANY);
    return ZRT_OK;
  }
  if (inet_pton(AF_INET, pszAddr, &pIn->sin_addr) != 1) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  return ZRT_OK;
}

int MakeIpv6(const char* pszAddr, uint16_t uPort, ZRT_SockAddr* pOut) {
  sockaddr_in6* pIn6 = reinterpret_cast<sockaddr_in6*>(pOut);
  pIn6->sin6_family = AF_INET6;
  pIn6->sin6_port = htons(uPort);
  if (!pszAddr || *pszAddr == '\0') {
    pIn6->sin6_addr = in6addr_any;
    return ZRT_OK;
  }
  // On Linux the limit is 46 + 1 + 16 = 63 characters, so this holds 64 bytes.
  char szText[kMaxAddrText + 1];
  // Scans one character past the limit, so a text that is too long yields kMaxAddrText + 1 and is
  // refused; otherwise the copy below includes the terminator and fits exactly.
  size_t nLen = strnlen(pszAddr, kMaxAddrText + 1);
  if (nLen > kMaxAddrText) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  memcpy(szText, pszAddr, nLen + 1);
  // inet_pton knows no scope, so the text is cut at '%': "fe80::1%2" becomes "fe80::1" with scope
  // 2.
  char* pPercent = strchr(szText, '%');
  if (pPercent) {
    *pPercent = '\0';
    pIn6->sin6_scope_id = ParseScope(pPercent + 1);
    // An empty scope and "%0" end here too, since 0 means that no scope was found.
    if (pIn6->sin6_scope_id == 0) return ZrtSetError(ZRT_ERR_PARAM, ENODEV);
  }
  if (inet_pton(AF_INET6, szText, &pIn6->sin6_addr) != 1) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  return ZRT_OK;
}

const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The host part of an IP address, IPv4 and IPv4-mapped as their 4 bytes;
// null for another family.
const uint8_t* HostBytes(const ZRT_SockAddr* pAddr, size_t* pnLen) {
  if (pAddr->ss_family == AF_INET) {
    *pnLen = 4;
    return reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(pAddr)->sin_addr);
  }
  if (pAddr->ss_family != AF_INET6) return nullptr;
  const uint8_t* pAddr6 = reinterpret_cast<const sockaddr_in6*>(pAddr)->sin6_addr.s6_addr;
  if (memcmp(pAddr6, kMappedPrefix, sizeof(kMappedPrefix)) == 0) {
    *pnLen = 4;
    return pAddr6 + sizeof(kMappedPrefix);
  }
  *pnLen = 16;
  return pAddr6;
}

bool IsIpFamily(int iSysFamily) { return iSysFamily == AF_INET || iSysFamily == AF_INET6; }

// Copies one getaddrinfo entry of an IP family; null on allocation failure.
ZRT_AddrInfo* CopyAddrInfo(const addrinfo* pAi) {
  ZRT_AddrInfo* pNode = new (std::nothrow) ZRT_AddrInfo();
  if (!pNode) return nullptr;
  pNode->iFamily = ZrtFromSystemFamily(pAi->ai_family);
  pNode->iSockType = pAi->ai_socktype;
  pNode->iProtocol = pAi->ai_protocol;
  // Cannot overrun stAddr: ZRT_GetAddressInfo skips entries with a null address or a length above
  // sizeof(ZRT_SockAddr).
  memcpy(&pNode->stAddr, pAi->ai_addr, pAi->ai_addrlen);
  pNode->uAddrLen = static_cast<uint32_t>(pAi->ai_addrlen);
  pNode->pNext = nullptr;
  return pNode;
}

}  // namespace

// The public IPv6 number is 23 while Linux uses 10, so a public family must pass through here
// before a system call sees it. -1 marks an unknown family, as 0 is the valid "unspecified".
int ZrtToSystemFamily(int iFamily) {
  switch (iFamily) {
    case ZRT_AF_UNSPEC: return AF_UNSPEC;
    case ZRT_AF_INET: return AF_INET;
    case ZRT_AF_INET6: return AF_INET6;
    default: return -1;
  }
}

int ZrtFromSystemFamily(int iSysFamily) {
  switch (iSysFamily) {
    case AF_UNSPEC: return ZRT_AF_UNSPEC;
    case AF_INET: return ZRT_AF_INET;
    case AF_INET6: return ZRT_AF_INET6;
    default: return -1;
  }
}

int ZrtSocketKind(int iFamily, int iType, int* piSysFamily, int* piSysType) {
  *piSysFamily = ZrtToSystemFamily(iFamily);
  if (*piSysFamily != AF_INET && *piSysFamily != AF_INET6) return ZrtSetError(ZRT_ERR_PARAM, ZrtNoFamilyErrno());
  if (iType == ZRT_SOCK_STREAM) {
    *piSysType = SOCK_STREAM;
  } else if (iType == ZRT_SOCK_DGRAM) {
    *piSysType = SOCK_DGRAM;
  } else {
    return ZrtSetError(ZRT_ERR_PARAM, ZrtWrongTypeErrno());
  }
  return ZRT_OK;
}

int ZRT_MakeAddrByString(int iFamily, const char* pszAddr, uint16_t uPort, ZRT_SockAddr* pOut) {
  if (!pOut) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  memset(pOut, 0, sizeof(*pOut));
  // ZRT_AF_UNSPEC converts to AF_UNSPEC, which has no case here, so it is refused like an unknown
  // family.
  switch (ZrtToSystemFamily(iFamily)) {
    case AF_INET: return MakeIpv4(pszAddr, uPort, pOut);
    case AF_INET6: return MakeIpv6(pszAddr, uPort, pOut);
    default: return ZrtSetError(ZRT_ERR_PARAM, EAFNOSUPPORT);
  }
}

int ZRT_IsAddressText(const char* pszText) {
  if (!pszText) return ZRT_FALSE;
  unsigned char aAddr[sizeof(in6_addr)];
  return inet_pton(AF_INET, pszText, aAddr) == 1 || inet_pton(AF_INET6, pszText, aAddr) == 1 ? ZRT_TRUE : ZRT_FALSE;
}

int ZRT_SetAddrScope(ZRT_SockAddr* pAddr, uint32_t uScopeId) {
  if (!pAddr || pAddr->ss_family != AF_INET6) return ZrtSetError(ZRT_ERR_PARAM, EAFNOSUPPORT);
  reinterpret_cast<sockaddr_in6*>(pAddr)->sin6_scope_id = uScopeId;
  return ZRT_OK;
}

int ZRT_GetAddressInfo(const char* pszHost, const char* pszPort, int iFamily, int iSockType,
                       ZRT_AddrInfo** ppList) {
  if (!ppList) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  *ppList = nullptr;
  int iSysFamily = ZrtToSystemFamily(iFamily);
  if (!pszHost || iSysFamily < 0) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  if (iSockType != 0 && iSockType != ZRT_SOCK_STREAM && iSockType != ZRT_SOCK_DGRAM) {
    return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  }
  if (ZrtEnsureStarted() != ZRT_OK) return ZRT_ERR_SYSTEM;
  addrinfo stHints;
  memset(&stHints, 0, sizeof(stHints));
  stHints.ai_family = iSysFamily;
  stHints.ai_socktype = iSockType;
  addrinfo* pResult = nullptr;
  int nRet = getaddrinfo(pszHost, pszPort, &stHints, &pResult);
  if (nRet != 0) return ZrtSetError(ZRT_ERR_SYSTEM, ZrtResolverError(nRet));
  ZRT_AddrInfo** ppTail = ppList;
  for (const addrinfo* pAi = pResult; pAi; pAi = pAi->ai_next) {
    if (!IsIpFamily(pAi->ai_family) || !pAi->ai_addr || pAi->ai_addrlen > sizeof(ZRT_SockAddr)) continue;
    ZRT_AddrInfo* pNode = CopyAddrInfo(pAi);
    if (!pNode) {
      freeaddrinfo(pResult);
      ZRT_FreeAddressInfo(*ppList);
      *ppList = nullptr;
      return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    }
    *ppTail = pNode;
    ppTail = &pNode->pNext;
  }
  freeaddrinfo(pResult);
  return ZRT_OK;
}

void ZRT_FreeAddressInfo(ZRT_AddrInfo* pList) {
  while (pList) {
    // Read before the delete, since the node's memory is gone afterwards.
    ZRT_AddrInfo* pNext = pList->pNext;
    delete pList;
    pList = pNext;
  }
}

const char* ZRT_GetAddrString(const ZRT_SockAddr* pAddr, char* pBuf, uint32_t uLen) {
  if (!pAddr || !pBuf || uLen == 0) {
    ZrtSetError(ZRT_ERR_PARAM, EINVAL);
    return nullptr;
  }
  const void* pRaw = nullptr;
  uint32_t uScope = 0;
  if (pAddr->ss_family == AF_INET) {
    pRaw = &reinterpret_cast<const sockaddr_in*>(pAddr)->sin_addr;
  } else if (pAddr->ss_family == AF_INET6) {
    const sockaddr_in6* pIn6 = reinterpret_cast<const sockaddr_in6*>(pAddr);
    pRaw = &pIn6->sin6_addr;
    uScope = pIn6->sin6_scope_id;
  } else {
    ZrtSetError(ZRT_ERR_PARAM, EAFNOSUPPORT);
    return nullptr;
  }
  char szText[INET6_ADDRSTRLEN + 12];
  if (!inet_ntop(pAddr->ss_family, pRaw, szText, INET6_ADDRSTRLEN)) {
    ZrtSetError(ZRT_ERR_SYSTEM, ZrtSocketErrno());
    return nullptr;
  }
  if (uScope != 0) {
    size_t nLen = strlen(szText);
    snprintf(szText + nLen, sizeof(szText) - nLen, "%%%u", uScope);
  }
  if (strlen(szText) >= uLen) {
    ZrtSetError(ZRT_ERR_PARAM, ENOSPC);
    return nullptr;
  }
  memcpy(pBuf, szText, strlen(szText) + 1);
  return pBuf;
}

int ZRT_GetAddrType(const ZRT_SockAddr* pAddr) {
  if (!pAddr) return 0;
  int iFamily = ZrtFromSystemFamily(pAddr->ss_family);
  // Folds both the unspecified family (0) and an unknown one (-1) into 0.
  return iFamily > 0 ? iFamily : 0;
}

uint16_t ZRT_GetAddrPort(const ZRT_SockAddr* pAddr) {
  if (!pAddr) return 0;
  if (pAddr->ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(pAddr)->sin_port);
  if (pAddr->ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(pAddr)->sin6_port);
  return 0;
}

// The 0 for a null or non-IP address doubles as a validity test; ZRT_AsyncIO_SendToEx refuses a
// destination on it.
uint32_t ZRT_GetAddrLen(const ZRT_SockAddr* pAddr) {
  if (!pAddr) return 0;
  if (pAddr->ss_family == AF_INET) return sizeof(sockaddr_in);
  if (pAddr->ss_family == AF_INET6) return sizeof(sockaddr_in6);
  return 0;
}

int ZRT_IsSameHost(const ZRT_SockAddr* pA, const ZRT_SockAddr* pB) {
  if (!pA || !pB) return ZRT_FALSE;
  size_t nLenA = 0;
  size_t nLenB = 0;
  const uint8_t* pHostA = HostBytes(pA, &nLenA);
  const uint8_t* pHostB = HostBytes(pB, &nLenB);
  if (!pHostA || !pHostB || nLenA != nLenB) return ZRT_FALSE;
  return memcmp(pHostA, pHostB, nLenA) == 0 ? ZRT_TRUE : ZRT_FALSE;
}

void ZRT_FreeAdapterInfo(ZRT_AdapterInfo* pList) {
  while (pList) {
    ZRT_AdapterInfo* pNext = pList->pNext;
    delete pList;
    pList = pNext;
  }
}
