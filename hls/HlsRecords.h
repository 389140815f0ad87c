// The HLS client's records: one variant stream with its segment list, one
// segment, and the media format record handed to the host as data type 9.
// A variant's segment list is shared by the reload and the download thread
// under the variant's own mutex.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "vqc.h"
#include "zrt.h"

// Data type 9 carries MEDIA_FORMAT_T (vqc.h) with one of these values.
constexpr uint16_t kHlsSystemFormatTs = VQC_SYSFMT_TS;
constexpr uint16_t kHlsSystemFormatMp4 = VQC_SYSFMT_MP4;
constexpr uint16_t kHlsCodecH264 = 0x0100;
constexpr uint16_t kHlsCodecH265 = 5;
constexpr uint16_t kHlsCodecAac = 0x2001;

struct SEGMENT_T {
  uint64_t ullRecvBytes = 0;
  uint32_t nSequence = 0;    // the variant's media sequence plus the index in its playlist
  int32_t nDuration = -1;    // milliseconds, -1 when unknown
  uint32_t uDownloaded = 0;
  std::string strUrl;        // absolute
  std::string strMapUrl;     // the initialisation section to deliver first, or empty
};

struct HLS_STREAM_T {
  uint32_t uProgramId = 0;
  uint32_t uVersion = 1;
  uint32_t uMediaSequence = 0;
  int32_t nDuration = -1;  // target duration in seconds, -1 until set
  uint32_t uAllowCache = 1;
  uint64_t ullBandwidth = 0;
  // Guards vSegments and, for the variant being downloaded, the download index.
  ZRT_Mutex mutex;
  std::vector<std::unique_ptr<SEGMENT_T>> vSegments;  // ascending, contiguous nSequence
  std::string strUrl;                                 // absolute
};

// A new variant with the fields of another and no segments.
std::unique_ptr<HLS_STREAM_T> HlsCopy(const HLS_STREAM_T& stFrom);
