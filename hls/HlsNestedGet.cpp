/*
 * Turns a callback-driven HTTP handle into a blocking GET. Get clears the state, starts a handle
 * and sleeps on m_sem while the callbacks record status, length, received bytes and end in
 * atomics; each post makes Wait test IsFinished again. Playlist bodies are gathered in a buffer,
 * segment bodies go straight to the sink. One object serves one Get at a time, because all this
 * state is shared, while Stop may come from another thread.
 */
#include "hls/HlsNestedGet.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "http/HttpHeadRecord.h"
#include "vqc.h"

namespace {

const char kTag[] = "HLSC";
const uint32_t kHttpOk = 200;

}  // namespace

HlsNestedGet::HlsNestedGet(Kind eKind, VQStream* pOuter, PieceSink pfnSink, void* pSinkUser)
    : m_eKind(eKind), m_pOuter(pOuter), m_pfnSink(pfnSink), m_pSinkUser(pSinkUser) {}

HlsNestedGet::~HlsNestedGet() { free(m_pBuffer); }

// The flag is set before the post so that the woken waiter sees it. Reset leaves it alone, so a
// later Get is refused while it is set.
void HlsNestedGet::Stop() {
  m_bStopped.store(true);
  m_sem.Post();
}

void HlsNestedGet::Reset() {
  // Drops posts left over from the previous request, which would wake the new wait for nothing.
  while (m_sem.TimedWait(0) == 0) {
  }
  m_uStatus.store(0);
  m_llBodyLen.store(-1);
  m_ullRecv.store(0);
  m_uEnd.store(kEndNone);
  m_bTooLarge.store(false);
  m_nTextLen = 0;
  if (m_pBuffer) m_pBuffer[0] = '\0';
}

// Returns null for a context whose request is over, so its late events cannot change the state of
// the next request.
HlsNestedGet* HlsNestedGet::Current(void* pUser) {
  Context* pContext = static_cast<Context*>(pUser);
  if (!pContext || !pContext->pGet) return nullptr;
  return pContext->pGet->m_uGeneration.load() == pContext->uGeneration ? pContext->pGet : nullptr;
}

void HlsNestedGet::DataCbf(int32_t, uint32_t uDataType, uint8_t* pData, uint32_t uLen, void* pUser) {
  HlsNestedGet* pGet = Current(pUser);
  if (!pGet || !pData || uLen == 0) return;
  if (uDataType == VQC_DATA_HTTP_HEAD) pGet->OnHead(pData, uLen);
  if (uDataType == VQC_DATA_BODY) pGet->OnBody(pData, uLen);
}

void HlsNestedGet::MsgCbf(int32_t, uint32_t uMsgType, void*, uint32_t, void* pUser) {
  HlsNestedGet* pGet = Current(pUser);
  if (!pGet || (uMsgType != VQC_MSG_CLOSED && uMsgType != VQC_MSG_COMPLETE)) return;
  uint32_t uNone = kEndNone;
  // The first end event wins: a close that follows a completion leaves kEndComplete in place.
  pGet->m_uEnd.compare_exchange_strong(uNone, uMsgType == VQC_MSG_COMPLETE ? kEndComplete : kEndClosed);
  pGet->m_sem.Post();
}

void HlsNestedGet::OnHead(const uint8_t* pData, uint32_t uLen) {
  if (uLen < sizeof(HTTP_HEAD_T)) return;
  HTTP_HEAD_T stHead;
  memcpy(&stHead, pData, sizeof(stHead));
  const int64_t llBodyLen = stHead.nBodyLen == kHttpBodyLenUnknown ? -1 : static_cast<int64_t>(stHead.nBodyLen);
  m_llBodyLen.store(llBodyLen);
  if (m_eKind == kPlaylist && llBodyLen > static_cast<int64_t>(kMaxPlaylistBytes)) m_bTooLarge.store(true);
  // Stored after the length, so whoever reads status 200 also finds the length of this answer.
  m_uStatus.store(stHead.nStatusCode);
  // Wakes the waiter when the header alone settles the result: an error status, an empty body or
  // an oversized playlist.
  if (stHead.nStatusCode != kHttpOk || llBodyLen == 0 || m_bTooLarge.load()) m_sem.Post();
}

void HlsNestedGet::OnBody(uint8_t* pData, uint32_t uLen) {
  if (m_uStatus.load() != kHttpOk || m_bTooLarge.load()) return;
  if (m_eKind == kPlaylist) {
    if (!Append(pData, uLen)) {
      m_bTooLarge.store(true);
      m_sem.Post();
      return;
    }
  } else if (m_pfnSink) {
    m_pfnSink(m_pSinkUser, pData, uLen);
  }
  m_pOuter->RefreshLastPacketTime();
  // Counted after the bytes were handed over, so Wait cannot see a full count while the last piece
  // is still being delivered.
  const uint64_t ullRecv = m_ullRecv.fetch_add(uLen) + uLen;
  const int64_t llBodyLen = m_llBodyLen.load();
  if (llBodyLen >= 0 && ullRecv >= static_cast<uint64_t>(llBodyLen)) m_sem.Post();
}

