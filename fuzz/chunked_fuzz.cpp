// The chunked body decoder fed as the response reader feeds it: the bytes it
// leaves unused are offered again with the next receive behind them. Data,
// result and the bytes used must come out the same whether the body arrives
// at once or in pieces.
#include <string.h>

#include <memory>

#include "fuzz/FuzzInput.h"
#include "http/ChunkedBodyDecoder.h"

namespace {

void AppendData(void* pUser, uint8_t* pData, uint32_t uLen) {
  static_cast<std::string*>(pUser)->append(reinterpret_cast<const char*>(pData), uLen);
}

std::string Decode(const PieceLayout& layout, bool bWhole) {
  ChunkedBodyDecoder decoder;
  std::string strData;
  std::string strHeld;
  size_t nUsed = 0;
  ChunkedBodyDecoder::Result eResult = ChunkedBodyDecoder::Result::kNeedMore;
  auto receive = [&](const uint8_t* pPiece, size_t nLen) {
    strHeld.append(reinterpret_cast<const char*>(pPiece), nLen);
    // An exact copy, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[strHeld.size()]);
    memcpy(buffer.get(), strHeld.data(), strHeld.size());
    uint32_t uConsumed = 0;
    eResult = decoder.Decode(buffer.get(), static_cast<uint32_t>(strHeld.size()), &uConsumed, &AppendData, &strData);
    FUZZ_CHECK(uConsumed <= strHeld.size());
    strHeld.erase(0, uConsumed);
    nUsed += uConsumed;
    return eResult == ChunkedBodyDecoder::Result::kNeedMore;
  };
  if (bWhole) {
    receive(layout.Payload(), layout.PayloadSize());
  } else {
    layout.ForEachPiece(receive);
  }
  return "result " + std::to_string(static_cast<int>(eResult)) + " used " + std::to_string(nUsed) + " data " +
         std::to_string(strData.size()) + "\n" + strData;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  PieceLayout layout(pData, nSize);
  if (layout.PayloadSize() == 0 || layout.PayloadSize() > UINT32_MAX) return 0;
  CheckSameOutcome(Decode(layout, true), Decode(layout, false));
  return 0;
}
