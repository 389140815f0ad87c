// The HLS client of one stream: downloads and parses the playlist (and the
// variant playlists of a master), plays the last variant, and runs a download
// thread that hands every segment byte to the host in order; for a live
// playlist a reload thread merges new segments by sequence number.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "hls/HlsNestedGet.h"
#include "hls/HlsRecords.h"
#include "hls/M3u8Parser.h"
#include "zrt.h"

class VQStream;

class CHLSClient {
 public:
  // A live stream starts this many segments from the end of its playlist.
  static constexpr int32_t kLiveStartSegments = 4;
  // The reload period when the playlist gives none.
  static constexpr int64_t kMinReloadPeriodUs = 500000;

  // Null when the stream record has no URL or memory is short.
  static CHLSClient* CreateNew(VQStream* pStream);
  static void Destroy(CHLSClient* pClient);

  // Downloads and parses the playlists and starts the threads: 0 or VQC_ERR_STATE.
  int32_t Open();
  // Stops and joins the threads and frees the variants: 0.
  int32_t Close();

  // The download index of a new stream: for a live playlist whose variant has
  // at least kLiveStartSegments segments, that many from the end; else 0.
  static int32_t ChooseSegment(bool bLive, int32_t nSegments);

 private:
  explicit CHLSClient(VQStream* pStream);
  ~CHLSClient();

  // One downloaded segment or initialisation section, taken out of the list.
  struct SegmentCopy {
    uint32_t nSequence = 0;
    int32_t nDuration = -1;
    std::string strUrl;
    std::string strMapUrl;
  };

  // The playlists of the open, all fetched by ullDeadlineMs.
  int32_t OpenPlaylists(uint64_t ullDeadlineMs);
  // Fetches one playlist into the playlist buffer by ullDeadlineMs
  // (ZRT_GetTimeTick64): 0 or a result code.
  int32_t FetchM3u8(const std::string& strUrl, uint64_t ullDeadlineMs);
  // Parses the playlist buffer; the live flag follows every parse.
  int32_t ParseM3u8(const std::string& strUrl, M3u8Playlist* pPlaylist);
  // FetchM3u8, then ParseM3u8.
  int32_t DownloadM3u8(const std::string& strUrl, M3u8Playlist* pPlaylist, uint64_t ullDeadlineMs);
  int32_t OpenMaster(const M3u8Playlist& stMaster, uint64_t ullDeadlineMs);
  // The stream's time-out from now, as a deadline.
  uint64_t DeadlineFromNow() const;
  // Moves the segments of a parsed media playlist into a variant.
  void ApplyMedia(HLS_STREAM_T* pStream, M3u8Playlist* pPlaylist);
  HLS_STREAM_T* HlsNew(uint32_t uProgramId, uint64_t ullBandwidth, const std::string& strUrl);
  void SendMediaFormat(const MEDIA_FORMAT_T& stFormat);
  int32_t StartThreads();
  void FreeVariants();

  static void SegmentPiece(void* pUser, uint8_t* pData, uint32_t uLen);
  static void* DownloadThreadFunc(void* pArg);
  static void* ReloadThreadFunc(void* pArg);
  void DownloadThread();
  bool TakeNextSegment(SegmentCopy* pCopy);
  int32_t DownloadSegmentData(const SegmentCopy& stSegment);
  void ReloadThread();
  // One reload pass: 1 when segments were appended, 0 when not, -1 on failure.
  int32_t ReloadPlaylist();
  int32_t GetHttpLiveMetaPlaylist(std::vector<std::unique_ptr<HLS_STREAM_T>>* pCopies);
  // Sleeps unless Close comes first.
  void SleepUnlessStopped(int64_t llMs);

  VQStream* m_pStream;
  M3u8Parser m_parser;
  HlsNestedGet m_playlistGet;
  HlsNestedGet m_segmentGet;
  std::atomic<uint32_t> m_bReload{0};
  std::atomic<uint32_t> m_bDownload{0};
  std::atomic<bool> m_bLive{true};
  std::atomic<bool> m_bMediaFormatSent{false};
  std::vector<std::unique_ptr<HLS_STREAM_T>> m_vStreams;  // fixed after Open
  std::atomic<int32_t> m_nCurId{-1};
  std::atomic<int32_t> m_nCurSegId{0};
  std::atomic<int64_t> m_llSleepTimeUs{0};
  ZRT_Sema m_downloadSem;  // new segments appended, or Close
  ZRT_Sema m_stopSem;      // Close, for the threads' pauses
  ZRT_HANDLE m_hReloadThread = nullptr;
  ZRT_HANDLE m_hDownloadThread = nullptr;
  std::string m_strLastMapUrl;  // the initialisation section delivered last
};
