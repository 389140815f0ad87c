// The DASH client: fetches the manifest and both init segments at open, then
// a data thread fetches the first AdaptationSet's media segments (paced by
// their duration for a static manifest) while, for a dynamic manifest, a
// manifest thread refreshes it. Slot 0 carries the manifest, slot 1 the
// video init and media segments, slot 2 the audio init segment.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include "dash/MpdParse.h"
#include "zrt.h"

class DashRequest;
class VQStream;

class CDASHClient {
 public:
  static const uint32_t kInitWaitMs = 10000;
  static const size_t kMaxManifest = 16u << 20;
  static const uint32_t kDefaultUpdatePeriodMs = 2000;

  static CDASHClient* CreateNew(VQStream* pStream);
  static void Destroy(CDASHClient* pClient);

  int32_t Open();
  int32_t Close();

  // The URL up to its last '/' before any '?' or '#'; "" when it has none.
  static std::string getBaseUrl(const char* pszUrl);

 private:
  enum { kSlotManifest = 0, kSlotVideo = 1, kSlotAudio = 2, kSlots = 3 };
  struct Slot {
    CDASHClient* pClient = nullptr;
    uint32_t uIndex = 0;
    DashRequest* pRequest = nullptr;
    ZRT_HANDLE hSem = nullptr;
    int32_t iResult = 0;
    int32_t iBodyError = 0;
    bool bResend = false;  // the server had closed the kept-alive connection
    bool bRefused = false;  // the answer's status was not 200
  };

  explicit CDASHClient(VQStream* pStream);
  ~CDASHClient();
  int32_t Init();
  int32_t DoInit();
  // A wait of the open: kInitWaitMs, cut to what is left of the open's
  // time-out by ullDeadlineMs (at least 1 ms, which then runs out).
  static uint32_t OpenWaitMs(uint64_t ullDeadlineMs);
  int32_t HttpGet(const std::string& url, uint32_t uSlot, uint32_t uTimeoutMs);
  // One request and its wait, the connect included, within uTimeoutMs: 0 or a code.
  int32_t Exchange(const std::string& url, Slot* pSlot, uint32_t uTimeoutMs);
  static void HttpCallback(uint32_t uEvent, const void* pData, uint32_t uLen, void* pContext);
  void ProcBody(Slot* pSlot, const void* pData, uint32_t uLen);
  void StopThreads();
  // Waits up to uMs unless Close comes first: false when closing.
  bool PauseWhileRunning(uint32_t uMs);
  static void* DataThread(void* pArg);
  static void* MpdThread(void* pArg);
  void DataThreadRel();
  void MpdThreadRel();
  bool FetchSegment(const SegmentInfo& seg, uint32_t uTimescale, uint64_t* pullDurationMs);

  VQStream* m_pStream;
  std::string m_url;
  std::string m_manifest;
  Slot m_slots[kSlots];
  MpdParse m_mpd;
  ZRT_HANDLE m_hMpdThread = nullptr;
  ZRT_HANDLE m_hDataThread = nullptr;
  std::atomic<bool> m_bRunning{false};
  ZRT_HANDLE m_hMpdParsed = nullptr;  // posted after each refresh, and at close
  ZRT_HANDLE m_hStop = nullptr;       // posted at close, ends the pacing waits
  std::atomic<bool> m_bFormatSent{false};
};
