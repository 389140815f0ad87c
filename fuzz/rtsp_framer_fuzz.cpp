// The RTSP message framer fed as the request engine feeds it: each receive
// lands behind the bytes held, and the frames and line ends skipped in front
// of a message are dropped while more bytes are awaited. The first message
// must come out the same whether the bytes arrive at once or in pieces.
#include <string.h>

#include "fuzz/FuzzInput.h"
#include "rtsp/CRtspRequest.h"
#include "rtsp/RtspMessageFramer.h"

namespace {

const uint32_t kCapacity = CRtspRequest::kMsgBufferSize;
// Small enough that a message of the input always fits the buffer, whatever
// was skipped in front of it.
const size_t kMaxPayload = kCapacity / 4;

struct Outcome {
  RtspMessageFramer::Result eResult = RtspMessageFramer::kNeedMore;
  bool bHeaderFound = false;
  uint32_t uBodyLen = 0;
  uint32_t uSkippedFrames = 0;
  std::string strMessage;

  std::string Describe() const {
    return "result " + std::to_string(static_cast<int>(eResult)) + " header " + std::to_string(bHeaderFound) + " body " +
           std::to_string(uBodyLen) + " frames " + std::to_string(uSkippedFrames) + "\n" + strMessage;
  }
};

Outcome Frame(const PieceLayout& layout, bool bWhole) {
  std::vector<uint8_t> buffer(kCapacity + 1, 0);
  uint32_t uHeld = 0;
  RtspMessageFramer framer(kCapacity);
  Outcome stOut;
  auto receive = [&](const uint8_t* pPiece, size_t nLen) {
    memcpy(buffer.data() + uHeld, pPiece, nLen);
    uHeld += static_cast<uint32_t>(nLen);
    stOut.eResult = framer.Feed(buffer.data(), uHeld);
    if (stOut.eResult != RtspMessageFramer::kNeedMore) return false;
    uint32_t uSkip = framer.GetMessageStart();
    if (uSkip > 0) {
      memmove(buffer.data(), buffer.data() + uSkip, uHeld - uSkip);
      uHeld -= uSkip;
      memset(buffer.data() + uHeld, 0, uSkip);
      framer.DropSkipped();
    }
    return true;
  };
  if (bWhole) {
    receive(layout.Payload(), layout.PayloadSize());
  } else {
    layout.ForEachPiece(receive);
  }
  stOut.bHeaderFound = framer.IsHeaderFound();
  stOut.uBodyLen = framer.GetBodyLength();
  stOut.uSkippedFrames = framer.GetSkippedFrames();
  if (stOut.eResult == RtspMessageFramer::kComplete) {
    uint32_t uStart = framer.GetMessageStart();
    uint32_t uHeadLen = framer.GetHeaderLength();
    FUZZ_CHECK(uHeadLen >= 4 && uStart + framer.GetMessageLength() <= uHeld);
    FUZZ_CHECK(memcmp(buffer.data() + uStart + uHeadLen - 4, "\r\n\r\n", 4) == 0);
    stOut.strMessage.assign(reinterpret_cast<const char*>(buffer.data() + uStart), framer.GetMessageLength());
  }
  return stOut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  PieceLayout layout(pData, nSize);
  if (layout.PayloadSize() == 0 || layout.PayloadSize() > kMaxPayload) return 0;
  Outcome stWhole = Frame(layout, true);
  Outcome stPieces = Frame(layout, false);
  // A body that cannot fit behind the frames held in front of it is refused
  // at once; in pieces those frames were dropped, so it is still awaited.
  bool bRefusedWhileHeld = stWhole.eResult != RtspMessageFramer::kNeedMore &&
                           stWhole.eResult != RtspMessageFramer::kComplete &&
                           stPieces.eResult == RtspMessageFramer::kNeedMore && stPieces.bHeaderFound &&
                           stPieces.uBodyLen > layout.PayloadSize();
  if (!bRefusedWhileHeld) CheckSameOutcome(stWhole.Describe(), stPieces.Describe());
  return 0;
}
