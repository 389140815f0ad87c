/*
 * Splits an SDP text into lines and writes the payload type, codec and clock of its video and
 * audio sections into a record that the caller has initialised. A media line selects the entry
 * that the rtpmap lines after it fill, through m_pSection, which points into the caller's record.
 * The hexadecimal header text stays in the object instead, so BuildMediaHeader has to run on the
 * object that did the parsing. A refused line does not stop the reading; it only changes the
 * result code.
 */
#include "rtsp/SdpParse.h"

#include <string.h>

#include <new>

#include "foundation/log/Log.h"

namespace {

const char* const kTag = "RTSPC";
const char* const kWordDelimiters = " \t\r\n";
const char* const kRtpmapPrefix = "rtpmap:";
const char* const kMediaInfoPrefix = "Media_header:MEDIAINFO=";
const uint32_t kFirstDynamicPayloadType = 96;

// A decimal number of digits only that fits 32 bits.
bool ParseDecimal(const std::string& str, uint32_t* puValue) {
  // 4294967295 has ten digits, so longer texts are refused, leading zeros included, and the 64-bit
  // sum cannot overflow.
  if (str.empty() || str.size() > 10) return false;
  uint64_t ullValue = 0;
  for (char c : str) {
    if (c < '0' || c > '9') return false;
    ullValue = ullValue * 10 + static_cast<uint64_t>(c - '0');
  }
  if (ullValue > 0xFFFFFFFFull) return false;
  *puValue = static_cast<uint32_t>(ullValue);
  return true;
}

bool StartsWith(const std::string& str, const char* pszPrefix) {
  return str.compare(0, strlen(pszPrefix), pszPrefix) == 0;
}

SdpMediaInfo::Entry EmptyEntry() {
  SdpMediaInfo::Entry stEntry;
  stEntry.uKind = 1;
  stEntry.uPayloadType = SdpMediaInfo::kNoPayloadType;
  stEntry.nFormat = kCodecNone;
  stEntry.uPresent = 0;
  stEntry.nClock = 0;
  return stEntry;
}

}  // namespace

SdpMediaInfo SdpMediaInfo::MakeEmpty() {
  SdpMediaInfo stInfo;
  stInfo.uSystemFormat = 0;
  stInfo.stVideo = EmptyEntry();
  stInfo.stAudio = EmptyEntry();
  return stInfo;
}

int32_t SdpParse::ParseSdpText(const char* pszSdp, SdpMediaInfo* pInfo) {
  if (!pszSdp || !pInfo) return kResultBadArgument;
  // Copying the text and its tokens may throw; a direct call of Parse passes that exception on.
  try {
    return Parse(std::string(pszSdp), pInfo);
  } catch (const std::bad_alloc&) {
    VQC_LOG(5, kTag, "no memory for the SDP text");
    return kResultNoMemory;
  }
}

int32_t SdpParse::Parse(const std::string& strSdp, SdpMediaInfo* pInfo) {
  if (strSdp.empty() || !pInfo || strSdp.size() > kMaxSdpLength) return kResultBadArgument;
  // The pointer may still refer to the record of an earlier call.
  m_pSection = nullptr;
  bool bRefused = false;
  std::string strLine;
  for (int32_t iPos = GetToken(strSdp, "\r\n", &strLine, 0); iPos >= 0;
       iPos = GetToken(strSdp, "\r\n", &strLine, iPos)) {
    if (!ParseLine(strLine, pInfo)) bRefused = true;
  }
  pInfo->uSystemFormat = kMediaHeaderSystemFormat;
  VQC_LOG(2, kTag, "video nFormat:0x%x nClock:%u, audio nFormat:0x%x nClock:%u", pInfo->stVideo.nFormat,
          pInfo->stVideo.nClock, pInfo->stAudio.nFormat, pInfo->stAudio.nClock);
  return bRefused ? kResultLineRefused : 0;
}

bool SdpParse::ParseLine(const std::string& strLine, SdpMediaInfo* pInfo) {
  if (strLine.size() < 3 || strLine[1] != '=') return false;
  const std::string strValue = strLine.substr(2);
  switch (strLine[0]) {
    case 'm':
      return ParseMediaLine(strValue, pInfo);
    case 'a':
      if (StartsWith(strValue, kRtpmapPrefix)) return ParseRtpmap(strValue.substr(strlen(kRtpmapPrefix)));
      if (StartsWith(strValue, kMediaInfoPrefix)) {
        return ParseMediaInfoAttribute(strValue.substr(strlen(kMediaInfoPrefix)));
      }
      return true;
    default:
      return true;
  }
}

