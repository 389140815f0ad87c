/*
 * Serialises one message into the output buffer as a 12- or 16-byte header followed by the payload
 * in pieces. It keeps no state between calls, and a failed write cuts the buffer back to its
 * starting length, so a caller finds either the whole message or nothing of it.
 */
#include "rtmp/RtmpChunkWriter.h"

#include "foundation/log/Log.h"
#include "rtmp/DataBuffer.h"
#include "rtmp/amf/BigEndian.h"
#include "vqc.h"

namespace {

const char kTag[] = "RTMP";
const uint32_t kTimeExtended = 0xFFFFFF;

}  // namespace

int32_t RtmpChunkWriter::MsgToChunk(const uint8_t* pPayload, const RtmpChunkHeader& stHeader, uint32_t uChunkSize,
                                    DataBuffer* pOut) {
  if (!pPayload || !pOut || stHeader.nPayloadLen < 0 || uChunkSize == 0 || stHeader.nCsId < 2 ||
      stHeader.nCsId > 63) {
    VQC_LOG(5, kTag, "MsgToChunk Para Err!");
    return VQC_ERR_PARAM;
  }
  const int32_t nStart = pOut->GetLen();
  uint8_t aHeader[16];
  aHeader[0] = static_cast<uint8_t>(stHeader.nCsId);
  const bool bExtended = stHeader.nTimeStamp >= kTimeExtended;
  WriteBE24(aHeader + 1, 3, bExtended ? kTimeExtended : stHeader.nTimeStamp);
  WriteBE24(aHeader + 4, 3, static_cast<uint32_t>(stHeader.nPayloadLen));
  aHeader[7] = stHeader.nMsgTypeId;
  // The message stream id goes out low byte first, unlike the big-endian fields before it: id 1
  // becomes 01 00 00 00.
  for (int32_t i = 0; i < 4; ++i) aHeader[8 + i] = static_cast<uint8_t>(stHeader.nMsId >> (8 * i));
  if (bExtended) WriteBE32(aHeader + 12, 4, stHeader.nTimeStamp);
  bool bOk = pOut->Write(aHeader, bExtended ? 16 : 12) == 0;
  // For chunk stream id 3 this is 0xC3. A 300-byte payload at chunk size 128 goes out as 128, 128
  // and 44 bytes with two such bytes between them.
  const uint8_t uContinuation = static_cast<uint8_t>(0xC0 | stHeader.nCsId);
  for (int32_t nDone = 0; bOk && nDone < stHeader.nPayloadLen;) {
    if (nDone > 0) bOk = pOut->Write(&uContinuation, 1) == 0;
    const int32_t nLeft = stHeader.nPayloadLen - nDone;
    const int32_t nPiece = static_cast<uint32_t>(nLeft) < uChunkSize ? nLeft : static_cast<int32_t>(uChunkSize);
    bOk = bOk && pOut->Write(pPayload + nDone, nPiece) == 0;
    nDone += nPiece;
  }
  if (bOk) return 0;
  VQC_LOG(5, kTag, "Input ChunkHeader Err!");
  pOut->Truncate(nStart);
  return VQC_ERR_CREATE;
}
