/*
 * Plays an HTTP Live Streaming playlist. Open fetches and parses the playlists under one shared
 * deadline, picks the last variant and a start segment, then starts the threads. The download
 * thread copies one segment record at a time out of that variant and streams its bytes to the
 * host. For a live playlist the reload thread fetches into copies, merges them into the variants
 * and posts m_downloadSem. The vector of variants has no lock of its own, so it must stay
 * unchanged until Close has joined both threads.
 */
#include "hls/HLSClient.h"

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "hls/HlsPlaylistMerge.h"
#include "vqc.h"

namespace {

const char kTag[] = "HLSC";
const uint32_t kHttpOk = 200;

int64_t NowMs() { return static_cast<int64_t>(ZRT_GetTimeTick64()); }

}  // namespace

// pStream must not be null, since the parser's arguments are read from it; CreateNew checks that.
// The playlist getter has no sink and collects its body as text.
CHLSClient::CHLSClient(VQStream* pStream)
    : m_pStream(pStream),
      m_parser(pStream->GetId(), pStream->GetReporter()),
      m_playlistGet(HlsNestedGet::kPlaylist, pStream, nullptr, nullptr),
      m_segmentGet(HlsNestedGet::kSegment, pStream, &CHLSClient::SegmentPiece, this) {}

// Joins the threads before the members they use are destroyed.
CHLSClient::~CHLSClient() { Close(); }

CHLSClient* CHLSClient::CreateNew(VQStream* pStream) {
  if (!pStream || !pStream->GetUrl()) return nullptr;
  return new (std::nothrow) CHLSClient(pStream);
}

void CHLSClient::Destroy(CHLSClient* pClient) { delete pClient; }

// With 10 live segments the index is 10 - 4 = 6; with 3, or for a playlist that has ended, it is
// 0.
int32_t CHLSClient::ChooseSegment(bool bLive, int32_t nSegments) {
  return bLive && nSegments >= kLiveStartSegments ? nSegments - kLiveStartSegments : 0;
}

// The exchange lets the first caller through and turns later calls into no-ops, so the order of
// calls decides which format the host gets.
void CHLSClient::SendMediaFormat(const MEDIA_FORMAT_T& stFormat) {
  if (m_bMediaFormatSent.exchange(true)) return;
  const uint16_t aValues[3] = {stFormat.uSystemFormat, stFormat.uVideoCodec, stFormat.uAudioCodec};
  uint8_t aRecord[sizeof(MEDIA_FORMAT_T)];
  for (int i = 0; i < 3; ++i) {
    // Low byte first whatever the host's byte order: 0x0102 becomes 02 01.
    aRecord[2 * i] = static_cast<uint8_t>(aValues[i] & 0xFF);
    aRecord[2 * i + 1] = static_cast<uint8_t>(aValues[i] >> 8);
  }
  VQC_LOG(3, kTag, "[id:%d]media format {%u, 0x%04x, 0x%04x}", m_pStream->GetId(), aValues[0], aValues[1],
          aValues[2]);
  m_pStream->DeliverData(VQC_DATA_HLS_FORMAT, aRecord, sizeof(aRecord));
}

void CHLSClient::SegmentPiece(void* pUser, uint8_t* pData, uint32_t uLen) {
  CHLSClient* pClient = static_cast<CHLSClient*>(pUser);
  // Fallback for playlists that gave no format: it goes out ahead of the first body bytes.
  pClient->SendMediaFormat({kHlsSystemFormatTs, kHlsCodecH264, kHlsCodecAac});
  pClient->m_pStream->DeliverData(VQC_DATA_BODY, pData, uLen);
}

// The returned pointer stays usable while m_vStreams grows, because the vector moves the owning
// pointers and not the records.
HLS_STREAM_T* CHLSClient::HlsNew(uint32_t uProgramId, uint64_t ullBandwidth, const std::string& strUrl) {
  std::unique_ptr<HLS_STREAM_T> pStream(new HLS_STREAM_T());
  pStream->uProgramId = uProgramId;
  pStream->ullBandwidth = ullBandwidth;
  pStream->strUrl = strUrl;
  m_vStreams.push_back(std::move(pStream));
  return m_vStreams.back().get();
}

