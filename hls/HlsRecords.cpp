/*
 * Copies a variant's plain fields and URL one by one, since its vector of unique_ptr segments
 * rules out copying the whole struct.
 */
#include "hls/HlsRecords.h"

std::unique_ptr<HLS_STREAM_T> HlsCopy(const HLS_STREAM_T& stFrom) {
  std::unique_ptr<HLS_STREAM_T> pCopy(new HLS_STREAM_T());
  pCopy->uProgramId = stFrom.uProgramId;
  pCopy->uVersion = stFrom.uVersion;
  pCopy->uMediaSequence = stFrom.uMediaSequence;
  pCopy->nDuration = stFrom.nDuration;
  pCopy->uAllowCache = stFrom.uAllowCache;
  pCopy->ullBandwidth = stFrom.ullBandwidth;
  pCopy->strUrl = stFrom.strUrl;
  return pCopy;
}