bool HlsNestedGet::Append(const uint8_t* pData, uint32_t uLen) {
  if (m_nTextLen + uLen > kMaxPlaylistBytes) return false;
  const size_t nNeeded = m_nTextLen + uLen;
  if (nNeeded >= m_nCapacity) {
    // DataCbf drops empty pieces, so the capacity starts above zero and the doubling ends. With no
    // known length, a first piece of 1000 bytes gives 2000; a second of 1500 needs 2500 and gives
    // 4000.
    size_t nCapacity = m_nCapacity ? m_nCapacity : 2 * static_cast<size_t>(uLen);
    const int64_t llBodyLen = m_llBodyLen.load();
    if (llBodyLen > 0 && static_cast<size_t>(llBodyLen) > nCapacity) nCapacity = static_cast<size_t>(llBodyLen);
    while (nCapacity <= nNeeded) nCapacity *= 2;
    // One byte more than the capacity holds the terminator. On failure the old buffer is still
    // owned by m_pBuffer.
    char* pGrown = static_cast<char*>(realloc(m_pBuffer, nCapacity + 1));
    if (!pGrown) return false;
    m_pBuffer = pGrown;
    m_nCapacity = nCapacity;
  }
  memcpy(m_pBuffer + m_nTextLen, pData, uLen);
  m_nTextLen = nNeeded;
  m_pBuffer[m_nTextLen] = '\0';
  return true;
}

void HlsNestedGet::PassCertFiles(int32_t iHandle) {
  VQC_CERT_FILE aFiles[VQStream::kCertCount];
  for (int i = 0; i < VQStream::kCertCount; ++i) {
    const CertFile& stFile = m_pOuter->GetCertFile(static_cast<VQStream::CertIndex>(i));
    aFiles[i].pszPath = stFile.pszPath;
    aFiles[i].uLength = stFile.pszPath ? stFile.uLength : 0;
  }
  // Without a CA file none of the files are passed on.
  if (!aFiles[VQStream::kCertCa].pszPath) return;
  VQC_INFO_V2 stInfo = {VQC_PROTOCOL_HTTP, 0, aFiles};
  int32_t nRet = VQC_SetInfoV2(iHandle, &stInfo);
  if (nRet != 0) VQC_LOG(4, kTag, "[id:%d]TLS files not passed on, err[%x]", m_pOuter->GetId(), nRet);
}

int32_t HlsNestedGet::Start(const char* pszUrl, Context* pContext, uint64_t ullDeadlineMs) {
  MaskedUrl masked(pszUrl);
  const int32_t iId = m_pOuter->GetId();
  int32_t iHandle = VQC_Create(pszUrl, VQC_PROTOCOL_HTTP);
  if (iHandle < 0) {
    VQC_LOG(5, kTag, "[id:%d]Create http session failed,err[%x], url[%s]", iId, iHandle, masked.Get());
    VQC_REPORT(m_pOuter->GetReporter(), kReportHlsGetFailed, "[id:%d]Http get %s failed,nRet:%d, url[%s]", iId,
               KindText(), iHandle, masked.Get());
    return iHandle;
  }
  // The nested open (connect and header) ends by the same deadline.
  const uint64_t ullNow = ZRT_GetTimeTick64();
  // A deadline already passed gives 1 ms, as the unsigned difference would wrap to a huge
  // time-out.
  VQC_SetTimeout(iHandle, static_cast<uint32_t>(
                              std::min<uint64_t>(ullDeadlineMs > ullNow ? ullDeadlineMs - ullNow : 1, UINT32_MAX)));
  VQC_SetMsgCallBack(iHandle, &HlsNestedGet::MsgCbf, pContext);
  PassCertFiles(iHandle);
  int32_t nRet = VQC_Open(iHandle, &HlsNestedGet::DataCbf, pContext);
  if (nRet == 0) return iHandle;
  VQC_LOG(5, kTag, "[id:%d]Open http session failed,err[%x], url[%s]", iId, nRet, masked.Get());
  VQC_REPORT(m_pOuter->GetReporter(), kReportHlsGetFailed, "[id:%d]Http get %s failed,nRet:%d, url[%s]", iId,
             KindText(), nRet, masked.Get());
  VQC_Close(iHandle);
  VQC_Destroy(iHandle);
  return nRet;
}