void CHLSClient::ApplyMedia(HLS_STREAM_T* pStream, M3u8Playlist* pPlaylist) {
  ZRT_Guard guard(pStream->mutex);
  if (pPlaylist->bHasMediaSequence) pStream->uMediaSequence = pPlaylist->uMediaSequence;
  if (pPlaylist->nTargetDuration != -1) pStream->nDuration = pPlaylist->nTargetDuration;
  if (pPlaylist->bHasAllowCache) pStream->uAllowCache = pPlaylist->uAllowCache;
  for (M3u8Segment& stSegment : pPlaylist->vSegments) {
    std::unique_ptr<SEGMENT_T> pSegment(new SEGMENT_T());
    // The number follows from the position in the list, so uMediaSequence is set before this loop.
    // A media sequence of 100 and an empty list give 100, 101, 102.
    pSegment->nSequence = pStream->uMediaSequence + static_cast<uint32_t>(pStream->vSegments.size());
    pSegment->nDuration = stSegment.nDurationMs;
    pSegment->strUrl = std::move(stSegment.strUrl);
    pSegment->strMapUrl = std::move(stSegment.strMapUrl);
    MaskedUrl masked(pSegment->strUrl.c_str());
    VQC_LOG(2, kTag, "[id:%d]add sement:seq:%u,nDuration:%d,pszUrl:%s", m_pStream->GetId(), pSegment->nSequence,
            pSegment->nDuration, masked.Get());
    pStream->vSegments.push_back(std::move(pSegment));
  }
}

uint64_t CHLSClient::DeadlineFromNow() const { return ZRT_GetTimeTick64() + m_pStream->GetTimeout(); }

int32_t CHLSClient::FetchM3u8(const std::string& strUrl, uint64_t ullDeadlineMs) {
  int32_t nRet = m_playlistGet.Get(strUrl.c_str(), ullDeadlineMs);
  // Get also returns 0 for an answer with an error status, so a 404 is turned into a failure here.
  if (nRet == 0 && m_playlistGet.StatusCode() != kHttpOk) nRet = VQC_ERR_PROTOCOL;
  if (nRet != 0) {
    MaskedUrl masked(strUrl.c_str());
    VQC_LOG(5, kTag, "[id:%d]Get m3u8 file failed, err[%x], url[%s]", m_pStream->GetId(), nRet, masked.Get());
  }
  return nRet;
}

// Reads the text left by the last fetch, so no other fetch may come in between. The live flag is
// taken over even when parsing fails after a good header.
int32_t CHLSClient::ParseM3u8(const std::string& strUrl, M3u8Playlist* pPlaylist) {
  int32_t nRet = m_parser.Parse(m_playlistGet.Text(), m_playlistGet.TextLen(), strUrl.c_str(), pPlaylist);
  if (pPlaylist->bHeaderOk) m_bLive.store(pPlaylist->bLive);
  if (nRet != 0) {
    MaskedUrl masked(strUrl.c_str());
    VQC_LOG(5, kTag, "[id:%d]Parse m3u8 file failed,err[%x],url[%s]", m_pStream->GetId(), nRet, masked.Get());
  }
  return nRet;
}

int32_t CHLSClient::DownloadM3u8(const std::string& strUrl, M3u8Playlist* pPlaylist, uint64_t ullDeadlineMs) {
  int32_t nRet = FetchM3u8(strUrl, ullDeadlineMs);
  return nRet != 0 ? nRet : ParseM3u8(strUrl, pPlaylist);
}

