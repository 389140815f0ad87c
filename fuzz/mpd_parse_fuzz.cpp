// Parses the input as a manifest and checks what it gives: the same records
// when junk follows the text past its length, every URL under the base, and
// nothing queued by a second parse of the same dynamic text (a refresh).
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "dash/MpdParse.h"
#include "fuzz/FuzzInput.h"

namespace {

const char kBase[] = "http://127.0.0.1/d/";
// Closes what a cut-off manifest left open: read past the length, it would
// change the result.
const char kJunk[] = "<S t=\"0\" d=\"1\"/></SegmentTimeline></SegmentTemplate></AdaptationSet></Period></MPD>";
const int kMaxTakes = 3;  // batches of a fixed-duration list taken per record

struct Records {
  int32_t iResult = 0;
  int32_t iType = 0;
  int32_t iPeriodResult = 0;
  int32_t iPeriod = 0;
  std::string init[2];
  uint32_t timescale[2] = {0, 0};
  std::vector<SegmentInfo> segments[2];
};

bool SameSegments(const std::vector<SegmentInfo>& a, const std::vector<SegmentInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].szMedia != b[i].szMedia || a[i].t != b[i].t || a[i].d != b[i].d || a[i].r != b[i].r) return false;
  return true;
}

bool Same(const Records& a, const Records& b) {
  bool bSame = a.iResult == b.iResult && a.iType == b.iType && a.iPeriodResult == b.iPeriodResult &&
               a.iPeriod == b.iPeriod;
  for (int i = 0; i < 2; ++i)
    bSame = bSame && a.init[i] == b.init[i] && a.timescale[i] == b.timescale[i] &&
            SameSegments(a.segments[i], b.segments[i]);
  return bSame;
}

bool UnderBase(const std::string& url) { return url.empty() || url.compare(0, sizeof(kBase) - 1, kBase) == 0; }

Records Parse(MpdParse* pMpd, const char* pText, size_t uLen) {
  Records rec;
  rec.iResult = pMpd->Parse(pText, uLen);
  rec.iType = pMpd->getMpdType();
  rec.iPeriodResult = pMpd->getMinimumUpdatePeriod(&rec.iPeriod);
  for (int i = 0; i < 2; ++i) {
    MpdSelector sel = i == 0 ? kMpdVideo : kMpdAudio;
    pMpd->getInitUrl(&rec.init[i], sel);
    rec.timescale[i] = pMpd->getTimeScale(sel);
    std::vector<SegmentInfo> list;
    for (int iTake = 0; iTake < kMaxTakes && pMpd->getSegmentList(&list, sel) == 0 && !list.empty(); ++iTake)
      rec.segments[i].insert(rec.segments[i].end(), list.begin(), list.end());
  }
  return rec;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
  const char* pText = reinterpret_cast<const char*>(pData);
  MpdParse mpd;
  mpd.SetBaseUrl(kBase);
  const Records rec = Parse(&mpd, pText, uSize);

  std::string padded(pText, uSize);
  padded += kJunk;
  MpdParse mpdPadded;
  mpdPadded.SetBaseUrl(kBase);
  FUZZ_CHECK(Same(rec, Parse(&mpdPadded, padded.data(), uSize)));

  for (int i = 0; i < 2; ++i) {
    FUZZ_CHECK(UnderBase(rec.init[i]));
    for (const SegmentInfo& seg : rec.segments[i]) FUZZ_CHECK(UnderBase(seg.szMedia));
  }

  if (rec.iResult == 0 && rec.iType == kMpdDynamic) {
    const Records refresh = Parse(&mpd, pText, uSize);
    FUZZ_CHECK(refresh.iResult == 0);
    FUZZ_CHECK(refresh.segments[0].empty() && refresh.segments[1].empty());
  }
  return 0;
}
