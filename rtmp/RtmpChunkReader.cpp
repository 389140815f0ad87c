/*
 * Cuts received bytes into RTMP chunks and joins their payloads into messages. Feed appends the
 * new bytes and loops over ParseChunk, which reads a header without touching the tables, checks
 * that the whole chunk is held, and only then commits it. An incomplete chunk therefore stays in
 * the buffer and is parsed again from its first byte on the next Feed. Two tables carry state
 * between chunks: one per chunk stream for header fields, one per message kind for assembly.
 * Complete passes a finished entry to the sink and clears it.
 */
#include "rtmp/RtmpChunkReader.h"

#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "rtmp/RtmpMessageType.h"
#include "rtmp/RtmpReceiveResult.h"
#include "rtmp/amf/BigEndian.h"
#include "vqc.h"

namespace {

const char kTag[] = "RTMP";
// Message header bytes by format. The 11 are time (3), length (3), type (1) and message stream id
// (4); format 1 lacks the stream id, format 2 has only the time, format 3 has nothing.
const int32_t kMessageHeaderLen[4] = {11, 7, 3, 0};
// This value in the 24-bit time field means that the real time follows the message header in 4
// more bytes.
const uint32_t kTimeExtended = 0xFFFFFF;

bool IsMediaType(uint32_t uType) {
  return uType == RtmpMessageType::kAudio || uType == RtmpMessageType::kVideo || uType == RtmpMessageType::kAggregate;
}

// The message stream id is the little-endian exception among the big-endian header fields: 01 00
// 00 00 is 1.
uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

RtmpChunkReader::RtmpChunkReader(ErrorCodeReporter* pReporter, int32_t iId) : m_pReporter(pReporter), m_iId(iId) {
  // Room for the largest chunk plus 32768 bytes, the size of one socket receive, so a chunk still
  // waiting for bytes leaves space for the next receive.
  m_rcvBuffer.Init(kRecvCapacity);
  for (Entry& entry : m_aEntries) entry.assembly.Init(kAssemblyCapacity);
}

int32_t RtmpChunkReader::EntryForType(uint32_t uMsgType) {
  using namespace RtmpMessageType;
  if (uMsgType >= kSetChunkSize && uMsgType <= kSetPeerBandwidth) return 1;
  if (uMsgType == kAudio) return 2;
  if (uMsgType == kVideo || uMsgType == kAggregate) return 3;
  if (uMsgType == kAmf3Data || uMsgType == kAmf3Command || uMsgType == kAmf0Data || uMsgType == kAmf0Command) {
    return 4;
  }
  return 0;
}

int32_t RtmpChunkReader::SetInChunkSize(uint32_t uChunkSize) {
  // The protocol keeps the top bit zero. Refusing it also keeps the cast to int32_t in ParseChunk
  // from going negative.
  if (uChunkSize == 0 || (uChunkSize & 0x80000000u) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]chunk size refused: %u", m_iId, uChunkSize);
    return VQC_ERR_PROTOCOL;
  }
  VQC_LOG(2, kTag, "VqcId[%03d]Recv Chunk Size Msg: %u!", m_iId, uChunkSize);
  // ParseChunk reads this for each chunk, so a change made from within the sink already applies to
  // the next chunk of the same Feed.
  m_uInChunkSize = uChunkSize;
  return 0;
}