int32_t CHLSClient::OpenMaster(const M3u8Playlist& stMaster, uint64_t ullDeadlineMs) {
  for (const M3u8Variant& stVariant : stMaster.vVariants) {
    // Without this check a passed deadline would look like a run of unfetchable variants, which
    // are dropped, and the open could succeed with part of the list.
    if (ZRT_GetTimeTick64() >= ullDeadlineMs) {
      VQC_LOG(5, kTag, "[id:%d]Open time-out passed before every variant playlist was fetched", m_pStream->GetId());
      return VQC_ERR_IO;
    }
    HLS_STREAM_T* pStream = HlsNew(stVariant.uProgramId, stVariant.ullBandwidth, stVariant.strUrl);
    // A variant that cannot be fetched, or is a master itself, is dropped; a
    // variant playlist that fails to parse fails the open.
    if (FetchM3u8(stVariant.strUrl, ullDeadlineMs) != 0) {
      m_vStreams.pop_back();
      continue;
    }
    M3u8Playlist stMedia;
    int32_t nRet = ParseM3u8(stVariant.strUrl, &stMedia);
    if (nRet == 0 && stMedia.bMaster) {
      MaskedUrl masked(stVariant.strUrl.c_str());
      VQC_LOG(5, kTag, "[id:%d]Variant playlist is a master playlist, variant dropped,url[%s]", m_pStream->GetId(),
              masked.Get());
      m_vStreams.pop_back();
      continue;
    }
    if (stMedia.bHeaderOk) SendMediaFormat(stMedia.stFormat);
    if (nRet != 0) return nRet;
    ApplyMedia(pStream, &stMedia);
    pStream->uVersion = stMaster.uVersion;
  }
  return 0;
}

int32_t CHLSClient::OpenPlaylists(uint64_t ullDeadlineMs) {
  const std::string strUrl = m_pStream->GetUrl();
  M3u8Playlist stTop;
  int32_t nRet = DownloadM3u8(strUrl, &stTop, ullDeadlineMs);
  if (nRet == 0 && stTop.bMaster) {
    nRet = OpenMaster(stTop, ullDeadlineMs);
  } else if (nRet == 0) {
    HLS_STREAM_T* pStream = HlsNew(0, 0, strUrl);
    pStream->uVersion = stTop.uVersion;
    ApplyMedia(pStream, &stTop);
  }
  // Runs after OpenMaster so that a format found in a variant takes precedence over the master's.
  if (stTop.bHeaderOk) SendMediaFormat(stTop.stFormat);
  return nRet;
}

// Call it with no thread running, as both threads use m_vStreams without locking the vector.
void CHLSClient::FreeVariants() {
  m_vStreams.clear();
  m_nCurId.store(-1);
  m_nCurSegId.store(0);
}

int32_t CHLSClient::Open() try {
  m_playlistGet.Arm();
  m_segmentGet.Arm();
  // Close can leave posts behind that no thread took. Undrained, they would end the first pause or
  // wait of the new threads at once.
  while (m_stopSem.TimedWait(0) == 0) {
  }
  while (m_downloadSem.TimedWait(0) == 0) {
  }
  m_bLive.store(true);
  // Every playlist of the open is fetched within the open's time-out.
  if (OpenPlaylists(DeadlineFromNow()) != 0) {
    FreeVariants();
    return VQC_ERR_STATE;
  }
  // The last variant is played: 3 variants give index 2, none gives -1.
  const int32_t nCurId = static_cast<int32_t>(m_vStreams.size()) - 1;
  m_nCurId.store(nCurId);
  const int32_t nSegments = nCurId >= 0 ? static_cast<int32_t>(m_vStreams[nCurId]->vSegments.size()) : 0;
  m_nCurSegId.store(ChooseSegment(m_bLive.load(), nSegments));
  if (StartThreads() != 0) {
    FreeVariants();
    return VQC_ERR_STATE;
  }
  return 0;
} catch (const std::bad_alloc&) {
  FreeVariants();
  return VQC_ERR_STATE;
}

