// MmshData, two ways. Raw (first byte below 0x80): any byte stream, fed in
// pieces whose sizes come from the next bytes, must deliver the same payloads
// and end with the same result as when fed in one piece. Framed (first byte
// 0x80 or above): the rest describes packets, which a framer here writes as
// '$' frames; fed in pieces, the payloads delivered and the result must be
// those the framing rules give for the packets.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "mmsh/MmshData.h"

namespace {

struct Run {
  MmshData data{&Run::Sink, this};
  std::vector<std::string> vPayloads;

  static bool Sink(void* pUser, uint8_t* p, uint32_t uLen) {
    Run* pSelf = static_cast<Run*>(pUser);
    FUZZ_CHECK(uLen > 0 && uLen <= MmshData::kMaxFrameLen);
    pSelf->vPayloads.emplace_back(reinterpret_cast<char*>(p), uLen);
    return true;
  }
};

const uint32_t kMasks[] = {MmshData::kTypeAll, MmshData::kTypeH, MmshData::kTypeC, MmshData::kTypeD | MmshData::kTypeE};

// Feeds the bytes in pieces of 1 to 5000 from a seeded sequence, stopping at
// the first result that is not kOk, as the client does.
MmshData::Result FeedInPieces(Run* pRun, const uint8_t* pData, size_t nSize, uint32_t uSeed) {
  MmshData::Result eResult = MmshData::Result::kOk;
  uint32_t uState = uSeed | 1;
  for (size_t nPos = 0; nPos < nSize && eResult == MmshData::Result::kOk;) {
    uState = uState * 1103515245u + 12345u;
    size_t nPiece = 1 + (uState >> 16) % 5000;
    if (nPiece > nSize - nPos) nPiece = nSize - nPos;
    eResult = pRun->data.Input(pData + nPos, static_cast<uint32_t>(nPiece));
    nPos += nPiece;
  }
  return eResult;
}

void CheckRaw(uint32_t uMask, uint32_t uSeed, const uint8_t* pData, size_t nSize) {
  Run whole;
  whole.data.SetExpectedTypes(uMask);
  MmshData::Result eWhole = whole.data.Input(pData, static_cast<uint32_t>(nSize));
  Run split;
  split.data.SetExpectedTypes(uMask);
  MmshData::Result eSplit = FeedInPieces(&split, pData, nSize, uSeed);
  FUZZ_CHECK(eWhole == eSplit);
  FUZZ_CHECK(whole.vPayloads == split.vPayloads);
}

// ---- the framer and the rules it is checked against ----

uint32_t TypeOf(uint8_t byLetter) {
  static const char kLetters[] = "HTDMEPC";
  for (uint32_t i = 0; kLetters[i]; ++i) {
    if (byLetter == kLetters[i]) return 1u << i;
  }
  return 0;
}

// What the framing rules give for a frame sequence.
struct Model {
  uint32_t uMask;
  bool bHeaderDone = false;
  bool bStopped = false;
  MmshData::Result eResult = MmshData::Result::kOk;
  std::vector<std::string> vPayloads;

