// The '$'-framed packets of an MMSH response body: reassembles frames from
// received pieces, checks them, follows which packet types may come next and
// hands the ASF header payload (once) and every ASF data payload to a sink,
// straight out of its buffer.
//
// Frame: u8 flag ('$', top bit ignored), u8 packet letter, u16 LE length of
// what follows; then, in every frame but '$E', an 8-byte data header
// (u32 location, u8 incarnation, u8 AF flags, u16 size) and the payload.
#pragma once

#include <stdint.h>

#include "vqc.h"

class MmshData {
 public:
  static constexpr uint32_t kBufferSize = 32768;
  static constexpr uint32_t kFrameHeadLen = 4;
  static constexpr uint32_t kDataHeadLen = 8;
  static constexpr uint32_t kMaxFrameLen = kBufferSize - kFrameHeadLen;  // the largest sLength that fits
  static constexpr uint32_t kMinDataFrameLen = 16;

  // Packet type bits, by letter.
  static constexpr uint32_t kTypeH = 1;   // ASF header
  static constexpr uint32_t kTypeT = 2;
  static constexpr uint32_t kTypeD = 4;   // ASF data
  static constexpr uint32_t kTypeM = 8;
  static constexpr uint32_t kTypeE = 16;  // end of stream
  static constexpr uint32_t kTypeP = 32;
  static constexpr uint32_t kTypeC = 64;  // stream change; a new '$H' follows
  static constexpr uint32_t kTypeAll = 0xFFFFFFFFu;

  enum class Result : int32_t {
    kOk = 0,              // every complete frame handled; the rest waits for more
    kBadFrame = 1,        // a frame flag that is not '$', or a length that cannot fit
    kBadHeaderFlags = 3,  // '$H' AF flags other than 0, 4, 8 or 12
    kEnd = 4,             // an end packet: the stream is over
    kStopped = 5,         // the sink asked to stop
    kNoRoom = VQC_ERR_PARAM,  // no data, or a piece larger than the free room
  };

  // Gets each payload in place; false stops the parse (the frame counts as handled).
  typedef bool (*PayloadSink)(void* pUser, uint8_t* pPayload, uint32_t uLen);

  MmshData(PayloadSink pfnSink, void* pUser);
  MmshData(const MmshData&) = delete;
  MmshData& operator=(const MmshData&) = delete;

  // Feeds any amount, in pieces that fit the free room: the first result that
  // is not kOk, else kOk. kNoRoom for no data.
  Result Input(const uint8_t* pData, uint32_t uLen);
  // One piece that must fit the free room.
  Result Parse(const uint8_t* pData, uint32_t uLen);

  void SetExpectedTypes(uint32_t uMask) { m_uExpectedTypes = uMask; }
  uint32_t ExpectedTypes() const { return m_uExpectedTypes; }
  uint32_t Buffered() const { return m_uFill; }

  // The type bit of a packet letter; 0 for an unknown one.
  static uint32_t GetPacketType(uint8_t byPacketId);

 private:
  struct Frame {
    uint8_t byFrameFlag;
    uint8_t byPacketId;
    uint16_t sLength;
    uint32_t iLocationId;
    uint8_t byIncarnation;
    uint8_t byAFFlag;
    uint16_t sSize;
  };
  // What to do after one frame: go on to the next, or stop with a result.
  enum class Step { kNext, kStop };

  // The frame at uPos: handles it and tells how far to go (*puPos past it
  // when it is consumed).
  Step HandleFrame(uint32_t* puPos, Result* pResult);
  Step HandleHeaderFlags(const Frame& stFrame, Result* pResult);
  void DoDebug(const Frame& stFrame) const;

  uint8_t m_aBuffer[kBufferSize];
  uint32_t m_uFill = 0;
  PayloadSink m_pfnSink;
  void* m_pSinkUser;
  uint32_t m_uExpectedTypes = kTypeAll;
  bool m_bHeaderDelivered = false;
};