int32_t RtmpChunkReader::Feed(const uint8_t* pData, int32_t nLen, RtmpMessageSink* pSink) {
  if (!pData || nLen < 1 || !pSink) {
    VQC_LOG(5, kTag, "ProcessRtmpMsg Para Err, nDataLen = %d!", nLen);
    return RtmpReceiveResultCode(RtmpReceiveResult::kBadArgument);
  }
  if (m_rcvBuffer.Write(pData, nLen) != 0) {
    VQC_LOG(5, kTag, "ProcessRtmpMsg RcvBuffer Write Err!: nDataLen %d", nLen);
    return RtmpReceiveResultCode(RtmpReceiveResult::kNoRoom);
  }
  // Both values are taken once for the whole loop, so the sink must not call Feed on this reader.
  const uint8_t* p = m_rcvBuffer.GetData();
  const int32_t nHeld = m_rcvBuffer.GetLen();
  int32_t nDone = 0;
  int32_t nRet = 0;
  while (nDone < nHeld) {
    int32_t nUsed = 0;
    Entry* pComplete = nullptr;
    const RtmpReceiveResult eResult = ParseChunk(p + nDone, nHeld - nDone, &nUsed, &pComplete);
    // nUsed stays 0 for an incomplete chunk, which leaves its bytes in the buffer.
    nDone += nUsed;
    nRet = RtmpReceiveResultCode(eResult);
    if (nRet == 0 && pComplete) nRet = Complete(pComplete, pSink);
    if (nRet != 0) break;
  }
  // Reached on each way out of the loop, so chunks already taken are not parsed twice. With 300
  // bytes held and two chunks of 140 taken, 280 are skipped and 20 wait.
  m_rcvBuffer.Skip(nDone);
  return nRet;
}

// Fills pHead only, so it can run again on the same bytes after kNeedMore.
RtmpReceiveResult RtmpChunkReader::ReadHead(const uint8_t* p, int32_t nAvail, ChunkHead* pHead) {
  if (nAvail < 1) return RtmpReceiveResult::kNeedMore;
  const uint8_t nFmt = p[0] >> 6;
  const uint32_t uLow = p[0] & 0x3F;
  int32_t nBasic = 1;
  uint32_t nCsId = uLow;
  // The values 0 and 1 announce a longer id of one or two further bytes, counted from 64. The
  // bytes 01 02 01 give 2 + 256 + 64 = 322.
  if (uLow == 0) {
    nBasic = 2;
    if (nAvail < nBasic) return RtmpReceiveResult::kNeedMore;
    nCsId = p[1] + 64u;
  } else if (uLow == 1) {
    nBasic = 3;
    if (nAvail < nBasic) return RtmpReceiveResult::kNeedMore;
    nCsId = p[1] + p[2] * 256u + 64u;
  }
  const uint8_t* pMsg = p + nBasic;
  const int32_t nMsgLen = kMessageHeaderLen[nFmt];
  if (nAvail < nBasic + nMsgLen) return RtmpReceiveResult::kNeedMore;

  pHead->nStream = FindStream(nCsId);
  // Formats 2 and 3 carry no length or type, so they need an earlier header to continue. Format 1
  // may open a chunk stream; its message stream id is then 0.
  if (pHead->nStream < 0 && nFmt >= 2) {
    VQC_LOG(5, kTag, "VqcId[%03d]Not Find the CSID: %u!", m_iId, nCsId);
    VQC_REPORT(m_pReporter, kReportRtmpUnknownCsId, "[id:%d][id:%d]Not Find the CSID: %u!", m_iId, m_iId, nCsId);
    return RtmpReceiveResult::kRefused;
  }
  // TakeHead appends to m_aStreams without a check of its own and relies on this one.
  if (pHead->nStream < 0 && m_nStreams == kMaxChunkStreams) {
    VQC_LOG(5, kTag, "VqcId[%03d]chunk stream %u refused: %d chunk streams open", m_iId, nCsId, m_nStreams);
    return RtmpReceiveResult::kRefused;
  }
  // A chunk stream not seen yet continues from zero.
  static const ChunkStream kFresh;
  const ChunkStream& stream = pHead->nStream < 0 ? kFresh : m_aStreams[pHead->nStream];
  RtmpChunkHeader& stHeader = pHead->stHeader;
  // Starting from the last header keeps the fields that this format leaves out.
  stHeader = stream.stLast;
  stHeader.nFmt = nFmt;
  stHeader.nCsId = nCsId;
  stHeader.bCompleted = 0;
  if (nFmt <= 1) {
    stHeader.nPayloadLen = static_cast<int32_t>(ReadBE24(pMsg + 3));
    stHeader.nMsgTypeId = pMsg[6];
  }
  if (nFmt == 0) stHeader.nMsId = ReadLE32(pMsg + 7);

  // Format 3 has no time field to test, so it follows the last header: after an extended time its
  // chunks carry the 4 bytes too, and they must count as header.
  const bool bExtended = nFmt <= 2 ? ReadBE24(pMsg) == kTimeExtended : stream.bExtended;
  pHead->nHeaderLen = nBasic + nMsgLen + (bExtended ? 4 : 0);
  if (nAvail < pHead->nHeaderLen) return RtmpReceiveResult::kNeedMore;
  pHead->bExtended = bExtended;
  // A format 0 to 2 header always starts a message; a format-3 one when none is in progress.
  pHead->bNewMessage = nFmt <= 2 || stream.nRecv == 0;
  if (nFmt <= 2) {
    const uint32_t uTime = bExtended ? ReadBE32(pMsg + nMsgLen) : ReadBE24(pMsg);
    // Format 0 is absolute, formats 1 and 2 are deltas: 1000 and a delta of 40 give 1040.
    stHeader.nTimeStamp = nFmt == 0 ? uTime : stream.stLast.nTimeStamp + uTime;
    // A format-0 time is kept as the delta as well: a format-3 message right after one with time
    // 1000 gets 2000.
    pHead->uTimeDelta = uTime;
  } else {
    pHead->uTimeDelta = stream.uTimeDelta;
    // Later chunks of one message keep its time; the delta is added once per message.
    if (pHead->bNewMessage) stHeader.nTimeStamp += stream.uTimeDelta;
  }
  return RtmpReceiveResult::kDone;
}

