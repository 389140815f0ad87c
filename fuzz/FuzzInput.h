// Helpers of the fuzz targets: quiet logs, checks that abort, and inputs cut
// into receive-sized pieces.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "foundation/log/Log.h"

#define FUZZ_CHECK(cond)                                                         \
  do {                                                                           \
    if (!(cond)) {                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                   \
    }                                                                            \
  } while (0)

inline void DiscardLogLine(int32_t, const char*, const char*, va_list, void*) {}

// Log lines would cost most of the run time.
inline void SilenceLogs() { SetLogCallback(&DiscardLogLine, nullptr); }

// The text with bytes other than printable ASCII and line feeds as \xNN.
inline std::string Printable(const std::string& strText) {
  std::string strOut;
  for (unsigned char c : strText) {
    if (c == '\n' || (c >= 0x20 && c < 0x7f && c != '\\')) {
      strOut += static_cast<char>(c);
    } else {
      char szHex[8];
      snprintf(szHex, sizeof(szHex), "\\x%02x", c);
      strOut += szHex;
    }
  }
  return strOut;
}

// The same bytes cut differently must give the same result.
inline void CheckSameOutcome(const std::string& strWhole, const std::string& strPieces) {
  if (strWhole == strPieces) return;
  fprintf(stderr, "one piece:\n%s\nin pieces:\n%s\n", Printable(strWhole).c_str(), Printable(strPieces).c_str());
  abort();
}

// A fuzz input read as a layout and a payload. The low three bits of the
// first byte plus one tell how many size bytes follow; the pieces of the
// payload take those sizes in turn: a byte below 128 is a size of byte + 1,
// any other a size of (byte - 127) * 64.
class PieceLayout {
 public:
  PieceLayout(const uint8_t* pData, size_t nSize) {
    if (nSize == 0) return;
    size_t nSizes = (pData[0] & 7u) + 1;
    if (nSizes > nSize - 1) nSizes = nSize - 1;
    m_sizes.assign(pData + 1, pData + 1 + nSizes);
    m_pPayload = pData + 1 + nSizes;
    m_nPayload = nSize - 1 - nSizes;
  }

  const uint8_t* Payload() const { return m_pPayload; }
  size_t PayloadSize() const { return m_nPayload; }

  // Calls fn(piece, length) for each piece in order until fn returns false.
  template <typename Fn>
  void ForEachPiece(Fn fn) const {
    size_t nOffset = 0;
    for (size_t k = 0; nOffset < m_nPayload; ++k) {
      size_t nLen = m_sizes.empty() ? m_nPayload : SizeOf(m_sizes[k % m_sizes.size()]);
      if (nLen > m_nPayload - nOffset) nLen = m_nPayload - nOffset;
      if (!fn(m_pPayload + nOffset, nLen)) return;
      nOffset += nLen;
    }
  }

 private:
  static size_t SizeOf(uint8_t uByte) { return uByte < 128 ? uByte + 1u : (uByte - 127u) * 64u; }

  std::vector<uint8_t> m_sizes;
  const uint8_t* m_pPayload = nullptr;
  size_t m_nPayload = 0;
};
