// Merging a reloaded live playlist into the variant it was reloaded for.
// Runs on the reload thread and takes the old variant's mutex, which the
// download thread takes to read the next segment and the download index.
#pragma once

#include <stdint.h>

#include <atomic>

#include "hls/HlsRecords.h"

class HlsPlaylistMerge {
 public:
  // Moves the segments of pNew that follow pOld's last one into pOld, takes
  // pNew's media sequence, target duration (unless -1) and allow-cache flag,
  // and removes pOld's segments that left the playlist. pCurSegId is the
  // download index when pOld is the variant being downloaded, else null; it
  // keeps pointing at the same next segment. When pNew starts beyond pOld's
  // last + 1 (segments were missed), pOld restarts with pNew's segments and
  // the index points at the first of them. When pNew lists segments before
  // pOld's first, pOld keeps its last segment and those from the index on.
  // *pChanged is set when segments were appended. 0, or VQC_ERR_STATE (pNew
  // empty, pOld empty, a segment without URL).
  static int32_t UpdatePlaylist(HLS_STREAM_T* pNew, HLS_STREAM_T* pOld, std::atomic<int32_t>* pCurSegId,
                                bool* pChanged);

  // Removes the segments before the first one numbered uSequence: how many
  // were removed (0 when none has that number).
  static int32_t SegmentsDelete(HLS_STREAM_T* pStream, uint32_t uSequence);
};
