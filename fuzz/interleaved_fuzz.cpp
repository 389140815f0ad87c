// The interleaved frame parser driven as the data loop drives it: the bytes
// that followed the PLAY answer are appended, then each receive goes into the
// free room after a walk and a compaction. Frames and text bytes must come
// out the same whether the bytes arrive at once or in pieces.
#include "fuzz/FuzzInput.h"
#include "rtsp/CRtspRequest.h"
#include "rtsp/InterleavedFrameParser.h"
#include "rtsp/RtspMessageFramer.h"
#include "rtsp/rtp/CRtcpByeWatcher.h"

#include <string.h>

namespace {

// Writes down what the parser hands out. A zero text byte stands for text
// the request engine refuses: it stops the walk. Text is framed into
// messages as the request engine frames it, so a body is read as text.
class RecordingSink : public InterleavedSink {
 public:
  bool OnRtspByte(uint8_t uByte) override {
    m_strEvents += "text ";
    m_strEvents += std::to_string(uByte) + "\n";
    m_strMessage += static_cast<char>(uByte);
    const uint8_t* pMessage = reinterpret_cast<const uint8_t*>(m_strMessage.data());
    RtspMessageFramer::Result eResult = m_framer.Feed(pMessage, static_cast<uint32_t>(m_strMessage.size()));
    if (eResult != RtspMessageFramer::kNeedMore) {
      m_strEvents += "message " + std::to_string(static_cast<int>(eResult)) + "\n";
      m_framer.Reset();
      m_strMessage.clear();
    }
    return uByte != 0;
  }
  bool InRtspBody() const override { return m_framer.IsReadingBody(); }
  void OnFrame(uint8_t uChannel, uint8_t* pPayload, uint32_t uLen) override {
    m_strEvents += "frame " + std::to_string(uChannel) + " " + std::to_string(uLen) + " bye " +
                   std::to_string(CRtcpByeWatcher::ContainsBye(pPayload, uLen)) + "\n";
    m_strEvents.append(reinterpret_cast<const char*>(pPayload), uLen);
    m_strEvents += "\n";
  }
  std::string& Events() { return m_strEvents; }

 private:
  std::string m_strEvents;
  RtspMessageFramer m_framer{CRtspRequest::kMsgBufferSize};
  std::string m_strMessage;
};

std::string Parse(const PieceLayout& layout, bool bWhole) {
  InterleavedFrameParser parser;
  FUZZ_CHECK(parser.Init());
  RecordingSink sink;
  InterleavedFrameParser::Result eRet = InterleavedFrameParser::Result::kUsedUp;
  bool bFirst = true;
  auto receive = [&](const uint8_t* pPiece, size_t nLen) {
    if (bFirst) {
      FUZZ_CHECK(parser.Append(pPiece, static_cast<uint32_t>(nLen)));
      bFirst = false;
    } else {
      FUZZ_CHECK(nLen <= parser.FreeLength());
      memcpy(parser.FreeSpace(), pPiece, nLen);
      parser.Commit(static_cast<uint32_t>(nLen));
    }
    eRet = parser.Process(&sink);
    if (eRet != InterleavedFrameParser::Result::kUsedUp) return false;
    parser.Compact();
    return true;
  };
  if (bWhole) {
    receive(layout.Payload(), layout.PayloadSize());
  } else {
    layout.ForEachPiece(receive);
  }
  sink.Events() += "end " + std::to_string(static_cast<int>(eRet)) + " state " + std::to_string(parser.GetState()) + "\n";
  return sink.Events();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  PieceLayout layout(pData, nSize);
  if (layout.PayloadSize() == 0 || layout.PayloadSize() > InterleavedFrameParser::kBufferSize) return 0;
  CheckSameOutcome(Parse(layout, true), Parse(layout, false));
  return 0;
}
