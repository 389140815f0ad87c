/*
 * Gathers received bytes in one fixed buffer and works through the complete frames at its front.
 * Input cuts the data to the free room, Parse appends a piece and calls HandleFrame until a frame
 * is incomplete or a result stops it, and the unread tail then moves to the front. The mask of
 * expected types carries the state from frame to frame: header flags and stream changes rewrite
 * it, and a frame outside it is skipped.
 */
#include "mmsh/MmshData.h"

#include <string.h>

#include "foundation/log/Log.h"

namespace {

const char kTag[] = "MMSH";
const uint8_t kFrameMark = '$';

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadLe32(const uint8_t* p) {
  // Each byte is widened before its shift, because a promoted int shifted by 24 could reach the
  // sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

MmshData::MmshData(PayloadSink pfnSink, void* pUser) : m_pfnSink(pfnSink), m_pSinkUser(pUser) {}

uint32_t MmshData::GetPacketType(uint8_t byPacketId) {
  switch (byPacketId) {
    case 'H':
      return kTypeH;
    case 'T':
      return kTypeT;
    case 'D':
      return kTypeD;
    case 'M':
      return kTypeM;
    case 'E':
      return kTypeE;
    case 'P':
      return kTypeP;
    case 'C':
      return kTypeC;
    default:
      // Zero shares no bit with any mask, so an unknown letter is skipped even under kTypeAll.
      return 0;
  }
}

MmshData::Result MmshData::Input(const uint8_t* pData, uint32_t uLen) {
  if (!pData || uLen == 0) return Result::kNoRoom;
  while (uLen > 0) {
    // After a kOk at most 32767 bytes stay buffered, so a piece is never empty there. With 30000
    // buffered, 5000 new bytes go in as 2768 and then 2232.
    const uint32_t uPiece = uLen < kBufferSize - m_uFill ? uLen : kBufferSize - m_uFill;
    Result eResult = Parse(pData, uPiece);
    if (eResult != Result::kOk) return eResult;
    pData += uPiece;
    uLen -= uPiece;
  }
  return Result::kOk;
}

MmshData::Result MmshData::Parse(const uint8_t* pData, uint32_t uLen) {
  if (!pData || uLen == 0 || uLen > kBufferSize - m_uFill) return Result::kNoRoom;
  VQC_LOG(2, kTag, "Parse m_iDataLen = %u, nLen = %u", m_uFill, uLen);
  memcpy(m_aBuffer + m_uFill, pData, uLen);
  m_uFill += uLen;
  uint32_t uPos = 0;
  Result eResult = Result::kOk;
  while (m_uFill - uPos >= kFrameHeadLen && HandleFrame(&uPos, &eResult) == Step::kNext) {
  }
  m_uFill -= uPos;
  if (uPos > 0 && m_uFill > 0) memmove(m_aBuffer, m_aBuffer + uPos, m_uFill);
  return eResult;
}

MmshData::Step MmshData::HandleFrame(uint32_t* puPos, Result* pResult) {
  uint8_t* p = m_aBuffer + *puPos;
  const uint32_t uLeft = m_uFill - *puPos;
  Frame stFrame = {};
  stFrame.byFrameFlag = p[0];
  stFrame.byPacketId = p[1];
  stFrame.sLength = ReadLe16(p + 2);
  if (stFrame.sLength > kMaxFrameLen) {
    // It could never be completed in the buffer.
    VQC_LOG(5, kTag, "struFrame.sLength err,struFrame.sLength=%u", stFrame.sLength);
    *pResult = Result::kBadFrame;
    return Step::kStop;
  }
  const uint32_t uFrameLen = kFrameHeadLen + stFrame.sLength;
  // Nothing is consumed and the result stays kOk, so the frame is read again from its head when
  // more bytes come.
  if (uLeft < uFrameLen) return Step::kStop;
  if ((stFrame.byFrameFlag & 0x7F) != kFrameMark) {
    VQC_LOG(5, kTag, "CheckFrameHead byFrameFlag err,flag=%x", stFrame.byFrameFlag);
    VQC_LOG(5, kTag, "byFrameFlag err");
    *pResult = Result::kBadFrame;
    return Step::kStop;
  }
  const uint32_t uType = GetPacketType(stFrame.byPacketId);
  // Once a header is complete the mask is 4 | 16 = 20, so a further '$H' (1) is passed over
  // without an error.
  if ((uType & m_uExpectedTypes) == 0) {
    VQC_LOG(5, kTag, "CheckFrameHead byPacketId err,nTypes=%x,expect=%#x", uType, m_uExpectedTypes);
    VQC_LOG(5, kTag, "MMSH_E_DATATYPE err");
    *puPos += uFrameLen;
    return Step::kNext;
  }
  if (uType == kTypeE) {
    if (stFrame.sLength >= 4) VQC_LOG(2, kTag, "End iReason = %#x", ReadLe32(p + kFrameHeadLen));
    VQC_LOG(2, kTag, "Recieve a $E packet");
    *puPos += uFrameLen;
    *pResult = Result::kEnd;
    return Step::kStop;
  }
  if (uType == kTypeC) {
    // A new stream begins with its own header.
    VQC_LOG(2, kTag, "Recieve a $C packet");
    // m_bHeaderDelivered stays as it is: a second header still steers the mask but does not reach
    // the sink.
    m_uExpectedTypes = kTypeH;
    *puPos += uFrameLen;
    return Step::kNext;
  }
  // The minimum covers the 8-byte data header, so the payload length below cannot wrap. A length
  // of 16 gives a 20-byte frame with 8 payload bytes from offset 12.
  if (stFrame.sLength < kMinDataFrameLen) {
    VQC_LOG(5, kTag, "struFrame.sLength err,struFrame.sLength=%u", stFrame.sLength);
    *puPos += uFrameLen;
    return Step::kNext;
  }
  stFrame.iLocationId = ReadLe32(p + 4);
  stFrame.byIncarnation = p[8];
  stFrame.byAFFlag = p[9];
  stFrame.sSize = ReadLe16(p + 10);
  // This must run before the delivery test below, which reads the mask it sets.
  if (uType == kTypeH && HandleHeaderFlags(stFrame, pResult) == Step::kStop) return Step::kStop;
  DoDebug(stFrame);
  *puPos += uFrameLen;
  VQC_LOG(2, kTag, "iLeftLen = %u", m_uFill - *puPos);
  // Header parts with flags 4, 0 and 8 all go to the sink; only the third changes the mask to data
  // and so marks the header delivered. Other expected types are consumed silently.
  const bool bDeliver = uType == kTypeD || (uType == kTypeH && !m_bHeaderDelivered);
  if (!bDeliver) return Step::kNext;
  // The header counts as delivered once its last part is.
  if (uType == kTypeH && m_uExpectedTypes != kTypeH) m_bHeaderDelivered = true;
  // The payload lies inside m_aBuffer and later parsing overwrites it, so a sink must copy what it
  // wants to keep.
  if (m_pfnSink(m_pSinkUser, p + kFrameHeadLen + kDataHeadLen, stFrame.sLength - kDataHeadLen)) return Step::kNext;
  *pResult = Result::kStopped;
  return Step::kStop;
}

MmshData::Step MmshData::HandleHeaderFlags(const Frame& stFrame, Result* pResult) {
  switch (stFrame.byAFFlag) {
    // Both values contain the 8 bit, which ends the header; without it another header part is
    // awaited.
    case 8:
    case 12:
      m_uExpectedTypes = kTypeD | kTypeE;
      return Step::kNext;
    case 0:
    case 4:
      m_uExpectedTypes = kTypeH;
      return Step::kNext;
    default:
      VQC_LOG(5, kTag, "$H byAFFlag err,byAFFlag=%#x", stFrame.byAFFlag);
      *pResult = Result::kBadHeaderFlags;
      return Step::kStop;
  }
}

void MmshData::DoDebug(const Frame& stFrame) const {
  VQC_LOG(2, kTag,
          "byFrameFlag=%#x,byPacketId=%c,sLength=%u,iLocationId=%u,byIncarnation=%u,byAFFlag=%#x,sSize=%u",
          stFrame.byFrameFlag, stFrame.byPacketId, stFrame.sLength, stFrame.iLocationId, stFrame.byIncarnation,
          stFrame.byAFFlag, stFrame.sSize);
}