  void Stop(MmshData::Result e) {
    eResult = e;
    bStopped = true;
  }
  // One frame: flag, letter, length field, the bytes after the framing header.
  void Frame(uint8_t byFlag, uint8_t byLetter, uint32_t uLength, const std::string& strBody) {
    if (bStopped) return;
    if (uLength > MmshData::kMaxFrameLen || (byFlag & 0x7F) != '$') return Stop(MmshData::Result::kBadFrame);
    uint32_t uType = TypeOf(byLetter);
    if ((uType & uMask) == 0) return;
    if (uType == MmshData::kTypeE) return Stop(MmshData::Result::kEnd);
    if (uType == MmshData::kTypeC) {
      uMask = MmshData::kTypeH;
      return;
    }
    if (uLength < MmshData::kMinDataFrameLen) return;
    uint8_t byFlags = static_cast<uint8_t>(strBody[5]);
    if (uType == MmshData::kTypeH) {
      if (byFlags == 8 || byFlags == 12) {
        uMask = MmshData::kTypeD | MmshData::kTypeE;
      } else if (byFlags == 0 || byFlags == 4) {
        uMask = MmshData::kTypeH;
      } else {
        return Stop(MmshData::Result::kBadHeaderFlags);
      }
    }
    // A header in several parts reaches the sink part by part, each once.
    if (uType == MmshData::kTypeD || (uType == MmshData::kTypeH && !bHeaderDone))
      vPayloads.push_back(strBody.substr(MmshData::kDataHeadLen));
    if (uType == MmshData::kTypeH && uMask != MmshData::kTypeH) bHeaderDone = true;
  }
};

void PutLe16(std::string* pstr, uint32_t u) {
  *pstr += static_cast<char>(u & 0xFF);
  *pstr += static_cast<char>((u >> 8) & 0xFF);
}

// Writes packets described by two bytes each (kind, size) as frames into
// *pstrWire and tells the model about each frame.
void Frame(const uint8_t* p, size_t n, std::string* pstrWire, Model* pModel) {
  for (size_t i = 0; i + 1 < n && !pModel->bStopped; i += 2) {
    const uint8_t byKind = p[i];
    const uint8_t bySize = p[i + 1];
    const uint32_t uParam = (byKind >> 4) & 7;
    uint8_t byFlag = byKind & 0x80 ? 0xA4 : '$';
    uint8_t byLetter = 'D';
    uint8_t byAfFlags = 0;
    uint32_t uPayload = bySize * 8u + uParam;
    bool bDataHeader = true;
    switch (byKind & 15) {
      case 0: break;
      case 1: byLetter = 'H'; byAfFlags = static_cast<uint8_t>((uParam & 3) * 4); break;
      case 2: byLetter = 'H'; byAfFlags = static_cast<uint8_t>(uParam * 2 + 1); break;
      case 3: byLetter = 'E'; bDataHeader = false; uPayload = uParam & 1 ? 4 : 0; break;
      case 4: byLetter = 'C'; break;
      case 5: byLetter = "TMP"[uParam % 3]; break;
      case 6: byLetter = "XdAh"[uParam & 3]; break;
      case 7: bDataHeader = false; uPayload = bySize % MmshData::kMinDataFrameLen; break;
      case 8: byFlag = static_cast<uint8_t>(bySize == '$' || bySize == 0xA4 ? '#' : bySize); break;
      case 9: {
        // A length the buffer could never hold: only its framing header is written.
        std::string strHead = {static_cast<char>(byFlag), 'D'};
        PutLe16(&strHead, MmshData::kMaxFrameLen + 1 + bySize);
        *pstrWire += strHead;
        pModel->Frame(byFlag, 'D', MmshData::kMaxFrameLen + 1 + bySize, std::string());
        continue;
      }
      default: uPayload = bySize * 64u + uParam; break;
    }
    std::string strBody;
    if (bDataHeader) {
      uint32_t uLocation = static_cast<uint32_t>(i);
      for (int k = 0; k < 4; ++k) strBody += static_cast<char>(uLocation >> (8 * k));
      strBody += static_cast<char>(byKind);
      strBody += static_cast<char>(byAfFlags);
      PutLe16(&strBody, uPayload + MmshData::kDataHeadLen);
    }
    for (uint32_t k = 0; k < uPayload; ++k) strBody += static_cast<char>((i * 31 + k) & 0xFF);
    uint32_t uLength = static_cast<uint32_t>(strBody.size());
    *pstrWire += static_cast<char>(byFlag);
    *pstrWire += static_cast<char>(byLetter);
    PutLe16(pstrWire, uLength);
    *pstrWire += strBody;
    pModel->Frame(byFlag, byLetter, uLength, strBody);
  }
}

void CheckFramed(uint32_t uMask, uint32_t uSeed, const uint8_t* pData, size_t nSize) {
  Model model;
  model.uMask = uMask;
  std::string strWire;
  Frame(pData, nSize, &strWire, &model);
  if (strWire.empty()) return;
  Run run;
  run.data.SetExpectedTypes(uMask);
  MmshData::Result eResult =
      FeedInPieces(&run, reinterpret_cast<const uint8_t*>(strWire.data()), strWire.size(), uSeed);
  FUZZ_CHECK(eResult == model.eResult);
  FUZZ_CHECK(run.vPayloads == model.vPayloads);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 4) return 0;
  const bool bFramed = pData[0] & 0x80;
  const uint32_t uMask = kMasks[pData[0] & 3];
  const uint32_t uSeed = pData[1] | (pData[2] << 8);
  if (bFramed)
    CheckFramed(uMask, uSeed, pData + 3, nSize - 3);
  else
    CheckRaw(uMask, uSeed, pData + 3, nSize - 3);
  return 0;
}
