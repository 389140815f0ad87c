// The SDP that a push stream announces for the host's media information
// header: a video and an audio section (each written, also without a codec),
// their controls and rtpmap lines, and the header itself as the MEDIAINFO
// attribute that the pull side reads back.
#pragma once

#include <string>

#include "rtsp/MediaHeader.h"
#include "rtsp/sdp/SdpDescription.h"

// The description of the header: sections "video" (trackID=1) and "audio"
// (trackID=2); a codec outside the push table leaves its section's media
// line unread and its rtpmap list empty.
void DescribeMediaHeader(const MEDIA_HEADER_T& stHeader, SdpDescription* pOut);

// The announce text of such a description, every line ended by CRLF.
std::string WriteAnnounceSdp(const SdpDescription& stSdp);

// 80 lower-case hexadecimal digits, high nibble first.
std::string MediaHeaderToHex(const MEDIA_HEADER_T& stHeader);
