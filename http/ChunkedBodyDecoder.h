// Decodes a chunked transfer coding as its bytes arrive: hands out each run
// of chunk data and consumes size lines and chunk ends. Trailers after the
// last chunk are not read.
#pragma once

#include <stdint.h>

class ChunkedBodyDecoder {
 public:
  // A size line holds 1 to 8 characters (hex digits, then optionally an
  // extension after ';') and ends with CRLF.
  static constexpr uint32_t kMaxSizeLineLen = 8;

  enum class Result { kNeedMore, kFinished, kMalformed };
  typedef void (*DataFunc)(void* pUser, uint8_t* pData, uint32_t uLen);

  ChunkedBodyDecoder() { Reset(); }
  void Reset();

  // Decodes pData[0, uLen): every run of chunk data goes to pfnData; the
  // bytes used are written to *puConsumed (the rest must be offered again
  // with more bytes behind them). kMalformed leaves the decoder stopped.
  Result Decode(uint8_t* pData, uint32_t uLen, uint32_t* puConsumed, DataFunc pfnData, void* pUser);

 private:
  enum State { kStateSizeLine, kStateData, kStateDataEnd, kStateDone, kStateBroken };

  // Reads a size line at pData: bytes used (0 while incomplete), or -1.
  int32_t ReadSizeLine(const uint8_t* pData, uint32_t uLen);

  State m_eState;
  uint64_t m_ullChunkLeft;
};
