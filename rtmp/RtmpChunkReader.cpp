/*
 * Cuts received bytes into chunks and joins their payloads into whole messages for a sink. Feed
 * buffers the bytes and runs ParseChunk until the data ends, a chunk is incomplete or something
 * fails. For each chunk, ReadHead decodes the header without changing the table, TakeHead stores
 * it in the entry of its message kind, and Complete delivers a finished message and empties the
 * entry. Later compressed headers depend on what the entries remember, so chunks must be taken in
 * order and exactly once.
 */
#include "rtmp/RtmpChunkReader.h"

#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "rtmp/amf/BigEndian.h"
#include "vqc.h"

namespace {

const char kTag[] = "RTMP";
const int32_t kMessageHeaderLen[4] = {11, 7, 3, 0};
const uint32_t kTimeExtended = 0xFFFFFF;

bool IsMediaType(uint32_t uType) { return uType == 8 || uType == 9 || uType == 22; }

// The message stream id is the one little-endian field in the header; the other multi-byte numbers
// go through the big-endian readers.
uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

RtmpChunkReader::RtmpChunkReader(ErrorCodeReporter* pReporter, int32_t iId) : m_pReporter(pReporter), m_iId(iId) {
  m_rcvBuffer.Init(kRecvCapacity);
  for (Entry& entry : m_aEntries) entry.assembly.Init(kAssemblyCapacity);
}

int32_t RtmpChunkReader::EntryForType(uint32_t uMsgType) {
  if (uMsgType >= 1 && uMsgType <= 6) return 1;
  if (uMsgType == 8) return 2;
  if (uMsgType == 9 || uMsgType == 22) return 3;
  if (uMsgType == 15 || uMsgType == 17 || uMsgType == 18 || uMsgType == 20) return 4;
  return 0;
}

int32_t RtmpChunkReader::SetInChunkSize(uint32_t uChunkSize) {
  // A size of 0 would give chunks without payload, so no message could finish. A clear top bit
  // lets ParseChunk cast the size to int32_t without it turning negative.
  if (uChunkSize == 0 || (uChunkSize & 0x80000000u) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]chunk size refused: %u", m_iId, uChunkSize);
    return VQC_ERR_PROTOCOL;
  }
  VQC_LOG(2, kTag, "VqcId[%03d]Recv Chunk Size Msg: %u!", m_iId, uChunkSize);
  m_uInChunkSize = uChunkSize;
  return 0;
}

int32_t RtmpChunkReader::Feed(const uint8_t* pData, int32_t nLen, RtmpMessageSink* pSink) {
  if (!pData || nLen < 1 || !pSink) {
    VQC_LOG(5, kTag, "ProcessRtmpMsg Para Err, nDataLen = %d!", nLen);
    return VQC_ERR_PARAM;
  }
  if (m_rcvBuffer.Write(pData, nLen) != 0) {
    VQC_LOG(5, kTag, "ProcessRtmpMsg RcvBuffer Write Err!: nDataLen %d", nLen);
    return VQC_ERR_CREATE;
  }
  const uint8_t* p = m_rcvBuffer.GetData();
  const int32_t nHeld = m_rcvBuffer.GetLen();
  int32_t nDone = 0;
  int32_t nRet = 0;
  while (nDone < nHeld) {
    int32_t nUsed = 0;
    nRet = ParseChunk(p + nDone, nHeld - nDone, &nUsed, pSink);
    // Bytes of a delivered message count as used even when the sink returns an error. An
    // incomplete chunk reports 0 used, so it stays buffered and the next Feed parses it again from
    // its first byte.
    nDone += nUsed;
    if (nRet != 0) break;
  }
  m_rcvBuffer.Skip(nDone);
  return nRet;
}

