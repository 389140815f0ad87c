// The protocol records: the one place that binds each module to the core.
// Adding a module is one record here and its folder.
#include "core/ProtocolTable.h"
#include "dash/DashStream.h"
#include "foundation/log/ReportCodes.h"
#include "hls/HTTPLiveStream.h"
#include "http/HTTPStream.h"
#include "mmsh/MmshStream.h"
#include "onvif/ONVIFStream.h"
#include "rtmp/RTMPStream.h"
#include "rtsp/RTSPStream.h"
#include "vqc.h"

namespace {

typedef ProtocolRecord R;

// In the order URLs are tried: RTSP and MMSH by scheme; over http(s), ONVIF,
// HLS and DASH by a marker in the URL before plain HTTP; RTMP by its prefix.
const ProtocolRecord kRecords[] = {
    {VQC_PROTOCOL_RTSP, "rtsp", R::kSchemeIsPrefix, "rtsp", nullptr, nullptr, false, &CreateRtspStreamModule,
     "RTSPStream", R::kConnRtsp, R::kCloseStream, R::kCloseAfterDelay, kReportPrefixRtsp},
    {VQC_PROTOCOL_MMSH, "", R::kSchemeIsPrefix, "mmsh", nullptr, nullptr, true, &CreateMmshStreamModule, "MmshStream",
     R::kConnNone, R::kTellHost, R::kTellHost, 0},
    {VQC_PROTOCOL_ONVIF, "onvif", R::kSchemeIsPrefix, "http", "https", "onvif", false, &CreateOnvifStreamModule,
     "ONVIFStream",
     R::kConnNone, R::kTellHost, R::kTellHost, 0},
    {VQC_PROTOCOL_HLS, "hls", R::kSchemeIsPrefix, "http", "https", ".m3u8", false, &CreateHlsStreamModule, "HLSStream",
     R::kConnHls, R::kTellHost, R::kTellHost, kReportPrefixHls},
    {VQC_PROTOCOL_DASH, "dash", R::kSchemeIsPrefix, "http", "https", ".mpd", false, &CreateDashStreamModule,
     "DashStream",
     R::kConnNone, R::kTellHost, R::kTellHost, 0},
    {VQC_PROTOCOL_HTTP, "http", R::kSchemeIsPrefix, "http", "https", nullptr, false, &CreateHttpStreamModule,
     "HTTPStream", R::kConnHttp, R::kCloseStream, R::kCloseStream, kReportPrefixHttp},
    {VQC_PROTOCOL_RTMP, "rtmp", R::kSchemeStartsWith, "rtmp", nullptr, nullptr, false, &CreateRtmpStreamModule,
     "RTMPStream",
     R::kConnRtmp, R::kCloseStream, R::kTellHost, kReportPrefixRtmp},
};

}  // namespace

const ProtocolRecord* BoundProtocolRecords(size_t* pCount) {
  if (pCount) *pCount = sizeof(kRecords) / sizeof(kRecords[0]);
  return kRecords;
}
