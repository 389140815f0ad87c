#include "http/MultipartFramer.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "foundation/log/Log.h"

namespace {

const char kTag[] = "HTTPC";

// The search stops one byte before pEnd so that p[1] can be read; a CR as the very last byte is
// therefore not a match yet. A lone CR is stepped over.
const uint8_t* FindCrlf(const uint8_t* p, const uint8_t* pEnd) {
  while (p + 1 < pEnd) {
    p = static_cast<const uint8_t*>(memchr(p, '\r', static_cast<size_t>(pEnd - p - 1)));
    if (!p) return nullptr;
    if (p[1] == '\n') return p;
    ++p;
  }
  return nullptr;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

bool IsLineAt(const uint8_t* pData, uint32_t uPos, uint32_t uLen, const char* pszLine, uint32_t uLineLen) {
  return uLineLen != 0 && uPos + uLineLen <= uLen && memcmp(pData + uPos, pszLine, uLineLen) == 0;
}

}  // namespace

MultipartFramer::~MultipartFramer() { delete[] m_pStash; }

bool MultipartFramer::SetBoundary(const char* pBoundary, uint32_t uLen) {
  m_szLine[0] = '\0';
  m_uLineLen = 0;
  m_szBareLine[0] = '\0';
  m_uBareLen = 0;
  if (uLen > kMaxBoundaryLen) {
    VQC_LOG(5, kTag, "VqcId[%03d]boundary of %u characters refused, at most %u", m_iId, uLen, kMaxBoundaryLen);
    return false;
  }
  if (uLen == 0) return true;
  snprintf(m_szLine, sizeof(m_szLine), "--%.*s\r\n", static_cast<int>(uLen), pBoundary);
  m_uLineLen = uLen + 4;
  if (uLen > 2 && memcmp(pBoundary, "--", 2) == 0) {
    snprintf(m_szBareLine, sizeof(m_szBareLine), "%.*s\r\n", static_cast<int>(uLen), pBoundary);
    m_uBareLen = uLen + 2;
  }
  return true;
}

uint32_t MultipartFramer::FindBoundary(const uint8_t* pData, uint32_t uFrom, uint32_t uLen,
                                       uint32_t* puLineLen) const {
  // The bare line is the tail of the full one: at one position the full line is tried first.
  const uint32_t uShortest = m_uBareLen != 0 ? m_uBareLen : m_uLineLen;
  for (uint32_t uPos = uFrom; uPos + uShortest <= uLen; ++uPos) {
    const void* p = memchr(pData + uPos, '-', uLen - uPos - uShortest + 1);
    if (!p) break;
    uPos = static_cast<uint32_t>(static_cast<const uint8_t*>(p) - pData);
    if (IsLineAt(pData, uPos, uLen, m_szLine, m_uLineLen)) {
      *puLineLen = m_uLineLen;
      return uPos;
    }
    if (IsLineAt(pData, uPos, uLen, m_szBareLine, m_uBareLen)) {
      *puLineLen = m_uBareLen;
      return uPos;
    }
  }
  return uLen;
}

MultipartFramer::HeaderResult MultipartFramer::ReadHeader(const uint8_t* pData, uint32_t uLen, uint32_t uHeader,
                                                          Header* pOut) const {
  // Only the first kMaxHeaderLen bytes after the boundary line are looked at.
  const uint64_t ullLimit = static_cast<uint64_t>(uHeader) + kMaxHeaderLen;
  // Missing line ends mean "wait" only while fewer than kMaxHeaderLen bytes follow the boundary
  // line; after that the header is bad, which bounds how much is ever kept for one.
  const HeaderResult eMissing = uLen < ullLimit ? HeaderResult::kIncomplete : HeaderResult::kBad;
  const uint8_t* pBegin = pData + uHeader;
  const uint8_t* pEnd = pData + (uLen < ullLimit ? uLen : ullLimit);
  const uint8_t* pLine1 = FindCrlf(pBegin, pEnd);
  const uint8_t* pLine2 = pLine1 ? FindCrlf(pLine1 + 2, pEnd) : nullptr;
  if (!pLine2 || pLine2 + 4 > pEnd) return eMissing;
  if (pLine2[2] != '\r' || pLine2[3] != '\n') return HeaderResult::kBad;
  // Line 1: a name, one blank, a value.
  const uint8_t* pBlank = static_cast<const uint8_t*>(memchr(pBegin, ' ', static_cast<size_t>(pLine1 - pBegin)));
  if (!pBlank || pBlank == pBegin || pBlank + 1 == pLine1) return HeaderResult::kBad;
  // Line 2: a name, one blank, the size in decimal digits.
  const uint8_t* pSize = pLine2;
  while (pSize > pLine1 + 2 && IsDigit(pSize[-1])) --pSize;
  // Needs 1 to 7 digits, a blank before them and a name of at least one character. Seven digits
  // cannot overflow uSize, so the limit check below sees the true value.
  if (pSize == pLine2 || pSize - 1 <= pLine1 + 2 || pSize[-1] != ' ' || pLine2 - pSize > 7) return HeaderResult::kBad;
  uint32_t uSize = 0;
  for (const uint8_t* p = pSize; p < pLine2; ++p) uSize = uSize * 10 + static_cast<uint32_t>(*p - '0');
  if (uSize >= kMaxPartSize) return HeaderResult::kBad;
  pOut->uDataStart = static_cast<uint32_t>(pLine2 + 4 - pData);
  pOut->uSize = uSize;
  return HeaderResult::kOk;
}

void MultipartFramer::Refuse(const char* pszWhy, uint32_t uSize) {
  ++m_uRefused;
  VQC_LOG(5, kTag, "VqcId[%03d]%s (part size %u): looking for the next boundary %.*s", m_iId, pszWhy, uSize,
          static_cast<int>(m_uLineLen > 2 ? m_uLineLen - 2 : 0), m_szLine);
}

// Only grows. The new block is filled before the old one is freed, so after a failure the stash
// and pointers into it are still valid.
bool MultipartFramer::Reserve(uint32_t uCapacity) {
  if (uCapacity <= m_uStashCap) return true;
  uint8_t* pNew = new (std::nothrow) uint8_t[uCapacity];
  if (!pNew) {
    VQC_LOG(5, kTag, "VqcId[%03d]new MsgBuffer error, %u bytes", m_iId, uCapacity);
    return false;
  }
  VQC_LOG(2, kTag, "VqcId[%03d]change m_pszJpeg %p -> %p %u -> %u", m_iId, static_cast<void*>(m_pStash),
          static_cast<void*>(pNew), m_uStashCap, uCapacity);
  if (m_uStashLen > 0) memcpy(pNew, m_pStash, m_uStashLen);
  delete[] m_pStash;
  m_pStash = pNew;
  m_uStashCap = uCapacity;
  return true;
}

bool MultipartFramer::Stash(const uint8_t* pData, uint32_t uLen) {
  if (!Reserve(m_uStashLen + uLen)) return false;
  memcpy(m_pStash + m_uStashLen, pData, uLen);
  m_uStashLen += uLen;
  return true;
}

void MultipartFramer::DropStashFront(uint32_t uLen) {
  memmove(m_pStash, m_pStash + uLen, m_uStashLen - uLen);
  m_uStashLen -= uLen;
}

uint32_t MultipartFramer::Scan(uint8_t* pData, uint32_t uLen, uint32_t uKeepRoom, PartFunc pfnPart, void* pUser) {
  if (m_uLineLen == 0) return uLen;
  uint32_t uPos = 0;
  for (;;) {
    uint32_t uLineLen = 0;
    const uint32_t uBoundary = FindBoundary(pData, uPos, uLen, &uLineLen);
    // Without a boundary line, keep what may be the start of one.
    const uint32_t uDropTo = uBoundary < uLen ? uBoundary : uLen - Min(uLen - uPos, m_uLineLen - 1);
    if (uDropTo > uPos) VQC_LOG(2, kTag, "VqcId[%03d]abandon useless data %u", m_iId, uDropTo - uPos);
    if (uBoundary == uLen) return uDropTo;
    Header stHeader;
    HeaderResult eHeader = ReadHeader(pData, uLen, uBoundary + uLineLen, &stHeader);
    if (eHeader == HeaderResult::kIncomplete) return uBoundary;
    if (eHeader == HeaderResult::kBad) {
      Refuse("part header refused", 0);
      uPos = uBoundary + uLineLen;
      continue;
    }
    const uint64_t ullEnd = static_cast<uint64_t>(stHeader.uDataStart) + stHeader.uSize + 2;
    if (ullEnd <= uLen) {
      const uint32_t uEnd = static_cast<uint32_t>(ullEnd);
      if (pData[uEnd - 2] == '\r' && pData[uEnd - 1] == '\n') {
        pfnPart(pUser, pData + stHeader.uDataStart, stHeader.uSize);
        uPos = uEnd;
      } else {
        Refuse("part size mismatch", stHeader.uSize);
        uPos = stHeader.uDataStart;
      }
      continue;
    }
    if (uKeepRoom > 0 && ullEnd - uBoundary <= uKeepRoom) return uBoundary;
    // The part is assembled here; pData may be the stash itself.
    const bool bInStash = pData == m_pStash;
    if (!Reserve(2 * (stHeader.uSize + 2))) {
      Refuse("part not assembled", stHeader.uSize);
      uPos = stHeader.uDataStart;
      continue;
    }
    if (bInStash) pData = m_pStash;
    memmove(m_pStash, pData + stHeader.uDataStart, uLen - stHeader.uDataStart);
    m_uStashLen = uLen - stHeader.uDataStart;
    m_uNeed = stHeader.uSize + 2;
    m_eState = State::kData;
    return uLen;
  }
}

// Takes no more than the part still lacks, so bytes behind its CRLF stay with Feed. m_uNeed
// exceeds m_uStashLen on entry, so each call makes progress.
uint32_t MultipartFramer::FillData(const uint8_t* pData, uint32_t uLen, PartFunc pfnPart, void* pUser) {
  const uint32_t uTake = Min(uLen, m_uNeed - m_uStashLen);
  memcpy(m_pStash + m_uStashLen, pData, uTake);
  m_uStashLen += uTake;
  if (m_uStashLen < m_uNeed) return uTake;
  // Set before the rescan, which may itself enter kData for a part found in the stash.
  m_eState = State::kSeek;
  const uint32_t uSize = m_uNeed - 2;
  if (m_pStash[uSize] == '\r' && m_pStash[uSize + 1] == '\n') {
    pfnPart(pUser, m_pStash, uSize);
    m_uStashLen = 0;
  } else {
    // The stash holds the bytes from the part's data on: they are searched
    // again now, not only when more bytes come (the body may end here).
    Refuse("part size mismatch", uSize);
    RescanStash(pfnPart, pUser);
  }
  return uTake;
}

void MultipartFramer::RescanStash(PartFunc pfnPart, void* pUser) {
  const uint32_t uUsed = Scan(m_pStash, m_uStashLen, 0, pfnPart, pUser);
  // If Scan entered kData, the stash already holds just the new part's bytes and nothing may be
  // cut from its front.
  if (m_eState == State::kSeek) DropStashFront(uUsed);
}

uint32_t MultipartFramer::ScanStash(const uint8_t* pData, uint32_t uLen, PartFunc pfnPart, void* pUser) {
  // Copies only enough to complete a split boundary line and its header; Feed loops for the rest,
  // which can then go by the in-place path once the stash is empty.
  const uint32_t uTake = Min(uLen, m_uLineLen + kMaxHeaderLen);
  if (!Stash(pData, uTake)) {
    m_uStashLen = 0;
    return uTake;
  }
  RescanStash(pfnPart, pUser);
  return uTake;
}

uint32_t MultipartFramer::Feed(uint8_t* pData, uint32_t uLen, uint32_t uKeepRoom, PartFunc pfnPart, void* pUser) {
  uint32_t uUsed = 0;
  while (uUsed < uLen) {
    if (m_eState == State::kData) {
      uUsed += FillData(pData + uUsed, uLen - uUsed, pfnPart, pUser);
    } else if (m_uStashLen > 0) {
      uUsed += ScanStash(pData + uUsed, uLen - uUsed, pfnPart, pUser);
    } else {
      const uint32_t uScanned = Scan(pData + uUsed, uLen - uUsed, uKeepRoom, pfnPart, pUser);
      uUsed += uScanned;
      if (m_eState == State::kData || uUsed == uLen) break;
      // The caller keeps the tail itself, so it must not be stashed too, or the bytes would be
      // seen twice.
      if (uKeepRoom > 0) return uUsed;
      if (!Stash(pData + uUsed, uLen - uUsed)) m_uStashLen = 0;
      return uLen;
    }
  }
  return uLen;
}
