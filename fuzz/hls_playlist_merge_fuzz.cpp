// HlsPlaylistMerge::UpdatePlaylist over a series of reloads of one variant,
// with downloads advancing the index between them, each checked against the
// reload rules written here: a reload that starts past the last known + 1
// restarts the list with its segments; otherwise its newer segments are
// appended, the ones before its first are dropped (when it starts before the
// first known: the last known and those not yet downloaded stay), and the
// index keeps its next segment unless that one was dropped. A reload that
// cannot be merged (no segment, no known segment, a known one without URL)
// changes nothing. Then SegmentsDelete against its rule.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "hls/HlsPlaylistMerge.h"
#include "vqc.h"

namespace {

const uint32_t kMaxList = 48;

struct Segment {
  uint32_t uSequence;
  std::string strUrl;
};

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t Word() { return Byte() | (Byte() << 8); }
};

std::unique_ptr<HLS_STREAM_T> MakeStream(const std::vector<Segment>& vSegments) {
  std::unique_ptr<HLS_STREAM_T> pStream(new HLS_STREAM_T());
  for (const Segment& stSegment : vSegments) {
    std::unique_ptr<SEGMENT_T> pSegment(new SEGMENT_T());
    pSegment->nSequence = stSegment.uSequence;
    pSegment->strUrl = stSegment.strUrl;
    pStream->vSegments.push_back(std::move(pSegment));
  }
  return pStream;
}

std::vector<Segment> Segments(const HLS_STREAM_T& stStream) {
  std::vector<Segment> v;
  for (const auto& pSegment : stStream.vSegments) v.push_back({pSegment->nSequence, pSegment->strUrl});
  return v;
}

bool operator==(const Segment& a, const Segment& b) { return a.uSequence == b.uSequence && a.strUrl == b.strUrl; }

