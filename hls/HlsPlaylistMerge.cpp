#include "hls/HlsPlaylistMerge.h"

#include <algorithm>

#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "vqc.h"

namespace {

const char kTag[] = "HLSC";

// The segment numbered uSequence; the list is contiguous, so it is found by index.
SEGMENT_T* FindSequence(HLS_STREAM_T* pStream, uint32_t uSequence) {
  if (pStream->vSegments.empty()) return nullptr;
  const uint32_t uFirst = pStream->vSegments.front()->nSequence;
  if (uSequence < uFirst) return nullptr;
  // With 100 first, 103 is index 3; the check above keeps the unsigned subtraction from wrapping.
  const uint64_t ullIndex = uSequence - uFirst;
  if (ullIndex >= pStream->vSegments.size()) return nullptr;
  SEGMENT_T* pSegment = pStream->vSegments[ullIndex].get();
  return pSegment->nSequence == uSequence ? pSegment : nullptr;
}

// The number of the segment at the download index; one past the last when the
// index is past the end. The list is not empty.
uint32_t SequenceAtIndex(const HLS_STREAM_T* pStream, int32_t nIndex) {
  const size_t uIndex = nIndex < 0 ? 0 : static_cast<size_t>(nIndex);
  if (uIndex >= pStream->vSegments.size()) return pStream->vSegments.back()->nSequence + 1;
  return pStream->vSegments[uIndex]->nSequence;
}

}  // namespace

// Takes no lock itself: UpdatePlaylist calls it with the mutex held. A number that is not in the
// list removes nothing.
int32_t HlsPlaylistMerge::SegmentsDelete(HLS_STREAM_T* pStream, uint32_t uSequence) {
  auto& vSegments = pStream->vSegments;
  size_t nIndex = 0;
  while (nIndex < vSegments.size() && vSegments[nIndex]->nSequence != uSequence) ++nIndex;
  if (nIndex == vSegments.size()) return 0;
  vSegments.erase(vSegments.begin(), vSegments.begin() + static_cast<std::ptrdiff_t>(nIndex));
  return static_cast<int32_t>(nIndex);
}

int32_t HlsPlaylistMerge::UpdatePlaylist(HLS_STREAM_T* pNew, HLS_STREAM_T* pOld, std::atomic<int32_t>* pCurSegId,
                                         bool* pChanged) {
  if (pNew->vSegments.empty() || !pNew->vSegments.front()) return VQC_ERR_STATE;
  ZRT_Guard guard(pOld->mutex);
  uint32_t uFirstKeep = pNew->vSegments.front()->nSequence;
  bool bGap = false;
  for (std::unique_ptr<SEGMENT_T>& pSegment : pNew->vSegments) {
    SEGMENT_T* pKnown = FindSequence(pOld, pSegment->nSequence);
    if (pKnown) {
      if (pSegment->strUrl.empty() || pKnown->strUrl.empty()) {
        MaskedUrl masked(pOld->strUrl.c_str());
        VQC_LOG(5, kTag, "Segment url is null,url %s", masked.Get());
        return VQC_ERR_STATE;
      }
      continue;
    }
    if (pOld->vSegments.empty()) return VQC_ERR_STATE;
    const uint32_t uExpected = pOld->vSegments.back()->nSequence + 1;
    if (pSegment->nSequence == uExpected) {
      pOld->vSegments.push_back(std::move(pSegment));
      VQC_LOG(2, kTag, "pstSement[%u] insert, count after appended = %zu", uExpected, pOld->vSegments.size());
      *pChanged = true;
      continue;
    }
    if (!bGap) {
      VQC_LOG(4, kTag, "Gap in nSequence numbers found: new[%u] expected[%u]", pSegment->nSequence, uExpected);
    }
    if (pSegment->nSequence < uExpected) {
      // Listed before the known segments (a lagging server): the last one
      // stays, and so does every one not yet downloaded.
      uFirstKeep = uExpected - 1;
      if (pCurSegId) uFirstKeep = std::min(uFirstKeep, SequenceAtIndex(pOld, pCurSegId->load()));
      continue;
    }
    // Segments were missed: the list restarts with the new ones.
    bGap = true;
    pOld->vSegments.clear();
    uFirstKeep = pSegment->nSequence;
    pOld->vSegments.push_back(std::move(pSegment));
    *pChanged = true;
  }
  pOld->uMediaSequence = pNew->uMediaSequence;
  if (pNew->nDuration != -1) pOld->nDuration = pNew->nDuration;
  pOld->uAllowCache = pNew->uAllowCache;
  const int32_t nRemoved = SegmentsDelete(pOld, uFirstKeep);
  if (!pCurSegId) return 0;
  VQC_LOG(2, kTag, "SegmentsDelete count n =%d,m_pstSys->stDownload.nCurSegId=%d", nRemoved, pCurSegId->load());
  if (bGap) {
    pCurSegId->store(0);
  } else if (pCurSegId->load() < nRemoved) {
    VQC_LOG(4, kTag, "err happen, should be never seen, need TODO");
    pCurSegId->store(0);
  } else {
    pCurSegId->fetch_sub(nRemoved);
  }
  return 0;
}