int32_t RtmpChunkReader::FindStream(uint32_t nCsId) const {
  for (int32_t i = 0; i < m_nStreams; ++i) {
    if (m_aStreams[i].stLast.nCsId == nCsId) return i;
  }
  return -1;
}

// The commit point. It runs only when the whole chunk is held, otherwise a repeated parse would
// add the time delta twice.
RtmpChunkReader::ChunkStream& RtmpChunkReader::TakeHead(const ChunkHead& stHead) {
  ChunkStream& stream = stHead.nStream < 0 ? m_aStreams[m_nStreams++] : m_aStreams[stHead.nStream];
  if (stHead.bNewMessage) stream.nRecv = 0;
  stream.stLast = stHead.stHeader;
  stream.uTimeDelta = stHead.uTimeDelta;
  stream.bExtended = stHead.bExtended;
  return stream;
}

RtmpReceiveResult RtmpChunkReader::RefuseLarge(const RtmpChunkHeader& stHeader, int32_t nLen) {
  VQC_LOG(5, kTag, "VqcId[%03d]PayloadLen is too Large, %d! nCsId:%u,nMsgTypeId:%u", m_iId, nLen, stHeader.nCsId,
          stHeader.nMsgTypeId);
  VQC_REPORT(m_pReporter, kReportRtmpPayloadLarge,
             "[id:%d][ClientId:%d]PayloadLen is too Large, %d! bCompleted:%d,nCsId:%u,nMsId:%u,nFmt:%u,nMsgTypeId:%u,"
             "nTimeStamp:%u",
             m_iId, m_iId, nLen, stHeader.bCompleted, stHeader.nCsId, stHeader.nMsId, stHeader.nFmt,
             stHeader.nMsgTypeId, stHeader.nTimeStamp);
  return RtmpReceiveResult::kRefused;
}

