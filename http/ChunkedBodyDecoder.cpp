/*
 * Walks a chunked body as a state machine: a size line, the chunk's data, its closing CRLF, then
 * the next size line, until a size of zero. Decode takes as many steps as the bytes allow; the
 * state and the bytes left in the chunk survive between calls, so a body may arrive split
 * anywhere. Reset must come before another body is decoded.
 */
#include "http/ChunkedBodyDecoder.h"

namespace {

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void ChunkedBodyDecoder::Reset() {
  m_eState = kStateSizeLine;
  m_ullChunkLeft = 0;
}

int32_t ChunkedBodyDecoder::ReadSizeLine(const uint8_t* pData, uint32_t uLen) {
  uint32_t uLineLen = 0;
  while (uLineLen + 1 < uLen && !(pData[uLineLen] == '\r' && pData[uLineLen + 1] == '\n')) {
    if (uLineLen == kMaxSizeLineLen) return -1;
    ++uLineLen;
  }
  if (uLineLen + 1 >= uLen) return uLineLen > kMaxSizeLineLen ? -1 : 0;
  if (uLineLen == 0 || uLineLen > kMaxSizeLineLen || HexValue(pData[0]) < 0) return -1;
  // At most 8 hex digits get this far, so the size stays below 2^32 and cannot overflow. "1a;x"
  // gives 1 * 16 + 10 = 26.
  uint64_t ullSize = 0;
  uint32_t i = 0;
  for (; i < uLineLen && HexValue(pData[i]) >= 0; ++i)
    ullSize = ullSize * 16 + static_cast<uint64_t>(HexValue(pData[i]));
  while (i < uLineLen && (pData[i] == ' ' || pData[i] == '\t')) ++i;
  if (i < uLineLen && pData[i] != ';') return -1;
  m_ullChunkLeft = ullSize;
  m_eState = ullSize == 0 ? kStateDone : kStateData;
  return static_cast<int32_t>(uLineLen + 2);
}

ChunkedBodyDecoder::Result ChunkedBodyDecoder::Decode(uint8_t* pData, uint32_t uLen, uint32_t* puConsumed,
                                                      DataFunc pfnData, void* pUser) {
  uint32_t uPos = 0;
  Result eResult = Result::kNeedMore;
  for (;;) {
    if (m_eState == kStateDone) {
      eResult = Result::kFinished;
      break;
    }
    if (m_eState == kStateBroken) {
      eResult = Result::kMalformed;
      break;
    }
    // Tested after the two final states, so a zero size line that used up the input still reports
    // kFinished.
    if (uPos >= uLen) break;
    const uint32_t uAvail = uLen - uPos;
    if (m_eState == kStateSizeLine) {
      int32_t iUsed = ReadSizeLine(pData + uPos, uAvail);
      if (iUsed < 0) {
        m_eState = kStateBroken;
        continue;
      }
      // The unfinished line stays unconsumed and is scanned again from its start on the next call.
      if (iUsed == 0) break;
      uPos += static_cast<uint32_t>(iUsed);
    } else if (m_eState == kStateData) {
      uint32_t uTake = m_ullChunkLeft < uAvail ? static_cast<uint32_t>(m_ullChunkLeft) : uAvail;
      if (pfnData) pfnData(pUser, pData + uPos, uTake);
      uPos += uTake;
      m_ullChunkLeft -= uTake;
      if (m_ullChunkLeft == 0) m_eState = kStateDataEnd;
    } else {
      if (uAvail < 2) break;
      if (pData[uPos] != '\r' || pData[uPos + 1] != '\n') {
        m_eState = kStateBroken;
        continue;
      }
      uPos += 2;
      m_eState = kStateSizeLine;
    }
  }
  if (puConsumed) *puConsumed = uPos;
  return eResult;
}