int32_t RtmpChunkReader::ReadHead(const uint8_t* p, int32_t nAvail, ChunkHead* pHead) {
  if (nAvail < 1) return VQC_ERR_PORT;
  pHead->nFmt = p[0] >> 6;
  const uint32_t uLow = p[0] & 0x3F;
  int32_t nBasic = 1;
  pHead->nCsId = uLow;
  if (uLow == 0) {
    nBasic = 2;
    if (nAvail < nBasic) return VQC_ERR_PORT;
    pHead->nCsId = p[1] + 64u;
  } else if (uLow == 1) {
    nBasic = 3;
    if (nAvail < nBasic) return VQC_ERR_PORT;
    // Example: bytes 1, 10, 2 give 10 + 2 * 256 + 64 = 586. Ids decoded here are never below 2.
    pHead->nCsId = p[1] + p[2] * 256u + 64u;
  }
  const uint8_t* pMsg = p + nBasic;
  const int32_t nMsgLen = kMessageHeaderLen[pHead->nFmt];
  if (nAvail < nBasic + nMsgLen) return VQC_ERR_PORT;

  bool bExtended = false;
  if (pHead->nFmt <= 1) {
    pHead->nIndex = EntryForType(pMsg[6]);
    pHead->nPayloadLen = static_cast<int32_t>(ReadBE24(pMsg + 3));
    pHead->nMsgTypeId = pMsg[6];
    // Format 1 carries no message stream id and inherits the one last stored for the same message
    // kind.
    pHead->nMsId = pHead->nFmt == 0 ? ReadLE32(pMsg + 7) : m_aEntries[pHead->nIndex].stHeader.nMsId;
  } else {
    // Formats 2 and 3 carry no message type, so the entry can only be found by chunk stream id.
    pHead->nIndex = FindEntry(pHead->nCsId);
    if (pHead->nIndex < 0) {
      VQC_LOG(5, kTag, "VqcId[%03d]Not Find the CSID: %u!", m_iId, pHead->nCsId);
      VQC_REPORT(m_pReporter, kReportRtmpUnknownCsId, "[id:%d][id:%d]Not Find the CSID: %u!", m_iId, m_iId,
                 pHead->nCsId);
      return VQC_ERR_PROTOCOL;
    }
    const RtmpChunkHeader& stLast = m_aEntries[pHead->nIndex].stHeader;
    pHead->nPayloadLen = stLast.nPayloadLen;
    pHead->nMsgTypeId = stLast.nMsgTypeId;
    pHead->nMsId = stLast.nMsId;
  }
  if (pHead->nFmt <= 2) {
    pHead->uTime = ReadBE24(pMsg);
    bExtended = pHead->uTime == kTimeExtended;
  } else {
    pHead->uTime = 0;
    // A format-3 header has no time field to hold the 0xFFFFFF marker, so the last fuller header
    // decides whether four extra bytes follow.
    bExtended = m_aEntries[pHead->nIndex].bExtended;
  }
  pHead->bExtended = bExtended;
  // The longest case is 3 + 11 + 4 = 18 bytes, equal to kMaxChunkHeader. For format 3 the extended
  // bytes are counted, and so skipped, but their value is not used.
  pHead->nHeaderLen = nBasic + nMsgLen + (bExtended ? 4 : 0);
  if (nAvail < pHead->nHeaderLen) return VQC_ERR_PORT;
  if (bExtended && pHead->nFmt <= 2) pHead->uTime = ReadBE32(pMsg + nMsgLen);
  return 0;
}

int32_t RtmpChunkReader::FindEntry(uint32_t nCsId) const {
  // The entry used last wins, which matters when two message kinds share one chunk stream id.
  // Unused entries hold id 0, which ReadHead never produces.
  if (m_aEntries[m_nCurChunkIndex].stHeader.nCsId == nCsId) return m_nCurChunkIndex;
  for (int32_t i = 1; i < kEntryCount; ++i) {
    if (m_aEntries[i].stHeader.nCsId == nCsId) return i;
  }
  // The scratch entry answers only for a chunk stream it has seen.
  if (m_aEntries[0].stHeader.nCsId == nCsId && m_aEntries[0].stHeader.nMsgTypeId != 0) return 0;
  return -1;
}

void RtmpChunkReader::TakeHead(const ChunkHead& stHead, bool bNewMessage) {
  Entry& entry = m_aEntries[stHead.nIndex];
  RtmpChunkHeader& stHeader = entry.stHeader;
  m_nCurChunkIndex = stHead.nIndex;
  // A fuller header arriving in mid-message abandons the partial one; its bytes are discarded, not
  // delivered.
  if (bNewMessage && entry.nRecv > 0) {
    VQC_LOG(4, kTag, "VqcId[%03d]message of chunk stream %u dropped after %d bytes", m_iId, stHeader.nCsId,
            entry.nRecv);
  }
  if (bNewMessage) {
    entry.nRecv = 0;
    entry.assembly.Reset();
  }
  switch (stHead.nFmt) {
    case 0:
      stHeader.nTimeStamp = stHead.uTime;
      // The absolute time is also kept as the delta for a format-3 chunk that starts the next
      // message.
      entry.uTimeDelta = stHead.uTime;
      break;
    case 1:
    case 2:
      stHeader.nTimeStamp += stHead.uTime;
      entry.uTimeDelta = stHead.uTime;
      break;
    default:
      // Continuation chunks must not move the time. Example: format 0 at 1000, then format 1 with
      // delta 40 gives 1040; a format-3 chunk starting another message gives 1080, and its further
      // chunks stay at 1080.
      if (bNewMessage) stHeader.nTimeStamp += entry.uTimeDelta;
      break;
  }
  if (stHead.nFmt <= 2) entry.bExtended = stHead.bExtended;
  stHeader.nFmt = stHead.nFmt;
  stHeader.nCsId = stHead.nCsId;
  stHeader.nMsId = stHead.nMsId;
  stHeader.nMsgTypeId = stHead.nMsgTypeId;
  stHeader.nPayloadLen = stHead.nPayloadLen;
  stHeader.bCompleted = 0;
}