// Walks through the words with one position: for "video 0 RTP/AVP 96" it becomes 6, 8, 16 and 18.
// A missing word gives -1, which the later GetWord calls pass on, so one check at the end is
// enough. Payload types after the first are not read.
bool SdpParse::ParseMediaLine(const std::string& strValue, SdpMediaInfo* pInfo) {
  // Cleared first, so that after an unsupported medium or a refused line no rtpmap line can change
  // the previous section's entry.
  m_pSection = nullptr;
  std::string strMedium;
  int32_t iPos = GetWord(strValue, &strMedium, 0);
  SdpMediaInfo::Entry* pEntry;
  if (strMedium == "video") {
    pEntry = &pInfo->stVideo;
    pEntry->uKind = 1;
  } else if (strMedium == "audio") {
    pEntry = &pInfo->stAudio;
    pEntry->uKind = 0;
  } else {
    return false;
  }
  pEntry->uPresent = 1;
  std::string strPort, strTransport, strPayload;
  iPos = GetWord(strValue, &strPort, iPos);
  iPos = GetWord(strValue, &strTransport, iPos);
  iPos = GetWord(strValue, &strPayload, iPos);
  uint32_t uPayloadType;
  if (iPos < 0 || !ParseDecimal(strPayload, &uPayloadType)) return false;
  pEntry->uPayloadType = uPayloadType;
  // Types from 96 up have no fixed codec; theirs comes from the rtpmap line.
  if (uPayloadType < kFirstDynamicPayloadType) pEntry->nFormat = GetStaticPayloadCodec(uPayloadType);
  m_pSection = pEntry;
  return true;
}

// For "96 H264/90000" the encoding word splits into the name H264 and the clock 90000; a third
// part, such as a channel count, is ignored. A line for another payload type or outside a section
// is accepted without effect.
bool SdpParse::ParseRtpmap(const std::string& strValue) {
  std::string strPayload;
  int32_t iPos = GetWord(strValue, &strPayload, 0);
  uint32_t uPayloadType;
  if (iPos < 0 || !ParseDecimal(strPayload, &uPayloadType)) return false;
  // An rtpmap line speaks for the section it stands in.
  if (!m_pSection || m_pSection->uPayloadType != uPayloadType) return true;
  std::string strEncoding, strName, strClock;
  if (GetWord(strValue, &strEncoding, iPos) < 0) return false;
  int32_t iNext = GetToken(strEncoding, "/\r\n", &strName, 0);
  if (iNext < 0 || GetToken(strEncoding, "/\r\n", &strClock, iNext) < 0) return false;
  uint32_t uClock;
  if (!ParseDecimal(strClock, &uClock)) return false;
  if (uPayloadType >= kFirstDynamicPayloadType) {
    uint16_t uCodec = MediaCodecOfEncodingName(strName.c_str());
    // An encoding name without a codec leaves the format as it was, yet the clock is still stored.
    if (uCodec != kCodecNone) m_pSection->nFormat = uCodec;
  }
  m_pSection->nClock = uClock;
  return true;
}

bool SdpParse::ParseMediaInfoAttribute(const std::string& strValue) {
  std::string strHex;
  if (GetWord(strValue, &strHex, 0) < 0) return false;
  // A later attribute replaces this text; a longer value is cut.
  m_strMediaInfo = strHex.substr(0, kMediaInfoHexLength);
  return true;
}

void SdpParse::BuildMediaHeader(const SdpMediaInfo* pInfo, MEDIA_HEADER_T* pHeader) const {
  if (!pInfo || !pHeader) return;
  WriteMediaHeaderIdentity(pHeader, static_cast<uint16_t>(pInfo->uSystemFormat));
  for (const SdpMediaInfo::Entry* pEntry : {&pInfo->stVideo, &pInfo->stAudio}) {
    if (!pEntry->uPresent) continue;
    if (pEntry->uKind != 0) {
      pHeader->uVideoCodec = pEntry->nFormat;
    } else {
      pHeader->uAudioCodec = pEntry->nFormat;
      pHeader->uAudioChannels = 1;
      pHeader->uAudioSampleRate = pEntry->nClock;
    }
  }
  // Comes last because a full-length text overrides the fields written above.
  ReplaceMediaHeaderFromHex(pHeader, m_strMediaInfo.c_str(), m_strMediaInfo.size());
}

uint16_t SdpParse::GetStaticPayloadCodec(uint32_t uPayloadType) { return MediaCodecOfStaticPayload(uPayloadType); }

// For "a b" successive calls return 2, then 3 (the length), then -1. The length is thus a valid
// position to pass back in, and it ends the caller's loop on the next call. On -1 the token keeps
// its old content.
int32_t SdpParse::GetToken(const std::string& str, const char* pszDelimiters, std::string* pToken, int32_t iStart) {
  if (iStart < 0 || static_cast<size_t>(iStart) >= str.size()) return -1;
  size_t uBegin = str.find_first_not_of(pszDelimiters, static_cast<size_t>(iStart));
  if (uBegin == std::string::npos) return -1;
  size_t uEnd = str.find_first_of(pszDelimiters, uBegin);
  if (uEnd == std::string::npos) {
    pToken->assign(str, uBegin, std::string::npos);
    return static_cast<int32_t>(str.size());
  }
  pToken->assign(str, uBegin, uEnd - uBegin);
  size_t uNext = str.find_first_not_of(pszDelimiters, uEnd);
  return static_cast<int32_t>(uNext == std::string::npos ? str.size() : uNext);
}

int32_t SdpParse::GetWord(const std::string& str, std::string* pWord, int32_t iStart) {
  return GetToken(str, kWordDelimiters, pWord, iStart);
}
