#include "dash/CDASHClient.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "core/VQStream.h"
#include "dash/DashRequest.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "vqc.h"

namespace {

const char kTag[] = "VQC";

// Takes leftover posts without waiting. A request that ends just as its HttpGet times out can
// leave one behind, and the next wait on that slot would then return before its own response.
void Drain(ZRT_HANDLE hSem) {
  while (ZRT_SemTimedWait(hSem, 0) == 0) {
  }
}

}  // namespace

CDASHClient::CDASHClient(VQStream* pStream) : m_pStream(pStream) {
  for (uint32_t i = 0; i < kSlots; ++i) {
    m_slots[i].pClient = this;
    m_slots[i].uIndex = i;
  }
}

CDASHClient::~CDASHClient() {
  for (Slot& slot : m_slots) {
    // The request goes before its semaphore, because HttpCallback posts that semaphore. Slots that
    // Init never reached still hold null here.
    DashRequest::Destroy(slot.pRequest);
    if (slot.hSem) ZRT_SemDestroy(slot.hSem);
  }
  if (m_hMpdParsed) ZRT_SemDestroy(m_hMpdParsed);
  if (m_hStop) ZRT_SemDestroy(m_hStop);
}

CDASHClient* CDASHClient::CreateNew(VQStream* pStream) {
  if (!pStream || !pStream->GetUrl() || !*pStream->GetUrl()) return nullptr;
  CDASHClient* pClient = new (std::nothrow) CDASHClient(pStream);
  if (pClient && pClient->Init() != 0) {
    delete pClient;
    return nullptr;
  }
  return pClient;
}

void CDASHClient::Destroy(CDASHClient* pClient) { delete pClient; }

int32_t CDASHClient::Init() {
  m_url = m_pStream->GetUrl();
  m_hMpdParsed = ZRT_SemCreate(0);
  m_hStop = ZRT_SemCreate(0);
  if (!m_hMpdParsed || !m_hStop) return VQC_ERR_CREATE;
  for (Slot& slot : m_slots) {
    slot.hSem = ZRT_SemCreate(0);
    slot.pRequest = DashRequest::CreateNew(m_pStream, &CDASHClient::HttpCallback, &slot);
    // Whatever was already created is released by the destructor when CreateNew deletes the
    // client.
    if (!slot.hSem || !slot.pRequest) return VQC_ERR_CREATE;
  }
  return 0;
}

std::string CDASHClient::getBaseUrl(const char* pszUrl) {
  if (!pszUrl) return std::string();
  size_t uEnd = strcspn(pszUrl, "?#");
  const char* pSlash = nullptr;
  for (const char* p = pszUrl; p < pszUrl + uEnd; ++p)
    if (*p == '/') pSlash = p;
  return pSlash ? std::string(pszUrl, (size_t)(pSlash - pszUrl) + 1) : std::string();
}

int32_t CDASHClient::Open() {
  if (m_bRunning) return VQC_ERR_STATE;
  int32_t iRet = DoInit();
  if (iRet != 0) {
    VQC_LOG(5, kTag, "DoInit err,url[%s]", MaskedUrl(m_url.c_str()).Get());
    return iRet;
  }
  // Set before the threads exist, since their loops leave as soon as they read false.
  m_bRunning = true;
  m_hDataThread = ZRT_Thread_Create(&CDASHClient::DataThread, this, 0, 0);
  if (!m_hDataThread) {
    VQC_LOG(5, kTag, "Create DataThread thread failed,url[%s]", MaskedUrl(m_url.c_str()).Get());
    m_bRunning = false;
    return VQC_ERR_IO;
  }
  if (m_mpd.getMpdType() == kMpdDynamic) {
    m_hMpdThread = ZRT_Thread_Create(&CDASHClient::MpdThread, this, 0, 0);
    if (!m_hMpdThread) {
      VQC_LOG(5, kTag, "Create MpdThread thread failed,url[%s]", MaskedUrl(m_url.c_str()).Get());
      // The data thread is already running at this point, so it has to be stopped and joined
      // before Open reports failure.
      StopThreads();
      return VQC_ERR_IO;
    }
  }
  return 0;
}

