// The receive side of the RTMP chunk stream: turns received bytes into whole
// messages. Format 1 to 3 headers continue the state (time, length, type,
// message stream id) of their own chunk stream. Each kind of message
// (control, audio, video, data and commands) is assembled in a table entry of
// its own, so chunks of different kinds may interleave; a message cut by a
// message of its kind on another chunk stream is dropped whole. A message of
// an unknown type is assembled in the scratch entry 0 and dropped. Every
// field of a header is bounded before it is used.
#pragma once

#include <stdint.h>

#include "rtmp/DataBuffer.h"
#include "rtmp/RtmpChunkHeader.h"
#include "rtmp/RtmpReceiveResult.h"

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
  // Chunk streams a session may open; a header that would open one more is refused.
  static constexpr int32_t kMaxChunkStreams = 64;
  static constexpr int32_t kMaxPayload = 0x200000;
  // A media message also carries its chunk headers.
  static constexpr int32_t kAssemblyCapacity = 0x400000;
  static constexpr int32_t kMaxChunkHeader = 18;
  static constexpr int32_t kRecvCapacity = kMaxPayload + kMaxChunkHeader + 32768;
  static constexpr uint32_t kDefaultChunkSize = 128;

  RtmpChunkReader(ErrorCodeReporter* pReporter, int32_t iId);
  RtmpChunkReader(const RtmpChunkReader&) = delete;
  RtmpChunkReader& operator=(const RtmpChunkReader&) = delete;

  // Appends the bytes and hands every whole message to the sink: the code of
  // the reader's outcome (RtmpReceiveResultCode: 0 when every byte was used,
  // kRtmpNeedMoreCode when the rest waits for more bytes, VQC_ERR_PROTOCOL for a header
  // refused, with a report, VQC_ERR_CREATE when the bytes do not fit), or the
  // sink's result.
  int32_t Feed(const uint8_t* pData, int32_t nLen, RtmpMessageSink* pSink);
  // A received Set Chunk Size: 0, or VQC_ERR_PROTOCOL for 0 or a value with the top bit set.
  int32_t SetInChunkSize(uint32_t uChunkSize);
  uint32_t GetInChunkSize() const { return m_uInChunkSize; }
 private:
  // The entry of a message type: 1 control, 2 audio, 3 video and aggregate,
  // 4 data and commands, 0 (scratch) for any other type.
  static int32_t EntryForType(uint32_t uMsgType);

  // What the format 1 to 3 headers of one chunk stream continue.
  struct ChunkStream {
    RtmpChunkHeader stLast;    // the last header taken: time, length, type, message stream id
    uint32_t uTimeDelta = 0;   // what a format-3 chunk that starts a message adds
    bool bExtended = false;    // the last format 0 to 2 header carried an extended timestamp
    int32_t nRecv = 0;         // payload bytes taken of its message in progress
  };
  // The message of one kind in assembly.
  struct Entry {
    RtmpChunkHeader stHeader;
    DataBuffer assembly;
    int32_t nRecv = 0;
  };
  // One chunk's header, read but not yet taken.
  struct ChunkHead {
    RtmpChunkHeader stHeader;  // the chunk stream's header once the chunk is taken
    int32_t nStream;           // index of the chunk stream, -1 for one not seen yet
    int32_t nHeaderLen;
    uint32_t uTimeDelta;
    bool bExtended;
    bool bNewMessage;
  };

  // Takes one chunk; when it completes a message, *ppComplete is that message's entry.
  RtmpReceiveResult ParseChunk(const uint8_t* p, int32_t nAvail, int32_t* pnUsed, Entry** ppComplete);
  RtmpReceiveResult ReadHead(const uint8_t* p, int32_t nAvail, ChunkHead* pHead);
  int32_t FindStream(uint32_t nCsId) const;
  ChunkStream& TakeHead(const ChunkHead& stHead);
  int32_t Complete(Entry* pEntry, RtmpMessageSink* pSink);
  RtmpReceiveResult RefuseLarge(const RtmpChunkHeader& stHeader, int32_t nLen);

  ErrorCodeReporter* m_pReporter;
  int32_t m_iId;
  uint32_t m_uInChunkSize = kDefaultChunkSize;
  DataBuffer m_rcvBuffer;
  Entry m_aEntries[kEntryCount];
  ChunkStream m_aStreams[kMaxChunkStreams];
  int32_t m_nStreams = 0;
};
