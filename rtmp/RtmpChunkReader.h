// The receive side of the RTMP chunk stream: turns received bytes into whole
// messages. Each kind of chunk stream (control, audio, video, data and
// commands) assembles its message in a table entry of its own, so chunks of
// different streams may interleave; a message of an unknown type is assembled
// in the scratch entry 0 and dropped. Every field of a header is bounded
// before it is used.
#pragma once

#include <stdint.h>

#include "rtmp/DataBuffer.h"
#include "rtmp/RtmpChunkHeader.h"

class ErrorCodeReporter;

class RtmpMessageSink {
 public:
  virtual ~RtmpMessageSink() = default;
  // One whole message: for audio, video and aggregate messages the chunk
  // sequence as it arrived (every chunk's header in front of its payload),
  // else the payload. 0 goes on with the next chunk; anything else stops the
  // feed with that result.
  virtual int32_t OnRtmpMessage(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen) = 0;
};

class RtmpChunkReader {
 public:
  static constexpr int32_t kEntryCount = 5;
  static constexpr int32_t kMaxPayload = 0x200000;
  // A media message also carries its chunk headers.
  static constexpr int32_t kAssemblyCapacity = 0x400000;
  static constexpr int32_t kMaxChunkHeader = 18;
  static constexpr int32_t kRecvCapacity = kMaxPayload + kMaxChunkHeader + 32768;
  static constexpr uint32_t kDefaultChunkSize = 128;

  RtmpChunkReader(ErrorCodeReporter* pReporter, int32_t iId);
  RtmpChunkReader(const RtmpChunkReader&) = delete;
  RtmpChunkReader& operator=(const RtmpChunkReader&) = delete;

  // Appends the bytes and hands every whole message to the sink: 0 when every
  // byte was used; 0x80000013 when the rest waits for more bytes; 0x80000007
  // for a header refused (with a report); 0x80000008 when the bytes do not
  // fit; or the sink's result.
  int32_t Feed(const uint8_t* pData, int32_t nLen, RtmpMessageSink* pSink);
  // A received Set Chunk Size: 0, or 0x80000007 for 0 or a value with the top bit set.
  int32_t SetInChunkSize(uint32_t uChunkSize);
  uint32_t GetInChunkSize() const { return m_uInChunkSize; }
 private:
  // The entry of a message type: 1 control, 2 audio, 3 video and aggregate,
  // 4 data and commands, 0 (scratch) for any other type.
  static int32_t EntryForType(uint32_t uMsgType);

  struct Entry {
    RtmpChunkHeader stHeader;
    DataBuffer assembly;
    int32_t nRecv = 0;         // payload bytes of the message in assembly
    uint32_t uTimeDelta = 0;   // what a format-3 chunk that starts a message adds
    bool bExtended = false;    // the last format 0 to 2 header carried an extended timestamp
  };
  // One chunk's header, read but not yet taken.
  struct ChunkHead {
    uint8_t nFmt;
    uint32_t nCsId;
    int32_t nIndex;
    int32_t nHeaderLen;
    uint32_t uTime;  // absolute (format 0) or delta
    int32_t nPayloadLen;
    uint8_t nMsgTypeId;
    uint32_t nMsId;
    bool bExtended;
  };

  int32_t ParseChunk(const uint8_t* p, int32_t nAvail, int32_t* pnUsed, RtmpMessageSink* pSink);
  int32_t ReadHead(const uint8_t* p, int32_t nAvail, ChunkHead* pHead);
  int32_t FindEntry(uint32_t nCsId) const;
  void TakeHead(const ChunkHead& stHead, bool bNewMessage);
  int32_t Complete(Entry* pEntry, RtmpMessageSink* pSink);
  int32_t RefuseLarge(const RtmpChunkHeader& stHeader, int32_t nLen);

  ErrorCodeReporter* m_pReporter;
  int32_t m_iId;
  uint32_t m_uInChunkSize = kDefaultChunkSize;
  int32_t m_nCurChunkIndex = 0;
  DataBuffer m_rcvBuffer;
  Entry m_aEntries[kEntryCount];
};
