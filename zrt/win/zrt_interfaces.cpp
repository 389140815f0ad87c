// Addresses the system reports: a socket's own and its peer's, and the
// addresses of the network interfaces (GetAdaptersAddresses).
#include "zrt.h"  // first: the Windows headers in their order

#include <errno.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "zrt_internal.h"

namespace {

bool IsIpFamily(int iSysFamily) { return iSysFamily == AF_INET || iSysFamily == AF_INET6; }

int SocketNameError() {
  int iErr = WSAGetLastError();
  return ZrtSetError(iErr == WSAENOTSOCK ? ZRT_ERR_PARAM : ZRT_ERR_SYSTEM, iErr);
}

// Copies one unicast address of an adapter; null on allocation failure.
ZRT_AdapterInfo* CopyAdapter(const IP_ADAPTER_ADDRESSES& stAdapter, const SOCKET_ADDRESS& stAddress) {
  ZRT_AdapterInfo* pNode = new (std::nothrow) ZRT_AdapterInfo();
  if (!pNode) return nullptr;
  const int iSysFamily = stAddress.lpSockaddr->sa_family;
  // The interface's name as if_nametoindex takes it, e.g. "ethernet_32768".
  if (ConvertInterfaceLuidToNameA(&stAdapter.Luid, pNode->szAdapterName, sizeof(pNode->szAdapterName)) != NO_ERROR) {
    snprintf(pNode->szAdapterName, sizeof(pNode->szAdapterName), "%s", stAdapter.AdapterName);
  }
  // The IPv6 index where the system gives one (wine gives none), else the interface's.
  pNode->iIndex = iSysFamily == AF_INET6 && stAdapter.Ipv6IfIndex != 0 ? stAdapter.Ipv6IfIndex : stAdapter.IfIndex;
  pNode->iFamily = ZrtFromSystemFamily(iSysFamily);
  size_t nLen = iSysFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  memcpy(&pNode->stAddr, stAddress.lpSockaddr, nLen);
  pNode->pNext = nullptr;
  return pNode;
}

// The adapter list, grown until it fits; null with the error on failure.
std::unique_ptr<char[]> QueryAdapters(ULONG* puError) {
  ULONG uSize = 16 * 1024;
  const ULONG uFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  for (int nTry = 0; nTry < 4; ++nTry) {
    std::unique_ptr<char[]> pBuf(new (std::nothrow) char[uSize]);
    if (!pBuf) {
      *puError = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    *puError = GetAdaptersAddresses(AF_UNSPEC, uFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(pBuf.get()),
                                    &uSize);
    if (*puError == NO_ERROR) return pBuf;
    if (*puError != ERROR_BUFFER_OVERFLOW) return nullptr;
  }
  return nullptr;
}

}  // namespace

int ZRT_GetAddrBySockFd(ZRT_SOCKET s, ZRT_SockAddr* pLocal, ZRT_SockAddr* pPeer) {
  if (s == ZRT_INVALID_SOCKET) return ZrtSetError(ZRT_ERR_PARAM, WSAENOTSOCK);
  if (pLocal) {
    memset(pLocal, 0, sizeof(*pLocal));
    int iLen = sizeof(*pLocal);
    if (getsockname(s, reinterpret_cast<sockaddr*>(pLocal), &iLen) != 0) return SocketNameError();
  }
  if (pPeer) {
    memset(pPeer, 0, sizeof(*pPeer));
    int iLen = sizeof(*pPeer);
    if (getpeername(s, reinterpret_cast<sockaddr*>(pPeer), &iLen) != 0) return SocketNameError();
  }
  return ZRT_OK;
}

int ZRT_GetAdapterInfo(ZRT_AdapterInfo** ppList) {
  if (!ppList) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  *ppList = nullptr;
  ULONG uError = 0;
  std::unique_ptr<char[]> pBuf = QueryAdapters(&uError);
  if (!pBuf) {
    return ZrtSetError(uError == ERROR_NOT_ENOUGH_MEMORY ? ZRT_ERR_NOMEM : ZRT_ERR_SYSTEM, static_cast<int>(uError));
  }
  ZRT_AdapterInfo** ppTail = ppList;
  for (const IP_ADAPTER_ADDRESSES* pAdapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(pBuf.get()); pAdapter;
       pAdapter = pAdapter->Next) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* pUni = pAdapter->FirstUnicastAddress; pUni; pUni = pUni->Next) {
      const SOCKET_ADDRESS& stAddress = pUni->Address;
      if (!stAddress.lpSockaddr || !IsIpFamily(stAddress.lpSockaddr->sa_family)) continue;
      ZRT_AdapterInfo* pNode = CopyAdapter(*pAdapter, stAddress);
      if (!pNode) {
        ZRT_FreeAdapterInfo(*ppList);
        *ppList = nullptr;
        return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
      }
      *ppTail = pNode;
      ppTail = &pNode->pNext;
    }
  }
  return ZRT_OK;
}