RtmpReceiveResult RtmpChunkReader::ParseChunk(const uint8_t* p, int32_t nAvail, int32_t* pnUsed, Entry** ppComplete) {
  ChunkHead stHead;
  const RtmpReceiveResult eHead = ReadHead(p, nAvail, &stHead);
  if (eHead != RtmpReceiveResult::kDone) return eHead;
  const RtmpChunkHeader& stHeader = stHead.stHeader;
  // Bounds the length before the arithmetic below and before any table changes.
  if (stHeader.nPayloadLen > kMaxPayload) return RefuseLarge(stHeader, stHeader.nPayloadLen);
  // A chunk that continues a message has a known chunk stream, so nStream is not -1 here.
  const int32_t nDone = stHead.bNewMessage ? 0 : m_aStreams[stHead.nStream].nRecv;
  const int32_t nRemain = stHeader.nPayloadLen - nDone;
  // A 300-byte message at chunk size 128 comes as 128, 128 and 44 bytes.
  const int32_t nChunk = static_cast<uint32_t>(nRemain) < m_uInChunkSize ? nRemain
                                                                          : static_cast<int32_t>(m_uInChunkSize);
  if (stHead.nHeaderLen + nChunk > nAvail) return RtmpReceiveResult::kNeedMore;

  ChunkStream& stream = TakeHead(stHead);
  const int32_t nIndex = EntryForType(stHeader.nMsgTypeId);
  if (nIndex == 1 || nIndex == 4) {
    VQC_LOG(1, kTag, "VqcId[%03d]bCompleted:%d,nCsId:%u,nMsId:%u,nFmt:%u,nMsgTypeId:%u,nTimeStamp:%u,nPayloadLen:%d",
            m_iId, stHeader.bCompleted, stHeader.nCsId, stHeader.nMsId, stHeader.nFmt, stHeader.nMsgTypeId,
            stHeader.nTimeStamp, stHeader.nPayloadLen);
  }
  *pnUsed = stHead.nHeaderLen + nChunk;
  // An empty message uses up its header but never reaches the sink.
  if (stHeader.nPayloadLen == 0) return RtmpReceiveResult::kDone;
  // Counted even if the entry below drops the bytes, because the chunk stream must still know
  // where its message ends.
  stream.nRecv += nChunk;
  const bool bLastChunk = stream.nRecv == stHeader.nPayloadLen;
  if (bLastChunk) stream.nRecv = 0;

  Entry& entry = m_aEntries[nIndex];
  if (stHead.bNewMessage) {
    if (entry.nRecv > 0) {
      VQC_LOG(4, kTag, "VqcId[%03d]message of chunk stream %u dropped after %d bytes", m_iId,
              entry.stHeader.nCsId, entry.nRecv);
    }
    entry.nRecv = 0;
    entry.assembly.Reset();
  } else if (entry.nRecv == 0 || entry.stHeader.nCsId != stHeader.nCsId) {
    // The rest of a message dropped for another one of its kind.
    return RtmpReceiveResult::kDone;
  }
  // Replaced by each chunk, so the sink sees the format of the last one: 3 for a message of
  // several chunks.
  entry.stHeader = stHeader;
  // With headers kept, the sink's length exceeds nPayloadLen: 300 bytes in three chunks with
  // headers of 12, 1 and 1 bytes give 314.
  if (IsMediaType(stHeader.nMsgTypeId) && entry.assembly.Write(p, stHead.nHeaderLen) != 0) {
    return RefuseLarge(stHeader, stHeader.nPayloadLen);
  }
  if (entry.assembly.Write(p + stHead.nHeaderLen, nChunk) != 0) return RefuseLarge(stHeader, stHeader.nPayloadLen);
  entry.nRecv += nChunk;
  if (bLastChunk) *ppComplete = &entry;
  return RtmpReceiveResult::kDone;
}

int32_t RtmpChunkReader::Complete(Entry* pEntry, RtmpMessageSink* pSink) {
  pEntry->stHeader.bCompleted = 1;
  int32_t nRet = 0;
  if (pEntry == &m_aEntries[0]) {
    VQC_LOG(4, kTag, "VqcId[%03d]Unknown RTMP packet MsgTypeID:%u!", m_iId, pEntry->stHeader.nMsgTypeId);
  } else {
    nRet = pSink->OnRtmpMessage(pEntry->stHeader, pEntry->assembly.GetData(), pEntry->assembly.GetLen());
  }
  // Done whatever the sink returned. The bytes given to the sink are valid only during its call.
  pEntry->nRecv = 0;
  pEntry->assembly.Reset();
  pEntry->stHeader.bCompleted = 0;
  return nRet;
}
