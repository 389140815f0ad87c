/*
 * Walks received bytes through a small state machine that splits frames from RTSP text and calls
 * the sink for both. Bytes enter through Commit or Append, Process moves the parse position over
 * them, and Compact then frees the room they took. State and header fields are members, so a frame
 * may be cut at any byte between two receives.
 */
#include "rtsp/InterleavedFrameParser.h"

#include <string.h>

#include <new>

InterleavedFrameParser::~InterleavedFrameParser() { delete[] m_pBuf; }

bool InterleavedFrameParser::Init() {
  if (!m_pBuf) m_pBuf = new (std::nothrow) uint8_t[kBufferSize];
  m_uLen = 0;
  m_uPos = 0;
  m_eState = kBetweenFrames;
  return m_pBuf != nullptr;
}

void InterleavedFrameParser::Commit(uint32_t uLen) {
  uint32_t uRoom = FreeLength();
  m_uLen += uLen < uRoom ? uLen : uRoom;
}

bool InterleavedFrameParser::Append(const uint8_t* pData, uint32_t uLen) {
  if (uLen == 0) return true;
  if (!pData || uLen > FreeLength()) return false;
  memcpy(m_pBuf + m_uLen, pData, uLen);
  m_uLen += uLen;
  return true;
}

InterleavedFrameParser::Result InterleavedFrameParser::Process(InterleavedSink* pSink) {
  while (m_uPos < m_uLen) {
    switch (m_eState) {
      case kBetweenFrames: {
        uint8_t uByte = m_pBuf[m_uPos++];
        if (uByte == kFrameMarker && !pSink->InRtspBody()) {
          m_eState = kChannel;
          break;
        }
        if (!pSink->OnRtspByte(uByte)) return Result::kStoppedBySink;
        break;
      }
      case kChannel:
        m_uChannel = m_pBuf[m_uPos++];
        m_eState = kLengthHigh;
        break;
      case kLengthHigh:
        m_uLengthHigh = m_pBuf[m_uPos++];
        m_eState = kLengthLow;
        break;
      case kLengthLow:
        // Big-endian: high byte 0x05 and low byte 0xDC give 1500.
        m_uPayloadLen = static_cast<uint16_t>(m_uLengthHigh << 8 | m_pBuf[m_uPos++]);
        if (m_uPayloadLen == 0) return Result::kZeroLengthFrame;
        m_eState = kPayload;
        break;
      case kPayload:
        // Nothing is consumed and the state stays kPayload, so the next Process checks again once
        // more bytes are in.
        if (m_uLen - m_uPos < m_uPayloadLen) return Result::kUsedUp;
        // State and position move past the frame before the sink is called, so OnFrame sees the
        // parser ready for the next one.
        m_eState = kBetweenFrames;
        m_uPos += m_uPayloadLen;
        pSink->OnFrame(m_uChannel, m_pBuf + m_uPos - m_uPayloadLen, m_uPayloadLen);
        break;
    }
  }
  return Result::kUsedUp;
}

void InterleavedFrameParser::Compact() {
  if (m_uPos == 0) return;
  memmove(m_pBuf, m_pBuf + m_uPos, m_uLen - m_uPos);
  m_uLen -= m_uPos;
  m_uPos = 0;
}
