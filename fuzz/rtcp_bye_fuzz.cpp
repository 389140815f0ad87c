// The RTCP BYE walk over a compound packet of any bytes. A BYE found in a
// front part of the packet is found in the whole packet as well, and the
// watcher calls back exactly when the walk finds one.
#include <string.h>

#include <memory>

#include "fuzz/FuzzInput.h"
#include "rtsp/rtp/CRtcpByeWatcher.h"

namespace {

void CountCall(void* pContext, const char* pszText) {
  FUZZ_CHECK(pszText != nullptr);
  ++*static_cast<int*>(pContext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize == 0 || nSize > UINT32_MAX) return 0;
  // The first byte picks where the front part ends.
  uint32_t uLen = static_cast<uint32_t>(nSize - 1);
  uint32_t uFront = static_cast<uint32_t>(uint64_t{pData[0]} * uLen / 255);
  // An exact copy, so that a read past the end is caught.
  std::unique_ptr<uint8_t[]> packet(new uint8_t[uLen]);
  memcpy(packet.get(), pData + 1, uLen);

  bool bBye = CRtcpByeWatcher::ContainsBye(packet.get(), uLen);
  if (CRtcpByeWatcher::ContainsBye(packet.get(), uFront)) FUZZ_CHECK(bBye);

  int iCalls = 0;
  CRtcpByeWatcher watcher;
  watcher.SetCallBack(&CountCall, &iCalls);
  watcher.CheckPacket(packet.get(), uLen);
  FUZZ_CHECK(iCalls == (bBye ? 1 : 0));
  return 0;
}
