// CMediaSession::CreateNew over a DESCRIBE body, without a stream record (all
// media accepted): a session is made or the text refused, and a session has
// at most one subsession per media section.
#include <string.h>

#include "fuzz/FuzzInput.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  std::string strText(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
  CMediaSession* pSession = CMediaSession::CreateNew(strText.c_str(), nullptr, nullptr);
  if (!pSession) return 0;
  uint32_t uCount = 0;
  for (IRtspSubsession* pSub = pSession->GetSubsession(0); pSub; pSub = pSession->GetSubsession(++uCount)) {
    FUZZ_CHECK(pSub->GetMediaSession() == pSession);
    FUZZ_CHECK(pSub->GetPayloadFormat() <= SdpAttributeScan::kMaxPayloadFormat);
  }
  FUZZ_CHECK(uCount == pSession->GetSubsessionCount());
  FUZZ_CHECK(uCount <= pSession->GetDescription().vSections.size());
  CMediaSession::Destroy(pSession);
  return 0;
}