// The list, index and changed flag the rules give; false when the reload
// cannot be merged.
bool Expected(const std::vector<Segment>& vOld, bool bIndexed, int32_t nIndex, const std::vector<Segment>& vNew,
              std::vector<Segment>* pList, int32_t* pIndex, bool* pChanged) {
  if (vNew.empty() || vOld.empty()) return false;
  const uint32_t uFirst = vOld.front().uSequence;
  const uint32_t uLast = vOld.back().uSequence;
  const uint32_t uNewFirst = vNew.front().uSequence;
  const uint32_t uNewLast = vNew.back().uSequence;
  if (uNewFirst > uLast + 1) {
    *pList = vNew;
    *pIndex = bIndexed ? 0 : nIndex;
    *pChanged = true;
    return true;
  }
  for (const Segment& stSegment : vNew) {
    if (stSegment.uSequence < uFirst || stSegment.uSequence > uLast) continue;
    if (stSegment.strUrl.empty() || vOld[stSegment.uSequence - uFirst].strUrl.empty()) return false;
  }
  const uint32_t uNext = static_cast<size_t>(nIndex) < vOld.size() ? vOld[nIndex].uSequence : uLast + 1;
  uint32_t uKeep = uNewFirst;
  if (uNewFirst < uFirst) uKeep = bIndexed ? std::min(uLast, uNext) : uLast;
  pList->clear();
  for (const Segment& stSegment : vOld) {
    if (stSegment.uSequence >= uKeep) pList->push_back(stSegment);
  }
  for (const Segment& stSegment : vNew) {
    if (stSegment.uSequence > uLast) pList->push_back(stSegment);
  }
  *pChanged = uNewLast > uLast;
  *pIndex = bIndexed ? static_cast<int32_t>(std::max(uNext, uKeep) - uKeep) : nIndex;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  Reader in = {pData, nSize};
  const bool bIndexed = in.Byte() & 1;
  std::vector<Segment> vOld;
  const uint32_t uOldFirst = 1000 + in.Word();
  const uint32_t uOldCount = in.Byte() % kMaxList;
  for (uint32_t i = 0; i < uOldCount; ++i) vOld.push_back({uOldFirst + i, "old" + std::to_string(uOldFirst + i)});
  std::unique_ptr<HLS_STREAM_T> pOld = MakeStream(vOld);
  pOld->nDuration = 5;
  std::atomic<int32_t> nIndex{static_cast<int32_t>(in.Byte() % (uOldCount + 1))};
  for (int iReload = 0; iReload < 8 && in.n > 0; ++iReload) {
    // Downloads move the index on, at most to the end.
    int32_t nSegments = static_cast<int32_t>(pOld->vSegments.size());
    nIndex = std::min(nSegments, nIndex.load() + static_cast<int32_t>(in.Byte() % 4));
    std::vector<Segment> vBefore = Segments(*pOld);
    int32_t nBefore = nIndex.load();
    uint32_t uBase = vBefore.empty() ? uOldFirst : vBefore.front().uSequence;
    int64_t llNewFirst = static_cast<int64_t>(uBase) + static_cast<int8_t>(in.Byte());
    if (llNewFirst < 0) llNewFirst = 0;
    uint32_t uNewCount = in.Byte() % kMaxList;
    uint32_t uNoUrl = in.Byte();
    std::vector<Segment> vNew;
    for (uint32_t i = 0; i < uNewCount; ++i) {
      uint32_t uSequence = static_cast<uint32_t>(llNewFirst) + i;
      vNew.push_back({uSequence, i == uNoUrl ? std::string() : "new" + std::to_string(uSequence)});
    }
    std::unique_ptr<HLS_STREAM_T> pNew = MakeStream(vNew);
    uint32_t uDuration = in.Byte();
    pNew->nDuration = uDuration == 0xFF ? -1 : static_cast<int32_t>(uDuration);
    pNew->uMediaSequence = static_cast<uint32_t>(llNewFirst);
    const uint32_t uMediaBefore = pOld->uMediaSequence;
    const int32_t nDurationBefore = pOld->nDuration;

    std::vector<Segment> vList;
    int32_t nExpectedIndex = 0;
    bool bExpectedChanged = false;
    bool bMerges = Expected(vBefore, bIndexed, nBefore, vNew, &vList, &nExpectedIndex, &bExpectedChanged);
    bool bChanged = false;
    int32_t nRet = HlsPlaylistMerge::UpdatePlaylist(pNew.get(), pOld.get(), bIndexed ? &nIndex : nullptr, &bChanged);
    if (!bMerges) {
      FUZZ_CHECK(nRet == VQC_ERR_STATE);
      FUZZ_CHECK(Segments(*pOld) == vBefore);
      FUZZ_CHECK(nIndex.load() == nBefore && !bChanged);
      FUZZ_CHECK(pOld->uMediaSequence == uMediaBefore && pOld->nDuration == nDurationBefore);
      continue;
    }
    FUZZ_CHECK(nRet == 0);
    FUZZ_CHECK(Segments(*pOld) == vList);
    FUZZ_CHECK(nIndex.load() == nExpectedIndex);
    FUZZ_CHECK(bChanged == bExpectedChanged);
    FUZZ_CHECK(pOld->uMediaSequence == pNew->uMediaSequence);
    FUZZ_CHECK(pOld->nDuration == (pNew->nDuration == -1 ? nDurationBefore : pNew->nDuration));
  }

  // SegmentsDelete: everything before the first segment with that number.
  std::vector<Segment> vBefore = Segments(*pOld);
  uint32_t uSequence = (vBefore.empty() ? uOldFirst : vBefore.front().uSequence) + in.Byte() % kMaxList;
  size_t nAt = 0;
  while (nAt < vBefore.size() && vBefore[nAt].uSequence != uSequence) ++nAt;
  if (nAt == vBefore.size()) nAt = 0;
  FUZZ_CHECK(HlsPlaylistMerge::SegmentsDelete(pOld.get(), uSequence) == static_cast<int32_t>(nAt));
  vBefore.erase(vBefore.begin(), vBefore.begin() + static_cast<std::ptrdiff_t>(nAt));
  FUZZ_CHECK(Segments(*pOld) == vBefore);
  return 0;
}