int32_t CDASHClient::DoInit() {
  if (strncmp(m_url.c_str(), "https://", 8) == 0) {
    VQC_LOG(5, kTag, "https is not supported for DASH: %s", MaskedUrl(m_url.c_str()).Get());
    return VQC_ERR_NOT_SUPPORTED;
  }
  std::string base = getBaseUrl(m_url.c_str());
  if (base.empty()) {
    VQC_LOG(5, kTag, "getBaseUrl err");
    return VQC_ERR_PARAM;
  }
  m_mpd.SetBaseUrl(base);
  m_bRunning = true;  // lets the open's waits run; Close is not reachable yet
  // The manifest and initialisation waits end by the open's time-out as a whole.
  const uint64_t ullDeadlineMs = ZRT_GetTimeTick64() + m_pStream->GetTimeout();
  int32_t iRet = HttpGet(m_url, kSlotManifest, OpenWaitMs(ullDeadlineMs));
  if (iRet != 0) {
    VQC_LOG(5, kTag, "HttpGet mpd err url:%s", MaskedUrl(m_url.c_str()).Get());
  }
  std::string init;
  if (iRet == 0 && (iRet = m_mpd.getInitUrl(&init, kMpdVideo)) != 0) VQC_LOG(5, kTag, "getInitUrl err");
  if (iRet == 0 && init.empty()) {
    VQC_LOG(5, kTag, "szInitUrl empty err");
    iRet = VQC_ERR_STATE;
  }
  if (iRet == 0 && (iRet = HttpGet(init, kSlotVideo, OpenWaitMs(ullDeadlineMs))) != 0)
    VQC_LOG(5, kTag, "HttpGet video init data err url:%s", MaskedUrl(m_url.c_str()).Get());
  if (iRet == 0 && (iRet = m_mpd.getInitUrl(&init, kMpdAudio)) != 0) VQC_LOG(5, kTag, "getInitUrl err");
  if (iRet == 0 && !init.empty() && (iRet = HttpGet(init, kSlotAudio, OpenWaitMs(ullDeadlineMs))) != 0)
    VQC_LOG(5, kTag, "HttpGet audio init data err url:%s", MaskedUrl(m_url.c_str()).Get());
  m_bRunning = false;
  return iRet;
}

uint32_t CDASHClient::OpenWaitMs(uint64_t ullDeadlineMs) {
  const uint64_t ullNow = ZRT_GetTimeTick64();
  const uint64_t ullLeft = ullDeadlineMs > ullNow ? ullDeadlineMs - ullNow : 1;
  return static_cast<uint32_t>(std::min<uint64_t>(ullLeft, kInitWaitMs));
}

int32_t CDASHClient::HttpGet(const std::string& url, uint32_t uSlot, uint32_t uTimeoutMs) {
  if (url.empty() || uTimeoutMs == 0) return VQC_ERR_PARAM;
  VQC_LOG(3, kTag, "HttpGet pszUrl = %s", MaskedUrl(url.c_str()).Get());
  Slot& slot = m_slots[uSlot];
  uint64_t ullStart = ZRT_GetTimeTick64();
  int32_t iRet = Exchange(url, &slot, uTimeoutMs);
  if (iRet != 0 && slot.bResend) {
    VQC_LOG(3, kTag, "kept-alive connection closed by the server, sent again: %s", MaskedUrl(url.c_str()).Get());
    uint64_t ullTook = ZRT_GetTimeTick64() - ullStart;
    if (ullTook < uTimeoutMs) iRet = Exchange(url, &slot, uTimeoutMs - (uint32_t)ullTook);
  }
  if (uSlot != kSlotManifest) return iRet;
  if (slot.bRefused) {  // parsed as what it brought: no manifest
    m_manifest.clear();
    iRet = 0;
  }
  if (iRet != 0) return iRet;
  iRet = m_mpd.Parse(m_manifest.data(), m_manifest.size());
  if (iRet != 0) VQC_LOG(5, kTag, "m_mpd.Parse err,iRet=%#x", (uint32_t)iRet);
  return iRet;
}

int32_t CDASHClient::Exchange(const std::string& url, Slot* pSlot, uint32_t uTimeoutMs) {
  Drain(pSlot->hSem);
  // Close stores the flag before it posts: a post drained above means the
  // flag reads false here.
  if (!m_bRunning) return VQC_ERR_STATE;
  pSlot->iResult = VQC_ERR_IO;
  pSlot->iBodyError = 0;
  pSlot->bResend = pSlot->bRefused = false;
  if (pSlot->uIndex == kSlotManifest) m_manifest.clear();
  // A connect takes at most the stream's time-out, and what it takes comes off the wait.
  const uint64_t ullStart = ZRT_GetTimeTick64();
  int32_t iRet = pSlot->pRequest->SendRequest(url.c_str(), std::min(uTimeoutMs, m_pStream->GetTimeout()));
  if (iRet != 0) {
    VQC_LOG(5, kTag, "SendRequest err 0x%x", (uint32_t)iRet);
    return iRet;
  }
  const uint64_t ullTook = ZRT_GetTimeTick64() - ullStart;
  if (SemTimedWait(pSlot->hSem, ullTook < uTimeoutMs ? uTimeoutMs - (uint32_t)ullTook : 0) != 0) {
    VQC_LOG(5, kTag, "ZRT_SemTimedWait err");
    pSlot->pRequest->DisConnect();
    return VQC_ERR_IO;
  }
  return pSlot->iBodyError ? pSlot->iBodyError : pSlot->iResult;
}

