/*
 * Walks an SDP text line by line and sorts its values by level. An 'm' line opens a section;
 * attribute lines belong to the session until the first section opens, and then to the latest one.
 * The raw text of a section is stored once its end is known: at the next media line, an invalid
 * line or the end of the text. Failed allocations travel up as exceptions to Parse, which turns
 * them into a result code.
 */
#include "rtsp/sdp/SdpDescription.h"

#include <string.h>

#include <new>

#include "rtsp/sdp/SdpLine.h"

namespace {

typedef SdpAttributeScan Scan;

const char kControlPrefix[] = "a=control:";

bool ReadRange(const char* pszLine, std::vector<SdpRange>* pRanges) {
  SdpRange stRange;
  if (!Scan::ScanRange(pszLine, &stRange.dStart, &stRange.dEnd)) return false;
  pRanges->push_back(stRange);
  return true;
}

bool ReadMediaInfo(const char* pszLine, SdpDescription* pOut) {
  char szValue[Scan::kMaxMediaInfoLength + 1];
  if (!Scan::ScanMediaInfo(pszLine, szValue)) return false;
  pOut->strMediaInfo = szValue;
  return true;
}

void ReadSessionLine(const char* pszLine, SdpDescription* pOut) {
  char szValue[Scan::kTextSize];
  if (Scan::ScanControl(pszLine, szValue)) {
    pOut->strControl = szValue;
    return;
  }
  // The first reader that accepts the line ends the search, so a line is stored once.
  if (ReadRange(pszLine, &pOut->vRanges) || ReadMediaInfo(pszLine, pOut)) return;
  if (Scan::ScanType(pszLine, szValue)) pOut->strType = szValue;
}

bool ReadRtpmap(const char* pszLine, SdpMediaSection* pSection) {
  Scan::Rtpmap stScan;
  if (!Scan::ScanRtpmap(pszLine, &stScan)) return false;
  pSection->vRtpmaps.push_back(
      {stScan.uPayloadType, stScan.szEncoding, stScan.uClockRate, stScan.bHasClockRate, stScan.uChannels});
  return true;
}

void ReadSectionLine(const char* pszLine, SdpMediaSection* pSection, SdpDescription* pOut) {
  char szValue[Scan::kTextSize];
  if (ReadRtpmap(pszLine, pSection)) return;
  if (Scan::ScanControl(pszLine, szValue)) {
    pSection->strControl = szValue;
    return;
  }
  // Media info goes to the description even from inside a section, so a later section's value
  // replaces an earlier one.
  if (ReadRange(pszLine, &pSection->vRanges) || ReadMediaInfo(pszLine, pOut)) return;
  if (Scan::ScanCryptoKey(pszLine, szValue)) {
    pSection->strCryptoKey = szValue;
    // The full line is kept as well, because the scanned key no longer has the tag and the suite.
    pSection->strCryptoLine = pszLine;
  }
}

void ReadAttributeLine(const char* pszLine, SdpDescription* pOut) {
  char szLine[SdpLine::kMaxCopySize];
  if (!SdpLine::Copy(pszLine, szLine, sizeof(szLine))) {
    ++pOut->uLinesNotRead;
    // Marks the section so that a control line too long to read can be told from a missing one.
    // The test works on the original text, as there is no copy.
    if (!pOut->vSections.empty() && strncmp(pszLine, kControlPrefix, sizeof(kControlPrefix) - 1) == 0) {
      pOut->vSections.back().bControlNotRead = true;
    }
    return;
  }
  if (pOut->vSections.empty()) {
    ReadSessionLine(szLine, pOut);
  } else {
    ReadSectionLine(szLine, &pOut->vSections.back(), pOut);
  }
}

void OpenSection(const char* pszLine, SdpDescription* pOut) {
  // The section is added before its line is read. Even if that fails, the attributes that follow
  // land here and not in the section before.
  pOut->vSections.emplace_back();
  SdpMediaSection& stSection = pOut->vSections.back();
  char szLine[SdpLine::kMaxCopySize];
  if (!SdpLine::Copy(pszLine, szLine, sizeof(szLine))) return;
  Scan::MediaLine stLine;
  stSection.bMediaLineRead = Scan::ScanMediaLine(szLine, &stLine);
  stSection.strMedium = stLine.szMedium;
  // When the scan fails, the medium is the only field of stLine that is set, so nothing below may
  // read the others.
  if (!stSection.bMediaLineRead) return;
  stSection.uPort = static_cast<uint16_t>(stLine.uPort);
  stSection.eProtocol = stLine.eProtocol;
  stSection.uPayloadFormat = static_cast<uint8_t>(stLine.uPayloadFormat);
}

// The text of the last section, from its media line at pszBegin to pszEnd
// (null: the end of the text).
void CloseSection(const char* pszBegin, const char* pszEnd, SdpDescription* pOut) {
  // Null means that no media line has been met, so there is no last section to write to.
  if (!pszBegin) return;
  size_t uLen = pszEnd ? static_cast<size_t>(pszEnd - pszBegin) : strlen(pszBegin);
  pOut->vSections.back().strLines.assign(pszBegin, uLen);
}

void ReadLines(const char* pszText, SdpDescription* pOut) {
  const char* pszSection = nullptr;
  for (const char* p = pszText; p; p = SdpLine::Next(p)) {
    if (!SdpLine::IsValid(p)) {
      pOut->bStoppedAtInvalidLine = true;
      pOut->uInvalidLineOffset = static_cast<uint32_t>(p - pszText);
      CloseSection(pszSection, p, pOut);
      return;
    }
    if (*p == 'm') {
      // Must come before OpenSection: CloseSection writes to the last section, which would by then
      // be the new one.
      CloseSection(pszSection, p, pOut);
      OpenSection(p, pOut);
      pszSection = p;
    } else if (p != pszText) {
      ReadAttributeLine(p, pOut);
    }
  }
  CloseSection(pszSection, nullptr, pOut);
}

}  // namespace

int32_t SdpDescription::Parse(const char* pszText, SdpDescription* pOut) {
  if (!pszText || !*pszText || !pOut) return kResultBadArgument;
  try {
    *pOut = SdpDescription();
    ReadLines(pszText, pOut);
  } catch (const std::bad_alloc&) {
    // The record may hold the values read before memory ran out.
    return kResultNoMemory;
  }
  return 0;
}
