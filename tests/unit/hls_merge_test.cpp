// Live reload: merging a reloaded playlist into the variant by sequence
// number, and where the download index points afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "hls/HLSClient.h"
#include "hls/HlsPlaylistMerge.h"
#include "vqc.h"

namespace {


// Merges reloaded live playlists into a stored one and checks three things: the sequence numbers
// left in the list, the download index, and the changed flag. MakeStream builds both sides from
// plain sequence numbers, and Sequences turns the merged list back into numbers for comparison.
// The merge edits the old stream in place and corrects the index through a pointer, where null
// means the variant is not the one being downloaded. The last two tests cover trimming a list by
// sequence number and choosing the first segment to play.
std::unique_ptr<HLS_STREAM_T> MakeStream(const std::vector<uint32_t>& vSequences, const char* pszTag = "s") {
  std::unique_ptr<HLS_STREAM_T> pStream(new HLS_STREAM_T());
  pStream->nDuration = 2;
  for (uint32_t u : vSequences) {
    std::unique_ptr<SEGMENT_T> pSegment(new SEGMENT_T());
    pSegment->nSequence = u;
    pSegment->nDuration = 2000;
    pSegment->strUrl = std::string(pszTag) + std::to_string(u) + ".ts";
    pStream->vSegments.push_back(std::move(pSegment));
  }
  if (!vSequences.empty()) pStream->uMediaSequence = vSequences.front();
  return pStream;
}

std::vector<uint32_t> Sequences(const HLS_STREAM_T& stStream) {
  std::vector<uint32_t> v;
  for (const auto& pSegment : stStream.vSegments) v.push_back(pSegment->nSequence);
  return v;
}

// One merge: the state before, the reload, and the state expected after. nIndex may equal the size
// of vOld, meaning everything known was taken and the next new segment is due.
struct MergeCase {
  const char* pszName;
  std::vector<uint32_t> vOld;
  int32_t nIndex;  // the download index before; -1: not the variant being downloaded
  std::vector<uint32_t> vNew;
  int32_t nResult;
  std::vector<uint32_t> vAfter;
  int32_t nIndexAfter;
  bool bChanged;
  uint32_t uNextSequence;  // the segment the index points at afterwards (0: none checked)
};

TEST(HlsMerge, UpdatePlaylistTable) {
  // In the first row index 3 is one past 12, so 13 is due; the merge drops 10 and appends 13, and
  // the index falls by the one removed segment to 2, which is 13. After a gap the old segments go
  // and the index restarts at 0, on the first segment behind the gap.
  const MergeCase kCases[] = {
      {"window slides by one", {10, 11, 12}, 3, {11, 12, 13}, 0, {11, 12, 13}, 2, true, 13},
      {"window slides by two, index in the middle", {10, 11, 12}, 2, {12, 13, 14}, 0, {12, 13, 14}, 0, true, 12},
      {"index below the removed count", {10, 11, 12}, 1, {13, 14, 15}, 0, {13, 14, 15}, 0, true, 13},
      {"gap restarts at the first new segment", {10, 11, 12}, 3, {14, 15, 16}, 0, {14, 15, 16}, 0, true, 14},
      {"gap with segments not yet reached", {10, 11, 12}, 1, {14, 15, 16}, 0, {14, 15, 16}, 0, true, 14},
      {"gap after a known segment", {10, 11, 12}, 3, {12, 15, 16}, 0, {15, 16}, 0, true, 15},
      {"gap in another variant keeps the index", {10, 11, 12}, -1, {14, 15}, 0, {14, 15}, -1, true, 0},
      {"nothing new", {10, 11, 12}, 3, {10, 11, 12}, 0, {10, 11, 12}, 3, false, 0},
      {"sliding without media sequence adds nothing", {0, 1, 2}, 3, {0, 1, 2}, 0, {0, 1, 2}, 3, false, 0},
      {"window grows", {10, 11}, 1, {10, 11, 12, 13}, 0, {10, 11, 12, 13}, 1, true, 11},
      {"sequence went back", {10, 11, 12}, 3, {5, 6}, 0, {12}, 1, false, 0},
      // A lagging server: 15 is next, the reload starts before 10 and ends at 15.
      {"reload starts before the first known segment",
       {10, 11, 12, 13, 14, 15, 16, 17}, 5,
       {8, 9, 10, 11, 12, 13, 14, 15}, 0,
       {15, 16, 17}, 0, false, 15},
      {"reload starts before the first known and grows", {10, 11, 12}, 1, {8, 9, 10, 11, 12, 13, 14}, 0,
       {11, 12, 13, 14}, 0, true, 11},
      {"empty reload", {10, 11, 12}, 3, {}, VQC_ERR_STATE, {10, 11, 12}, 3, false, 0},
      {"empty old list", {}, 0, {1, 2}, VQC_ERR_STATE, {}, 0, false, 0},
  };
  for (const MergeCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    auto pOld = MakeStream(c.vOld, "old");
    auto pNew = MakeStream(c.vNew, "new");
    // The reload carries -1 here, so the later check can tell that the old value of 2 was kept and
    // not overwritten.
    pNew->nDuration = -1;
    std::atomic<int32_t> nIndex{c.nIndex};
    bool bChanged = false;
    // For a row with index -1 the merge gets null, so the local index must still be -1 afterwards.
    EXPECT_EQ(HlsPlaylistMerge::UpdatePlaylist(pNew.get(), pOld.get(), c.nIndex < 0 ? nullptr : &nIndex, &bChanged),
              c.nResult);
    EXPECT_EQ(Sequences(*pOld), c.vAfter);
    EXPECT_EQ(nIndex.load(), c.nIndexAfter);
    EXPECT_EQ(bChanged, c.bChanged);
    if (c.nResult == 0) {
      EXPECT_EQ(pOld->nDuration, 2) << "a reload without TARGETDURATION keeps the old one";
    }
    // Rows with 0 skip the lookup because their index may be one past the end, as in "nothing new"
    // with index 3 and three segments.
    if (c.uNextSequence != 0) {
      ASSERT_LT(static_cast<size_t>(nIndex.load()), pOld->vSegments.size());
      EXPECT_EQ(pOld->vSegments[nIndex.load()]->nSequence, c.uNextSequence);
    }
  }
}

// The two tags show which side a segment came from: 10 stays the old object even though the reload
// lists it again, while 12 can only come from the reload. A target duration present in the reload
// replaces the old one.
TEST(HlsMerge, KnownSegmentsKeepTheirUrls) {
  auto pOld = MakeStream({10, 11}, "old");
  auto pNew = MakeStream({10, 11, 12}, "new");
  pNew->nDuration = 4;
  std::atomic<int32_t> nIndex{0};
  bool bChanged = false;
  ASSERT_EQ(HlsPlaylistMerge::UpdatePlaylist(pNew.get(), pOld.get(), &nIndex, &bChanged), 0);
  EXPECT_EQ(pOld->vSegments[0]->strUrl, "old10.ts");
  EXPECT_EQ(pOld->vSegments[2]->strUrl, "new12.ts");
  EXPECT_EQ(pOld->nDuration, 4);
}

// Three variants, each losing one segment: only the variant being downloaded
// moves the index, by one.
TEST(HlsMerge, ThreeVariantsMoveTheIndexOnce) {
  std::vector<std::unique_ptr<HLS_STREAM_T>> vOld;
  for (int i = 0; i < 3; ++i) vOld.push_back(MakeStream({10, 11, 12}));
  std::atomic<int32_t> nIndex{3};
  bool bChanged = false;
  for (int i = 0; i < 3; ++i) {
    auto pNew = MakeStream({11, 12, 13});
    // Only the last variant passes the index, so it goes from 3 to 2. If each merge moved it, it
    // would end at 0.
    ASSERT_EQ(HlsPlaylistMerge::UpdatePlaylist(pNew.get(), vOld[i].get(), i == 2 ? &nIndex : nullptr, &bChanged), 0);
  }
  EXPECT_EQ(nIndex.load(), 2);
  for (const auto& pStream : vOld) EXPECT_EQ(Sequences(*pStream), (std::vector<uint32_t>{11, 12, 13}));
}

// The calls share one stream, so the first two must leave it whole: 4 is already the first
// segment, and 9 is not in the list. Passing 6 then removes 4 and 5 and keeps 6 itself.
TEST(HlsMerge, SegmentsDeleteCountsWhatItRemoves) {
  auto pStream = MakeStream({4, 5, 6, 7});
  EXPECT_EQ(HlsPlaylistMerge::SegmentsDelete(pStream.get(), 4), 0);
  EXPECT_EQ(HlsPlaylistMerge::SegmentsDelete(pStream.get(), 9), 0);
  EXPECT_EQ(HlsPlaylistMerge::SegmentsDelete(pStream.get(), 6), 2);
  EXPECT_EQ(Sequences(*pStream), (std::vector<uint32_t>{6, 7}));
}

// A live list of 10 starts at 10 - 4 = 6. With 3 segments the subtraction would give -1, and the
// expected start is 0. A list that is not live starts at 0 whatever its length.
TEST(HlsMerge, LiveStartsFourFromTheEnd) {
  EXPECT_EQ(CHLSClient::ChooseSegment(true, 10), 6);
  EXPECT_EQ(CHLSClient::ChooseSegment(true, 4), 0);
  EXPECT_EQ(CHLSClient::ChooseSegment(true, 3), 0);
  EXPECT_EQ(CHLSClient::ChooseSegment(false, 10), 0);
}

}  // namespace
