// One download of the HLS client: a GET through a nested HTTP handle
// (protocol 4) of the library's own interface, run to the end of its body.
// A playlist body is kept in a buffer; segment pieces go to a sink as they
// arrive. Only the thread that calls Get creates, closes and destroys the
// nested handle; the callbacks only record what arrived and wake it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "zrt.h"

class VQStream;

class HlsNestedGet {
 public:
  enum Kind : uint32_t { kPlaylist = 0, kSegment = 1 };
  // Receives each body piece of a 200 answer (kSegment).
  typedef void (*PieceSink)(void* pUser, uint8_t* pData, uint32_t uLen);

  // A playlist larger than this fails its download.
  static constexpr size_t kMaxPlaylistBytes = 8u << 20;

  HlsNestedGet(Kind eKind, VQStream* pOuter, PieceSink pfnSink, void* pSinkUser);
  ~HlsNestedGet();
  HlsNestedGet(const HlsNestedGet&) = delete;
  HlsNestedGet& operator=(const HlsNestedGet&) = delete;

  // Runs one GET of pszUrl to the end of its body, by ullDeadlineMs
  // (ZRT_GetTimeTick64): a playlist's wait ends there whatever arrives; a
  // segment's moves on by the outer stream's time-out while its body makes
  // progress. 0 when the answer was complete (check StatusCode: the body of a
  // non-200 answer is dropped); the nested handle's code when it cannot
  // start; VQC_ERR_IO when the wait ends, the body ends early or Stop was
  // called; VQC_ERR_PROTOCOL for a playlist over kMaxPlaylistBytes.
  int32_t Get(const char* pszUrl, uint64_t ullDeadlineMs);

  uint32_t StatusCode() const { return m_uStatus.load(); }
  // The kept body of a playlist, NUL-terminated; valid until the next Get.
  const char* Text() const { return m_pBuffer ? m_pBuffer : ""; }
  size_t TextLen() const { return m_nTextLen; }
  uint64_t BytesReceived() const { return m_ullRecv.load(); }

  // Stop ends a running Get and makes later ones fail until Arm.
  void Stop();
  void Arm() { m_bStopped.store(false); }

 private:
  // The user pointer of one nested handle's callbacks.
  struct Context {
    HlsNestedGet* pGet;
    uint32_t uGeneration;
  };
  enum End : uint32_t { kEndNone = 0, kEndClosed = 1, kEndComplete = 2 };

  static void DataCbf(int32_t iId, uint32_t uDataType, uint8_t* pData, uint32_t uLen, void* pUser);
  static void MsgCbf(int32_t iId, uint32_t uMsgType, void* pData, uint32_t uLen, void* pUser);
  static HlsNestedGet* Current(void* pUser);

  void Reset();
  int32_t Start(const char* pszUrl, Context* pContext, uint64_t ullDeadlineMs);
  int32_t Wait(const char* pszUrl, uint64_t ullDeadlineMs);
  bool IsFinished() const;
  int32_t Outcome(const char* pszUrl) const;
  void OnHead(const uint8_t* pData, uint32_t uLen);
  void OnBody(uint8_t* pData, uint32_t uLen);
  bool Append(const uint8_t* pData, uint32_t uLen);
  void PassCertFiles(int32_t iHandle);
  const char* KindText() const { return m_eKind == kPlaylist ? "m3u8 file" : "pstSement data"; }

  const Kind m_eKind;
  VQStream* const m_pOuter;
  const PieceSink m_pfnSink;
  void* const m_pSinkUser;
  ZRT_Sema m_sem;
  std::atomic<uint32_t> m_uGeneration{0};
  std::atomic<bool> m_bStopped{false};
  std::atomic<uint32_t> m_uStatus{0};
  std::atomic<int64_t> m_llBodyLen{-1};
  std::atomic<uint64_t> m_ullRecv{0};
  std::atomic<uint32_t> m_uEnd{kEndNone};
  std::atomic<bool> m_bTooLarge{false};
  char* m_pBuffer = nullptr;
  size_t m_nCapacity = 0;
  size_t m_nTextLen = 0;
};