void CDASHClient::HttpCallback(uint32_t uEvent, const void* pData, uint32_t uLen, void* pContext) {
  Slot* pSlot = static_cast<Slot*>(pContext);
  if (!pSlot || !pData) return;
  if (uEvent == DashRequest::kEventHead) {
    const HTTP_HEAD_T* pHead = static_cast<const HTTP_HEAD_T*>(pData);
    if (pHead->nStatusCode != 200) {
      VQC_LOG(5, kTag, "httpGet err pstHead->nStatusCode = %u", pHead->nStatusCode);
      pSlot->bRefused = true;
    }
  } else if (uEvent == DashRequest::kEventBody) {
    pSlot->pClient->ProcBody(pSlot, pData, uLen);
  } else if (uEvent == DashRequest::kEventEnd) {
    const DashRequest::End* pEnd = static_cast<const DashRequest::End*>(pData);
    pSlot->iResult = pEnd->iResult;
    pSlot->bResend = pEnd->bResend;
    ZRT_SemPost(pSlot->hSem);
  }
}

void CDASHClient::ProcBody(Slot* pSlot, const void* pData, uint32_t uLen) {
  // After the first body error the remaining pieces are ignored, so a manifest with a gap is never
  // parsed.
  if (pSlot->iBodyError) return;
  if (pSlot->uIndex == kSlotManifest) {
    if (m_manifest.size() + uLen > kMaxManifest) {
      VQC_LOG(5, kTag, "manifest over %zu bytes", kMaxManifest);
      pSlot->iBodyError = VQC_ERR_PROTOCOL;
      return;
    }
    try {
      // A failed allocation becomes a body error that HttpGet returns, rather than an exception
      // passing through the completion callback.
      m_manifest.append(static_cast<const char*>(pData), uLen);
    } catch (const std::bad_alloc&) {
      pSlot->iBodyError = VQC_ERR_CREATE;
    }
    return;
  }
  // The exchange lets exactly one caller send the format record, ahead of the first init or media
  // bytes, whichever slot brings them.
  if (!m_bFormatSent.exchange(true)) {
    MEDIA_FORMAT_T stFormat = {VQC_SYSFMT_DASH_MP4, 0x0100, 0x2001};
    m_pStream->DeliverData(VQC_DATA_DASH_FORMAT, reinterpret_cast<uint8_t*>(&stFormat), sizeof(stFormat));
  }
  m_pStream->DeliverData(VQC_DATA_BODY, static_cast<uint8_t*>(const_cast<void*>(pData)), uLen);
}

bool CDASHClient::PauseWhileRunning(uint32_t uMs) {
  // The stop post is put back after it is taken, so that a later wait on m_hStop also ends at
  // once.
  if (uMs > 0 && m_bRunning && ZRT_SemTimedWait(m_hStop, uMs) == 0) ZRT_SemPost(m_hStop);
  return m_bRunning;
}

void* CDASHClient::DataThread(void* pArg) {
  static_cast<CDASHClient*>(pArg)->DataThreadRel();
  return nullptr;
}

void* CDASHClient::MpdThread(void* pArg) {
  static_cast<CDASHClient*>(pArg)->MpdThreadRel();
  return nullptr;
}

