/*
 * Looks records up by protocol number or by URL. Both searches are linear and return the first
 * match, so table order decides between records that fit the same URL. Scheme names are compared
 * case-sensitively.
 */
#include "core/ProtocolTable.h"

#include <string.h>

namespace {

bool SchemeMatches(const char* pszUrl, size_t uSchemeLen, ProtocolRecord::SchemeMatch eMatch,
                   const char* pszName) {
  if (!pszName) return false;
  switch (eMatch) {
    case ProtocolRecord::kSchemeIsPrefix:
      // Compares only the URL scheme's own length: for the name "rtsp", the schemes "rtsp" and
      // "rt" match, but "rtsps" does not.
      return strncmp(pszUrl, pszName, uSchemeLen) == 0;
    case ProtocolRecord::kSchemeStartsWith: {
      size_t uNameLen = strlen(pszName);
      // The length test keeps the comparison inside the scheme. For the name "http", "https"
      // matches (5 >= 4) and "htt" does not.
      return uSchemeLen >= uNameLen && strncmp(pszUrl, pszName, uNameLen) == 0;
    }
    default:
      return false;
  }
}

bool RecordMatches(const ProtocolRecord& record, const char* pszUrl, size_t uSchemeLen) {
  if (!SchemeMatches(pszUrl, uSchemeLen, record.eSchemeMatch, record.pszScheme) &&
      !SchemeMatches(pszUrl, uSchemeLen, record.eSchemeMatch, record.pszSchemeAlt)) {
    return false;
  }
  return !record.pszUrlMarker || strstr(pszUrl, record.pszUrlMarker);
}

}  // namespace

const ProtocolRecord* ProtocolTable::Records(size_t* pCount) { return BoundProtocolRecords(pCount); }

const ProtocolRecord* ProtocolTable::Find(int32_t iProtocol) {
  size_t uCount = 0;
  const ProtocolRecord* pRecords = Records(&uCount);
  for (size_t i = 0; i < uCount; ++i) {
    if (pRecords[i].iProtocol == iProtocol) return &pRecords[i];
  }
  return nullptr;
}

int32_t ProtocolTable::DetectFromUrl(const char* pszUrl) {
  const char* pszSep = pszUrl ? strstr(pszUrl, "://") : nullptr;
  // An empty scheme has to stop here, since comparing 0 characters would match under
  // kSchemeIsPrefix.
  if (!pszSep || pszSep == pszUrl) return kProtocolUnknown;
  size_t uSchemeLen = static_cast<size_t>(pszSep - pszUrl);
  size_t uCount = 0;
  const ProtocolRecord* pRecords = Records(&uCount);
  for (size_t i = 0; i < uCount; ++i) {
    if (RecordMatches(pRecords[i], pszUrl, uSchemeLen)) return pRecords[i].iProtocol;
  }
  return kProtocolUnknown;
}