int32_t CHLSClient::StartThreads() {
  MaskedUrl masked(m_pStream->GetUrl());
  const int32_t nCurId = m_nCurId.load();
  if (m_bLive.load()) {
    if (nCurId < 0) return VQC_ERR_STATE;
    // A variant's nDuration is in seconds: 6 becomes 6000000 microseconds. TakeNextSegment later
    // replaces this with the duration of the segment it took.
    m_llSleepTimeUs.store(static_cast<int64_t>(m_vStreams[nCurId]->nDuration) * 1000000);
    m_bReload.store(1);
    m_hReloadThread = ZRT_Thread_Create(&CHLSClient::ReloadThreadFunc, this, 0, 0);
    if (!m_hReloadThread) {
      m_bReload.store(0);
      VQC_REPORT(m_pStream->GetReporter(), kReportHlsSyncCreate,
                 "[id:%d]Create pstHls reload thread failed,url[%s] zrtErr:%u, sysErr:%u", m_pStream->GetId(),
                 masked.Get(), ZRT_GetLastError(), ZRT_GetSystemLastError());
      return VQC_ERR_STATE;
    }
  }
  m_bDownload.store(1);
  m_hDownloadThread = ZRT_Thread_Create(&CHLSClient::DownloadThreadFunc, this, 0, 0);
  if (m_hDownloadThread) return 0;
  m_bDownload.store(0);
  VQC_REPORT(m_pStream->GetReporter(), kReportHlsSyncCreate,
             "[id:%d]Create pstHls HlsDownload thread failed,url[%s] zrtErr:%u, sysErr:%u", m_pStream->GetId(),
             masked.Get(), ZRT_GetLastError(), ZRT_GetSystemLastError());
  // For a live stream the reload thread is already running, so it has to be joined before the
  // variants are freed.
  Close();
  return VQC_ERR_STATE;
}

// The order matters: the flags are cleared first so that a woken thread sees them and leaves its
// loop, and the variants are freed after both joins.
int32_t CHLSClient::Close() {
  m_bReload.store(0);
  m_bDownload.store(0);
  m_playlistGet.Stop();
  m_segmentGet.Stop();
  m_downloadSem.Post();
  // Two posts, since both threads may be pausing here and one post wakes one waiter.
  m_stopSem.Post();
  m_stopSem.Post();
  if (m_hReloadThread) ZRT_Thread_Wait(m_hReloadThread);
  if (m_hDownloadThread) ZRT_Thread_Wait(m_hDownloadThread);
  m_hReloadThread = nullptr;
  m_hDownloadThread = nullptr;
  FreeVariants();
  return 0;
}

void CHLSClient::SleepUnlessStopped(int64_t llMs) {
  if (llMs <= 0) return;
  // Longer values are clamped, because the cast to 32 bits would wrap them to a shorter pause.
  m_stopSem.TimedWait(llMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(llMs));
}

// ---- the download thread ----

void* CHLSClient::DownloadThreadFunc(void* pArg) {
  CHLSClient* pClient = static_cast<CHLSClient*>(pArg);
  // An exception must not leave a thread's entry function, so running out of memory just ends this
  // thread.
  try {
    pClient->DownloadThread();
  } catch (const std::bad_alloc&) {
    VQC_LOG(5, kTag, "[id:%d]DownloadThread out of memory", pClient->m_pStream->GetId());
  }
  return nullptr;
}

// Copies the record under the lock so that the download can run unlocked while a reload works on
// the list.
bool CHLSClient::TakeNextSegment(SegmentCopy* pCopy) {
  const int32_t nCurId = m_nCurId.load();
  HLS_STREAM_T* pStream = m_vStreams[static_cast<size_t>(nCurId)].get();
  ZRT_Guard guard(pStream->mutex);
  // Read after locking, because a merge is handed a pointer to this index.
  const int32_t nIndex = m_nCurSegId.load();
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= pStream->vSegments.size()) return false;
  const SEGMENT_T& stSegment = *pStream->vSegments[static_cast<size_t>(nIndex)];
  pCopy->nSequence = stSegment.nSequence;
  pCopy->nDuration = stSegment.nDuration;
  pCopy->strUrl = stSegment.strUrl;
  pCopy->strMapUrl = stSegment.strMapUrl;
  // Advanced before the download, so a segment that fails is not taken again.
  m_nCurSegId.store(nIndex + 1);
  m_llSleepTimeUs.store(static_cast<int64_t>(stSegment.nDuration) * 1000);
  return true;
}

