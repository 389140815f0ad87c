// Cuts an endless multipart body (a camera's JPEG stream) into its parts as
// the bytes arrive. Each part is: the boundary line ("--" boundary CRLF; for
// a boundary that begins with "--", as cameras send, also the boundary
// itself and CRLF), a
// header line of a name and a value (the type), a header line of a name and
// the decimal part size, an empty line, the part's bytes and a CRLF; header
// names are not compared. Bytes before a boundary line are dropped
// (resynchronisation), and so is a part whose header does not fit that
// layout, announces 2 MiB or more, or whose bytes are not followed by CRLF.
//
// Parts that lie whole in the offered bytes are delivered in place; the rest
// of a larger part is assembled in a buffer of the framer's own. The result
// is the same however the bytes are split.
#pragma once

#include <stdint.h>

class MultipartFramer {
 public:
  static constexpr uint32_t kMaxBoundaryLen = 70;    // RFC 2046
  static constexpr uint32_t kMaxPartSize = 0x200000;  // 2 MiB, refused
  static constexpr uint32_t kMaxHeaderLen = 1024;     // the header lines after the boundary line

  typedef void (*PartFunc)(void* pUser, uint8_t* pData, uint32_t uLen);

  explicit MultipartFramer(int32_t iId = -1) : m_iId(iId) {}
  ~MultipartFramer();
  MultipartFramer(const MultipartFramer&) = delete;
  MultipartFramer& operator=(const MultipartFramer&) = delete;

  // The boundary parameter; false for one longer than 70 characters (no part
  // is found then). An empty boundary finds no part either.
  bool SetBoundary(const char* pBoundary, uint32_t uLen);
  // "--" boundary CRLF, or "".
  const char* BoundaryLine() const { return m_szLine; }
  // The boundary and CRLF when the boundary begins with "--", else "".
  const char* BareBoundaryLine() const { return m_szBareLine; }

  // Frames pData[0, uLen) and hands each whole part to pfnPart. Returns the
  // bytes used. With uKeepRoom 0 all are used (what is incomplete is kept
  // here). Otherwise the caller keeps the unused rest and offers it again with
  // more bytes behind it: only a part that fits uKeepRoom bytes from its
  // boundary line on is left to the caller that way.
  uint32_t Feed(uint8_t* pData, uint32_t uLen, uint32_t uKeepRoom, PartFunc pfnPart, void* pUser);

  // Parts dropped for a bad header or a size mismatch.
  uint32_t RefusedParts() const { return m_uRefused; }

 private:
  enum class State { kSeek, kData };
  struct Header {
    uint32_t uDataStart;  // offset of the part's bytes
    uint32_t uSize;
  };
  enum class HeaderResult { kOk, kIncomplete, kBad };

  uint32_t Scan(uint8_t* pData, uint32_t uLen, uint32_t uKeepRoom, PartFunc pfnPart, void* pUser);
  HeaderResult ReadHeader(const uint8_t* pData, uint32_t uLen, uint32_t uHeader, Header* pOut) const;
  // The first boundary line at or after uFrom (uLen when none), and its length.
  uint32_t FindBoundary(const uint8_t* pData, uint32_t uFrom, uint32_t uLen, uint32_t* puLineLen) const;
  uint32_t FillData(const uint8_t* pData, uint32_t uLen, PartFunc pfnPart, void* pUser);
  uint32_t ScanStash(const uint8_t* pData, uint32_t uLen, PartFunc pfnPart, void* pUser);
  void RescanStash(PartFunc pfnPart, void* pUser);
  bool Reserve(uint32_t uCapacity);
  bool Stash(const uint8_t* pData, uint32_t uLen);
  void DropStashFront(uint32_t uLen);
  void Refuse(const char* pszWhy, uint32_t uSize);

  int32_t m_iId;
  char m_szLine[kMaxBoundaryLen + 5] = {0};
  uint32_t m_uLineLen = 0;
  char m_szBareLine[kMaxBoundaryLen + 3] = {0};
  uint32_t m_uBareLen = 0;
  State m_eState = State::kSeek;
  uint32_t m_uNeed = 0;  // kData: part bytes and CRLF
  uint8_t* m_pStash = nullptr;
  uint32_t m_uStashCap = 0;
  uint32_t m_uStashLen = 0;
  uint32_t m_uRefused = 0;
};