// Needs a nonzero timescale, which DataThreadRel checks. A duration of 180000 at timescale 90000
// gives 2000 ms. The wait is the longer of that and the stream's time-out, capped at 3600000 ms. A
// failed fetch is only logged, so playback moves on to the next segment; false means the client is
// stopping.
bool CDASHClient::FetchSegment(const SegmentInfo& seg, uint32_t uTimescale, uint64_t* pullDurationMs) {
  *pullDurationMs = (uint64_t)seg.d * 1000 / uTimescale;
  VQC_LOG(3, kTag, "nTimeScale=%u,pInfo->d=%lld,nTime = %llu", uTimescale, (long long)seg.d,
          (unsigned long long)*pullDurationMs);
  uint32_t uWait = (uint32_t)std::min<uint64_t>(std::max<uint64_t>(*pullDurationMs, m_pStream->GetTimeout()), 3600000);
  int32_t iRet = HttpGet(seg.szMedia, kSlotVideo, uWait);
  if (iRet != 0) VQC_LOG(5, kTag, "HttpGet get data err,iRet=%#x", (uint32_t)iRet);
  return m_bRunning;
}

void CDASHClient::DataThreadRel() {
  uint32_t uTimescale = m_mpd.getTimeScale(kMpdVideo);
  if (uTimescale == 0) {
    VQC_LOG(5, kTag, "nTimeScale zero err");
    return;
  }
  std::vector<SegmentInfo> list;
  if (m_mpd.getMpdType() == kMpdStatic) {
    // The list comes in batches; an empty one ends the presentation.
    while (m_mpd.getSegmentList(&list, kMpdVideo) == 0 && !list.empty()) {
      for (const SegmentInfo& seg : list) {
        if (!m_bRunning) return;
        uint64_t ullStart = ZRT_GetTimeTick64(), ullDurationMs = 0;
        if (!FetchSegment(seg, uTimescale, &ullDurationMs)) return;
        uint64_t ullTook = ZRT_GetTimeTick64() - ullStart;
        if (ullDurationMs > ullTook && !PauseWhileRunning((uint32_t)(ullDurationMs - ullTook))) return;
      }
    }
    return;
  }
  while (m_bRunning) {
    m_mpd.getSegmentList(&list, kMpdVideo);
    uint64_t ullDurationMs = 0;
    for (const SegmentInfo& seg : list)
      if (!FetchSegment(seg, uTimescale, &ullDurationMs)) return;
    ZRT_SemWait(m_hMpdParsed);
  }
}

void CDASHClient::MpdThreadRel() {
  int32_t iSeconds = 0;
  uint32_t uPeriodMs = kDefaultUpdatePeriodMs;
  // The default of 2000 ms stays when the manifest gives no period. The value is read once, so
  // later manifests do not change it.
  if (m_mpd.getMinimumUpdatePeriod(&iSeconds) == 0) uPeriodMs = (uint32_t)iSeconds * 1000;
  if (uPeriodMs >= 31000) VQC_LOG(5, kTag, "server iPeriod is large, iPeriod=%u", uPeriodMs);
  VQC_LOG(3, kTag, "minimumUpdatePeriod = %u", uPeriodMs);
  VQC_LOG(3, kTag, "MpdType = %d", m_mpd.getMpdType());
  VQC_LOG(3, kTag, "video TimeScale = %u", m_mpd.getTimeScale(kMpdVideo));
  while (m_bRunning) {
    uint64_t ullStart = ZRT_GetTimeTick64();
    // A failed refresh posts nothing: the data thread keeps waiting, and the next attempt follows
    // after the usual period.
    if (HttpGet(m_url, kSlotManifest, kInitWaitMs) != 0)
      VQC_LOG(5, kTag, "get mpd error, szurl = %s", MaskedUrl(m_url.c_str()).Get());
    else
      ZRT_SemPost(m_hMpdParsed);
    // The period runs from the start of the fetch: with 2000 ms and a fetch of 500 ms, 1500 ms
    // remain.
    uint64_t ullTook = ZRT_GetTimeTick64() - ullStart;
    if (uPeriodMs > ullTook && !PauseWhileRunning((uint32_t)(uPeriodMs - ullTook))) break;
  }
}

int32_t CDASHClient::Close() {
  if (!m_bRunning) return VQC_ERR_STATE;
  StopThreads();
  return 0;
}

void CDASHClient::StopThreads() {
  m_bRunning = false;
  ZRT_SemPost(m_hMpdParsed);
  ZRT_SemPost(m_hStop);
  for (Slot& slot : m_slots) {
    // The connection is closed before the post, so the HttpGet that wakes gets no further
    // callbacks from that request.
    slot.pRequest->DisConnect();
    ZRT_SemPost(slot.hSem);
  }
  // Either handle may be null, as a static manifest has no manifest thread.
  if (m_hMpdThread) ZRT_Thread_Wait(m_hMpdThread);
  if (m_hDataThread) ZRT_Thread_Wait(m_hDataThread);
  m_hMpdThread = m_hDataThread = nullptr;
}