int32_t RtmpChunkReader::RefuseLarge(const RtmpChunkHeader& stHeader, int32_t nLen) {
  VQC_LOG(5, kTag, "VqcId[%03d]PayloadLen is too Large, %d! nCsId:%u,nMsgTypeId:%u", m_iId, nLen, stHeader.nCsId,
          stHeader.nMsgTypeId);
  VQC_REPORT(m_pReporter, kReportRtmpPayloadLarge,
             "[id:%d][ClientId:%d]PayloadLen is too Large, %d! bCompleted:%d,nCsId:%u,nMsId:%u,nFmt:%u,nMsgTypeId:%u,"
             "nTimeStamp:%u",
             m_iId, m_iId, nLen, stHeader.bCompleted, stHeader.nCsId, stHeader.nMsId, stHeader.nFmt,
             stHeader.nMsgTypeId, stHeader.nTimeStamp);
  return VQC_ERR_PROTOCOL;
}

int32_t RtmpChunkReader::ParseChunk(const uint8_t* p, int32_t nAvail, int32_t* pnUsed, RtmpMessageSink* pSink) {
  ChunkHead stHead;
  int32_t nRet = ReadHead(p, nAvail, &stHead);
  if (nRet != 0) return nRet;
  Entry& entry = m_aEntries[stHead.nIndex];
  if (stHead.nPayloadLen > kMaxPayload) {
    // Works on a copy, so a refused header leaves the table entry as it was.
    RtmpChunkHeader stRefused = entry.stHeader;
    stRefused.nCsId = stHead.nCsId;
    stRefused.nMsgTypeId = stHead.nMsgTypeId;
    return RefuseLarge(stRefused, stHead.nPayloadLen);
  }
  // A format 0 to 2 header always starts a message; a format-3 one when none is in assembly.
  const bool bNewMessage = stHead.nFmt <= 2 || entry.nRecv == 0;
  // Example: a 300-byte message with chunk size 128 arrives as 128, 128 and 44 bytes; at the third
  // chunk nRecv is 256, so 44 remain.
  const int32_t nRemain = stHead.nPayloadLen - (bNewMessage ? 0 : entry.nRecv);
  const int32_t nChunk = static_cast<uint32_t>(nRemain) < m_uInChunkSize ? nRemain
                                                                          : static_cast<int32_t>(m_uInChunkSize);
  // The whole chunk must be present before TakeHead runs. Otherwise parsing it again after the
  // next receive would add its time delta twice.
  if (stHead.nHeaderLen + nChunk > nAvail) return VQC_ERR_PORT;

  TakeHead(stHead, bNewMessage);
  const RtmpChunkHeader& stHeader = entry.stHeader;
  if (stHead.nIndex == 1 || stHead.nIndex == 4) {
    VQC_LOG(1, kTag, "VqcId[%03d]bCompleted:%d,nCsId:%u,nMsId:%u,nFmt:%u,nMsgTypeId:%u,nTimeStamp:%u,nPayloadLen:%d",
            m_iId, stHeader.bCompleted, stHeader.nCsId, stHeader.nMsId, stHeader.nFmt, stHeader.nMsgTypeId,
            stHeader.nTimeStamp, stHeader.nPayloadLen);
  }
  *pnUsed = stHead.nHeaderLen + nChunk;
  // An empty message is consumed here and never reaches the sink.
  if (stHeader.nPayloadLen == 0) return 0;
  // Headers take up assembly space too. With chunk size 1, a payload near kMaxPayload roughly
  // doubles and can overflow the buffer, which ends in the same refusal as an oversized length.
  if (IsMediaType(stHeader.nMsgTypeId) && entry.assembly.Write(p, stHead.nHeaderLen) != 0) {
    return RefuseLarge(stHeader, stHeader.nPayloadLen);
  }
  if (entry.assembly.Write(p + stHead.nHeaderLen, nChunk) != 0) return RefuseLarge(stHeader, stHeader.nPayloadLen);
  entry.nRecv += nChunk;
  if (entry.nRecv < stHeader.nPayloadLen) return 0;
  return Complete(&entry, pSink);
}

int32_t RtmpChunkReader::Complete(Entry* pEntry, RtmpMessageSink* pSink) {
  pEntry->stHeader.bCompleted = 1;
  int32_t nRet = 0;
  if (pEntry == &m_aEntries[0]) {
    VQC_LOG(4, kTag, "VqcId[%03d]Unknown RTMP packet MsgTypeID:%u!", m_iId, pEntry->stHeader.nMsgTypeId);
  } else {
    // The sink gets a pointer into the assembly buffer, which is reset right after the call, so it
    // must use or copy the data before returning.
    nRet = pSink->OnRtmpMessage(pEntry->stHeader, pEntry->assembly.GetData(), pEntry->assembly.GetLen());
  }
  // Done whatever the sink returned; nRecv at 0 is what makes a following format-3 chunk start a
  // new message.
  pEntry->nRecv = 0;
  pEntry->assembly.Reset();
  pEntry->stHeader.bCompleted = 0;
  return nRet;
}
