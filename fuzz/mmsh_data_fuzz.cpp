// MmshData on any byte stream: fed in pieces whose sizes come from the first
// bytes, it must deliver the same payloads and end with the same result as
// when fed in one piece.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "foundation/log/Log.h"
#include "mmsh/MmshData.h"

namespace {

struct Run {
  // The sink gets the address of this Run, so a copy would go on delivering into the original.
  MmshData data{&Run::Sink, this};
  std::string strPayloads;
  // Counted apart from the bytes, since joined payloads no longer show where one ended and the
  // next began.
  size_t nPayloads = 0;

  static bool Sink(void* pUser, uint8_t* p, uint32_t uLen) {
    Run* pSelf = static_cast<Run*>(pUser);
    if (uLen == 0 || uLen > MmshData::kMaxFrameLen) abort();
    pSelf->strPayloads.append(reinterpret_cast<char*>(p), uLen);
    ++pSelf->nPayloads;
    return true;
  }
};

void DropLog(int32_t, const char*, const char*, va_list, void*) {}

const uint32_t kMasks[] = {MmshData::kTypeAll, MmshData::kTypeH, MmshData::kTypeC, MmshData::kTypeD | MmshData::kTypeE};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  // A static initializer runs once per process, so the callback is set at the first input only.
  static const int32_t s_iQuiet = SetLogCallback(&DropLog, nullptr);
  (void)s_iQuiet;
  if (nSize < 3) return 0;
  const uint32_t uMask = kMasks[pData[0] & 3];
  const uint32_t uSeed = pData[1] | (pData[2] << 8);
  pData += 3;
  nSize -= 3;
  if (nSize == 0) return 0;

  Run* pWhole = new Run;
  pWhole->data.SetExpectedTypes(uMask);
  MmshData::Result eWhole = pWhole->data.Input(pData, static_cast<uint32_t>(nSize));

  Run* pSplit = new Run;
  pSplit->data.SetExpectedTypes(uMask);
  MmshData::Result eSplit = MmshData::Result::kOk;
  // Setting the low bit makes seeds 0 and 1 cut alike.
  uint32_t uState = uSeed | 1;
  for (size_t nPos = 0; nPos < nSize && eSplit == MmshData::Result::kOk;) {
    uState = uState * 1103515245u + 12345u;
    // Pieces are 1 to 5000 bytes, never empty, so the loop always advances. Seed 0 starts at state
    // 1, steps to 1103527590, whose upper half is 16838, and cuts 1839 bytes.
    size_t nPiece = 1 + (uState >> 16) % 5000;
    if (nPiece > nSize - nPos) nPiece = nSize - nPos;
    // A result other than kOk ends the feeding, and it must equal that of the single call.
    eSplit = pSplit->data.Input(pData + nPos, static_cast<uint32_t>(nPiece));
    nPos += nPiece;
  }
  if (eWhole != eSplit || pWhole->strPayloads != pSplit->strPayloads || pWhole->nPayloads != pSplit->nPayloads)
    abort();
  delete pWhole;
  delete pSplit;
  return 0;
}
