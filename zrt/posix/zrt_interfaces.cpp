// Addresses the system reports: a socket's own and its peer's, and the
// addresses of the network interfaces.
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <new>

#include "zrt.h"
#include "zrt_internal.h"

namespace {

bool IsIpFamily(int iSysFamily) { return iSysFamily == AF_INET || iSysFamily == AF_INET6; }

// Copies one interface address of an IP family; null on allocation failure.
ZRT_AdapterInfo* CopyAdapter(const ifaddrs* pIfa) {
  int iFamily = ZrtFromSystemFamily(pIfa->ifa_addr->sa_family);
  ZRT_AdapterInfo* pNode = new (std::nothrow) ZRT_AdapterInfo();
  if (!pNode) return nullptr;
  snprintf(pNode->szAdapterName, sizeof(pNode->szAdapterName), "%s", pIfa->ifa_name);
  pNode->iIndex = if_nametoindex(pIfa->ifa_name);
  pNode->iFamily = iFamily;
  size_t nLen = iFamily == ZRT_AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  memcpy(&pNode->stAddr, pIfa->ifa_addr, nLen);
  pNode->pNext = nullptr;
  return pNode;
}

}  // namespace

int ZRT_GetAddrBySockFd(ZRT_SOCKET s, ZRT_SockAddr* pLocal, ZRT_SockAddr* pPeer) {
  if (s < 0) return ZrtSetError(ZRT_ERR_PARAM, EBADF);
  if (pLocal) {
    memset(pLocal, 0, sizeof(*pLocal));
    socklen_t uLen = sizeof(*pLocal);
    if (getsockname(s, reinterpret_cast<sockaddr*>(pLocal), &uLen) != 0) {
      return ZrtSetError(errno == EBADF || errno == ENOTSOCK ? ZRT_ERR_PARAM : ZRT_ERR_SYSTEM, errno);
    }
  }
  if (pPeer) {
    memset(pPeer, 0, sizeof(*pPeer));
    socklen_t uLen = sizeof(*pPeer);
    if (getpeername(s, reinterpret_cast<sockaddr*>(pPeer), &uLen) != 0) {
      return ZrtSetError(errno == EBADF || errno == ENOTSOCK ? ZRT_ERR_PARAM : ZRT_ERR_SYSTEM, errno);
    }
  }
  return ZRT_OK;
}

int ZRT_GetAdapterInfo(ZRT_AdapterInfo** ppList) {
  if (!ppList) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  *ppList = nullptr;
  ifaddrs* pIfList = nullptr;
  if (getifaddrs(&pIfList) != 0) return ZrtSetError(ZRT_ERR_SYSTEM, errno);
  ZRT_AdapterInfo** ppTail = ppList;
  for (const ifaddrs* pIfa = pIfList; pIfa; pIfa = pIfa->ifa_next) {
    if (!pIfa->ifa_addr || !pIfa->ifa_name || !IsIpFamily(pIfa->ifa_addr->sa_family)) continue;
    ZRT_AdapterInfo* pNode = CopyAdapter(pIfa);
    if (!pNode) {
      freeifaddrs(pIfList);
      ZRT_FreeAdapterInfo(*ppList);
      *ppList = nullptr;
      return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    }
    *ppTail = pNode;
    ppTail = &pNode->pNext;
  }
  freeifaddrs(pIfList);
  return ZRT_OK;
}
