// Separates the bytes of an RTSP connection that carries interleaved media:
// frames ('$', channel, 16-bit big-endian length, payload) go to the sink
// whole and in place, every other byte (and every byte of a message body) is
// RTSP text and goes to the sink one at a time. Holds the receive buffer and
// the parser state between receives; no socket code.
#pragma once

#include <stdint.h>

class InterleavedSink {
 public:
  virtual ~InterleavedSink() = default;
  // One byte of RTSP text: true goes on, false stops the walk.
  virtual bool OnRtspByte(uint8_t uByte) = 0;
  // True while the body of an RTSP message is being read: a '$' there is text.
  virtual bool InRtspBody() const = 0;
  // One whole frame; the payload lies in the parser's buffer and is valid
  // during the call only.
  virtual void OnFrame(uint8_t uChannel, uint8_t* pPayload, uint32_t uLen) = 0;
};

class InterleavedFrameParser {
 public:
  // A payload of at most 65535 bytes and its header always fit.
  static constexpr uint32_t kBufferSize = 0x10004;
  static constexpr uint8_t kFrameMarker = '$';

  enum class Result {
    kUsedUp,           // the bytes are used up, or the frame being read needs more
    kZeroLengthFrame,  // a frame of length 0
    kStoppedBySink,    // the sink refused a byte of RTSP text
  };

  enum State : uint32_t {
    kBetweenFrames = 0,
    kChannel = 1,
    kLengthHigh = 2,
    kLengthLow = 3,
    kPayload = 4,
  };

  InterleavedFrameParser() = default;
  ~InterleavedFrameParser();
  InterleavedFrameParser(const InterleavedFrameParser&) = delete;
  InterleavedFrameParser& operator=(const InterleavedFrameParser&) = delete;

  // Allocates the buffer: false when memory runs out.
  bool Init();

  // Where the next receive writes, and how much room is left there.
  uint8_t* FreeSpace() const { return m_pBuf ? m_pBuf + m_uLen : nullptr; }
  uint32_t FreeLength() const { return m_pBuf ? kBufferSize - m_uLen : 0; }
  // Counts uLen bytes written at FreeSpace (cut to the room left).
  void Commit(uint32_t uLen);
  // Copies bytes in behind those held: false when they do not fit.
  bool Append(const uint8_t* pData, uint32_t uLen);

  // Walks the bytes not yet parsed.
  Result Process(InterleavedSink* pSink);
  // Moves the bytes not yet parsed to the start of the buffer.
  void Compact();

  State GetState() const { return m_eState; }
  uint32_t GetHeldLength() const { return m_uLen; }
  uint32_t GetParsePosition() const { return m_uPos; }

 private:
  uint8_t* m_pBuf = nullptr;
  uint32_t m_uLen = 0;
  uint32_t m_uPos = 0;
  State m_eState = kBetweenFrames;
  uint8_t m_uChannel = 0;
  uint8_t m_uLengthHigh = 0;
  uint16_t m_uPayloadLen = 0;
};