// A body of unknown length has no count to reach, so after a 200 it takes an end event, Stop or
// the size limit to finish it.
bool HlsNestedGet::IsFinished() const {
  if (m_bStopped.load() || m_bTooLarge.load()) return true;
  const uint32_t uStatus = m_uStatus.load();
  if (uStatus != 0 && uStatus != kHttpOk) return true;
  if (m_uEnd.load() != kEndNone) return true;
  const int64_t llBodyLen = m_llBodyLen.load();
  return uStatus == kHttpOk && llBodyLen >= 0 && m_ullRecv.load() >= static_cast<uint64_t>(llBodyLen);
}

int32_t HlsNestedGet::Wait(const char* pszUrl, uint64_t ullDeadlineMs) {
  const uint32_t uTimeoutMs = m_pOuter->GetTimeout();
  uint64_t ullSeen = m_ullRecv.load();
  while (!IsFinished()) {
    const uint64_t ullNow = ZRT_GetTimeTick64();
    if (ullNow < ullDeadlineMs) {
      m_sem.TimedWait(static_cast<uint32_t>(std::min<uint64_t>(ullDeadlineMs - ullNow, UINT32_MAX)));
      continue;
    }
    // A segment's wait restarts while its body makes progress.
    const uint64_t ullRecv = m_ullRecv.load();
    // With a time-out of 5000 ms, a segment that received bytes before its deadline at 10000 may
    // go on until about 15000. Progress is compared once per window, so a stall can last almost
    // two windows before the wait fails. A playlist's deadline stays fixed.
    if (m_eKind == kSegment && ullRecv != ullSeen) {
      ullSeen = ullRecv;
      ullDeadlineMs = ullNow + uTimeoutMs;
      continue;
    }
    MaskedUrl masked(pszUrl);
    VQC_LOG(5, kTag, "[id:%d]Wait for %s failed,url[%s]", m_pOuter->GetId(), KindText(), masked.Get());
    VQC_REPORT(m_pOuter->GetReporter(), kReportHlsWaitFailed, "[id:%d]Wait for %s failed,timeout:%u, url[%s]",
               m_pOuter->GetId(), KindText(), uTimeoutMs, masked.Get());
    return VQC_ERR_IO;
  }
  return 0;
}

// An error status such as 404 yields 0, so callers must look at StatusCode themselves. Status 0
// means that no header came. With a known length, 800 of 1000 bytes is a failure; with an unknown
// one, whatever arrived counts as complete.
int32_t HlsNestedGet::Outcome(const char* pszUrl) const {
  MaskedUrl masked(pszUrl);
  const int32_t iId = m_pOuter->GetId();
  if (m_bStopped.load()) return VQC_ERR_IO;
  if (m_bTooLarge.load()) {
    VQC_LOG(5, kTag, "[id:%d]m3u8 file over %zu bytes or not stored,url[%s]", iId, kMaxPlaylistBytes, masked.Get());
    return VQC_ERR_PROTOCOL;
  }
  const uint32_t uStatus = m_uStatus.load();
  if (uStatus != kHttpOk) {
    VQC_LOG(4, kTag, "[id:%d]Http status %u, body dropped,url[%s]", iId, uStatus, masked.Get());
    return uStatus == 0 ? VQC_ERR_IO : 0;
  }
  const int64_t llBodyLen = m_llBodyLen.load();
  const uint64_t ullRecv = m_ullRecv.load();
  if (llBodyLen >= 0 && ullRecv < static_cast<uint64_t>(llBodyLen)) {
    VQC_LOG(5, kTag, "[id:%d]%s ended after %llu of %lld bytes,url[%s]", iId, KindText(),
            static_cast<unsigned long long>(ullRecv), static_cast<long long>(llBodyLen), masked.Get());
    return VQC_ERR_IO;
  }
  VQC_LOG(2, "HTTPC", "[id:%d]%s complete, %llu bytes", iId, KindText(), static_cast<unsigned long long>(ullRecv));
  return 0;
}

int32_t HlsNestedGet::Get(const char* pszUrl, uint64_t ullDeadlineMs) {
  if (!pszUrl) return VQC_ERR_PARAM;
  if (m_bStopped.load()) return VQC_ERR_IO;
  Reset();
  // Member and context get the same number, say 7; raising the member to 8 afterwards makes the
  // context stale.
  Context* pContext = new (std::nothrow) Context{this, m_uGeneration.fetch_add(1) + 1};
  if (!pContext) return VQC_ERR_CREATE;
  int32_t iHandle = Start(pszUrl, pContext, ullDeadlineMs);
  if (iHandle < 0) {
    m_uGeneration.fetch_add(1);
    delete pContext;
    return iHandle;
  }
  int32_t nRet = Wait(pszUrl, ullDeadlineMs);
  VQC_Close(iHandle);
  VQC_Destroy(iHandle);
  // No callback of the destroyed handle runs any more; a late one would see a stale generation.
  m_uGeneration.fetch_add(1);
  delete pContext;
  return nRet != 0 ? nRet : Outcome(pszUrl);
}