int32_t CHLSClient::DownloadSegmentData(const SegmentCopy& stSegment) {
  const int32_t iId = m_pStream->GetId();
  if (!stSegment.strMapUrl.empty() && stSegment.strMapUrl != m_strLastMapUrl) {
    MaskedUrl masked(stSegment.strMapUrl.c_str());
    VQC_LOG(2, kTag, "[id:%d]download map,url=%s", iId, masked.Get());
    if (m_segmentGet.Get(stSegment.strMapUrl.c_str(), DeadlineFromNow()) != 0 ||
        m_segmentGet.StatusCode() != kHttpOk) {
      VQC_LOG(5, kTag, "[id:%d]downloaded map of pstSement %u failed", iId, stSegment.nSequence);
      return VQC_ERR_STATE;
    }
    // Remembered after success, so a failed section is requested again with the next segment that
    // names it.
    m_strLastMapUrl = stSegment.strMapUrl;
  }
  MaskedUrl masked(stSegment.strUrl.c_str());
  VQC_LOG(2, kTag, "[id:%d]download nSequence=%u,pstSement->pszUrl=%s", iId, stSegment.nSequence, masked.Get());
  // The status is not tested as it is for the map: a segment answered with 404 yields 0, and none
  // of its bytes reach the host.
  if (m_segmentGet.Get(stSegment.strUrl.c_str(), DeadlineFromNow()) != 0) {
    VQC_LOG(5, kTag, "[id:%d]downloaded pstSement %u from stream %d failed", iId, stSegment.nSequence,
            m_nCurId.load());
    return VQC_ERR_STATE;
  }
  return 0;
}

// Live segments are fetched as soon as they are listed; those of an ended playlist are spaced by
// their durations. m_bLive can turn false midway, when a reload finds the end, and pacing starts
// then.
void CHLSClient::DownloadThread() {
  const int32_t iId = m_pStream->GetId();
  const int32_t nCurId = m_nCurId.load();
  if (nCurId < 0 || static_cast<size_t>(nCurId) >= m_vStreams.size()) {
    VQC_LOG(4, kTag, "[id:%d]break DownloadThread", iId);
    return;
  }
  bool bPaced = false;
  int64_t llLastSleepEnd = 0;
  while (m_bDownload.load()) {
    SegmentCopy stSegment;
    if (!TakeNextSegment(&stSegment)) {
      m_downloadSem.Wait();
      continue;
    }
    int32_t nRet = DownloadSegmentData(stSegment);
    // A failed live segment is skipped; for an ended playlist, or after Close, a failure ends the
    // thread.
    if (nRet != 0 && (!m_bDownload.load() || !m_bLive.load())) {
      VQC_LOG(4, kTag, "[id:%d]iRet:%x", iId, nRet);
      break;
    }
    if (nRet != 0 || m_bLive.load() || stSegment.nDuration <= 0) continue;
    int64_t llSleepMs = stSegment.nDuration;
    // Time spent since the last pause counts towards the duration: a 10000 ms segment fetched in
    // 3000 ms leaves a pause of 7000 ms, and one fetched in 12000 ms gives -2000, which means no
    // pause.
    if (bPaced) llSleepMs -= NowMs() - llLastSleepEnd;
    VQC_LOG(2, kTag, "[id:%d]vod download ctrl! sleep:%lldms, segDuration:%dms", iId,
            static_cast<long long>(llSleepMs), stSegment.nDuration);
    SleepUnlessStopped(llSleepMs);
    llLastSleepEnd = NowMs();
    bPaced = true;
  }
  VQC_LOG(2, "VQC", "[id:%d]DownloadThread exit %d", iId, nCurId);
}

// ---- the reload thread ----

void* CHLSClient::ReloadThreadFunc(void* pArg) {
  CHLSClient* pClient = static_cast<CHLSClient*>(pArg);
  try {
    pClient->ReloadThread();
  } catch (const std::bad_alloc&) {
    VQC_LOG(5, kTag, "[id:%d]ReloadThread out of memory", pClient->m_pStream->GetId());
  }
  return nullptr;
}

