// MultipartFramer, two ways over one input; the first 4 bytes size the
// pieces the framer is fed in, with and without a caller that keeps the rest.
// 1. The rest as a body of boundary "ffmpeg": in pieces the framer gives the
//    same parts as in one piece.
// 2. The rest drives a writer of multipart bodies: a random boundary (half of
//    them beginning with "--"), parts of random sizes (some larger than the
//    receive buffer) behind either form of delimiter line, and dash-free
//    garbage between them. Whole and in pieces, the framer must deliver
//    exactly the parts written.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "http/HttpResponseReader.h"
#include "http/MultipartFramer.h"

namespace {

const char kBoundary[] = "ffmpeg";
const size_t kSizeBytes = 4;
const size_t kMaxParts = 32;
// RFC 2046 boundary characters, the blank left out.
const char kBoundaryChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=?";

void OnPart(void* pUser, uint8_t* pData, uint32_t uLen) {
  static_cast<std::vector<std::string>*>(pUser)->emplace_back(reinterpret_cast<char*>(pData), uLen);
}

std::vector<std::string> Run(const uint8_t* pSizes, const std::string& strBoundary, const std::string& strBody,
                             uint32_t uKeepRoom, bool bWhole) {
  MultipartFramer framer;
  framer.SetBoundary(strBoundary.data(), static_cast<uint32_t>(strBoundary.size()));
  std::vector<std::string> vParts;
  std::string strKept;
  size_t nPos = 0;
  for (size_t i = 0; nPos < strBody.size(); ++i) {
    size_t n = bWhole ? strBody.size() : 1 + (pSizes[i % kSizeBytes] * 131u) % 40000u;
    n = std::min(n, strBody.size() - nPos);
    if (uKeepRoom > 0) n = std::min(n, uKeepRoom - strKept.size());
    strKept.append(strBody, nPos, n);
    nPos += n;
    uint32_t uUsed = framer.Feed(reinterpret_cast<uint8_t*>(&strKept[0]), static_cast<uint32_t>(strKept.size()),
                                 uKeepRoom, &OnPart, &vParts);
    FUZZ_CHECK(uUsed <= strKept.size());
    FUZZ_CHECK(uKeepRoom > 0 || uUsed == strKept.size());
    strKept.erase(0, uUsed);
    FUZZ_CHECK(uKeepRoom == 0 || strKept.size() < uKeepRoom);
  }
  return vParts;
}

// The bytes of the input in turn; 0 once they are used up.
class ByteSource {
 public:
  ByteSource(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}
  uint8_t Next() { return m_nPos < m_nSize ? m_pData[m_nPos++] : 0; }
  bool Empty() const { return m_nPos >= m_nSize; }

 private:
  const uint8_t* m_pData;
  size_t m_nSize;
  size_t m_nPos = 0;
};

// A body of multipart parts written from the input, and the parts in it.
struct Written {
  std::string strBoundary;
  std::string strBody;
  std::vector<std::string> vParts;
};

Written Write(ByteSource* pSource) {
  Written out;
  const uint8_t uShape = pSource->Next();
  const bool bDashed = (uShape & 1) != 0;
  const size_t nChars = 1 + (uShape >> 1) % (MultipartFramer::kMaxBoundaryLen - 2);
  if (bDashed) out.strBoundary = "--";
  for (size_t i = 0; i < nChars; ++i) out.strBoundary += kBoundaryChars[pSource->Next() % (sizeof(kBoundaryChars) - 1)];
  if ((uShape & 0x80) != 0) out.strBody = "\r\n";
  while (!pSource->Empty() && out.vParts.size() < kMaxParts) {
    const uint8_t uPart = pSource->Next();
    for (uint8_t i = 0; i < (uPart >> 5); ++i) {
      const char c = static_cast<char>(pSource->Next());
      out.strBody += c == '-' ? '_' : c;
    }
    // The bare form (the boundary itself) only for a boundary that begins with "--".
    out.strBody += (bDashed && (uPart & 1) != 0) ? out.strBoundary : "--" + out.strBoundary;
    size_t nSize = (static_cast<size_t>(pSource->Next()) << 8 | pSource->Next()) % 3000;
    if ((uPart & 2) != 0) nSize *= 23;  // up to 69 KB: assembled outside the receive buffer
    std::string strData;
    for (size_t i = 0; i < nSize; ++i) strData += static_cast<char>(pSource->Empty() ? i * 7 : pSource->Next());
    out.strBody += "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(nSize) + "\r\n\r\n" + strData +
                   "\r\n";
    out.vParts.push_back(strData);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < kSizeBytes) return 0;
  const uint8_t* pRest = pData + kSizeBytes;
  const size_t nRest = nSize - kSizeBytes;
  const std::string strBody(reinterpret_cast<const char*>(pRest), nRest);
  const std::vector<std::string> vWhole = Run(pData, kBoundary, strBody, 0, true);
  FUZZ_CHECK(Run(pData, kBoundary, strBody, 0, false) == vWhole);
  FUZZ_CHECK(Run(pData, kBoundary, strBody, HttpResponseReader::kBufferSize, false) == vWhole);

  ByteSource source(pRest, nRest);
  const Written written = Write(&source);
  FUZZ_CHECK(Run(pData, written.strBoundary, written.strBody, 0, true) == written.vParts);
  FUZZ_CHECK(Run(pData, written.strBoundary, written.strBody, 0, false) == written.vParts);
  FUZZ_CHECK(Run(pData, written.strBoundary, written.strBody, HttpResponseReader::kBufferSize, false) ==
             written.vParts);
  return 0;
}