// Begins with a pause because Open has just loaded the playlist.
void CHLSClient::ReloadThread() {
  const int32_t iId = m_pStream->GetId();
  if (!m_bLive.load()) return;
  int64_t llPeriodUs = m_llSleepTimeUs.load();
  SleepUnlessStopped((llPeriodUs > 0 ? llPeriodUs : kMinReloadPeriodUs) / 1000);
  int64_t llSleepEnd = NowMs();
  bool bFirst = true;
  while (m_bReload.load()) {
    ReloadPlaylist();
    if (!m_bLive.load()) {
      VQC_LOG(3, kTag, "[id:%d]Playlist ended, no more reloads", iId);
      break;
    }
    llPeriodUs = m_llSleepTimeUs.load();
    VQC_LOG(2, kTag, "[id:%d]llSleepTimeUs 1 = %lld", iId, static_cast<long long>(llPeriodUs));
    // Deducts the time the reload took: a period of 6000000 microseconds and a reload of 800 ms
    // leave 5200 ms.
    if (!bFirst) llPeriodUs -= (NowMs() - llSleepEnd) * 1000;
    bFirst = false;
    VQC_LOG(2, kTag, "[id:%d]llSleepTimeUs 2= %lld", iId, static_cast<long long>(llPeriodUs));
    // A period used up by the reload becomes 500 ms, so reloads do not follow each other without a
    // break.
    SleepUnlessStopped((llPeriodUs > 0 ? llPeriodUs : kMinReloadPeriodUs) / 1000);
    llSleepEnd = NowMs();
  }
  VQC_LOG(2, "VQC", "[id:%d]ReloadThread exit", iId);
}

// Downloads into copies, so no variant is locked during network waits. A failed variant's copy
// stays in the list, which keeps the indexes equal to those of m_vStreams. After a full pass the
// result is that of the last variant, the one Open selected.
int32_t CHLSClient::GetHttpLiveMetaPlaylist(std::vector<std::unique_ptr<HLS_STREAM_T>>* pCopies) {
  const int32_t iId = m_pStream->GetId();
  if (m_vStreams.empty()) {
    VQC_LOG(5, kTag, "[id:%d]Reload result, stream conut = %d", iId, 0);
    return VQC_ERR_STATE;
  }
  int32_t nRet = 0;
  for (const std::unique_ptr<HLS_STREAM_T>& pStream : m_vStreams) {
    if (!m_bReload.load()) return VQC_ERR_IO;
    pCopies->push_back(HlsCopy(*pStream));
    HLS_STREAM_T* pCopy = pCopies->back().get();
    M3u8Playlist stMedia;
    MaskedUrl masked(pCopy->strUrl.c_str());
    VQC_LOG(2, kTag, "[id:%d]Reload index info, url[%s]", iId, masked.Get());
    nRet = DownloadM3u8(pCopy->strUrl, &stMedia, DeadlineFromNow());
    if (nRet == 0 && stMedia.bMaster) nRet = VQC_ERR_STATE;
    if (nRet != 0) {
      VQC_LOG(4, kTag, "[id:%d]DownloadM3u8 err nRet:%x", iId, nRet);
      nRet = VQC_ERR_STATE;
      continue;
    }
    ApplyMedia(pCopy, &stMedia);
  }
  VQC_LOG(2, kTag, "[id:%d]Reload result, stream conut = %zu", iId, pCopies->size());
  return nRet;
}

int32_t CHLSClient::ReloadPlaylist() {
  std::vector<std::unique_ptr<HLS_STREAM_T>> vCopies;
  if (GetHttpLiveMetaPlaylist(&vCopies) != 0) {
    MaskedUrl masked(m_pStream->GetUrl());
    VQC_LOG(4, kTag, "[id:%d]Reloading playlist failed,url[%s]", m_pStream->GetId(), masked.Get());
    return -1;
  }
  bool bChanged = false;
  const size_t nCurId = static_cast<size_t>(m_nCurId.load());
  for (size_t i = 0; i < vCopies.size(); ++i) {
    HLS_STREAM_T* pOld = m_vStreams[i].get();
    // The download position belongs to the playing variant, so merges of the others get null.
    std::atomic<int32_t>* pCurSegId = i == nCurId ? &m_nCurSegId : nullptr;
    if (HlsPlaylistMerge::UpdatePlaylist(vCopies[i].get(), pOld, pCurSegId, &bChanged) != 0) {
      VQC_LOG(4, kTag, "[id:%d]Failed updating HLS stream(id[%u],bandwidth[%llu])", m_pStream->GetId(),
              pOld->uProgramId, static_cast<unsigned long long>(pOld->ullBandwidth));
    }
  }
  if (!bChanged) return 0;
  VQC_LOG(2, kTag, "[id:%d]ZRT_CondSignal download", m_pStream->GetId());
  // One post is enough for several new segments, since the download thread takes segments until
  // the list is used up.
  m_downloadSem.Post();
  return 1;
}
