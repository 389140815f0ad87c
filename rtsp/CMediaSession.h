// The parsed form of one SDP description: session attributes and, in SDP
// order, one CMediaSubsession per accepted media section. The session owns
// its subsessions.
// Range and scale (answers on completion threads) and the closing flag (set by
// the close, read by receive completions) are atomic.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include "foundation/log/ReportCodes.h"
#include "rtsp/IRtspMediaSession.h"
#include "rtsp/sdp/SdpDescription.h"
#include "zrt.h"

class CMediaSubsession;
class IRtspRequestOwner;
class VQStream;

class CMediaSession : public IRtspMediaSession {
 public:
  static constexpr uint32_t kReportInvalidLine = kReportRtspSdpInvalidLine;
  static constexpr uint32_t kReportNoMemory = kReportRtspSdpMemory;
  static constexpr uint32_t kReportUnknownPayload = kReportRtspSdpUnknownPayload;
  // Pull stream types: bit 0 video, bit 1 audio, this value every medium.
  static constexpr uint32_t kPullEveryMedium = 255;
  // Media sections a session takes; later ones are left out. A source has a
  // handful (video, audio, metadata); each section costs a SETUP and either
  // a UDP port pair or two one-byte interleaved channels (0-254, 255 is none).
  static constexpr uint32_t kMaxSubsessions = 64;

  // Parses the SDP for the stream; null when the text is refused (reported
  // kReportRtspSdpInvalidLine or kReportRtspSdpUnknownPayload) or memory runs
  // out. A refusal leaves nothing.
  static CMediaSession* CreateNew(const char* pszSdp, VQStream* pStream, IRtspRequestOwner* pOwner);
  // Destroys the subsessions still listed (DestroySubsessions), then the session.
  static void Destroy(CMediaSession* pSession);

  CMediaSession(const CMediaSession&) = delete;
  CMediaSession& operator=(const CMediaSession&) = delete;

  // True when the text is accepted. Used once, by CreateNew.
  bool InitializeWithSDP(const char* pszSdp);
  // Clears every subsession's callbacks, closes its sockets and destroys it.
  // With sockets bound this runs under the owner's registry mutex.
  void DestroySubsessions();

  // Set by the teardown: completed receives are then dropped, not re-posted.
  void SetClosing() { m_uClosing.store(1); }
  bool IsClosing() const { return m_uClosing.load() != 0; }

  // Raises the session range where the values are larger.
  void RaisePlayRange(double dStart, double dEnd);

  // ---- IRtspMediaSession ----
  void SetScale(float fScale) override { m_fScale.store(fScale); }
  void SetPlayStartTime(double dStart) override { m_dPlayStartTime.store(dStart); }
  void SetPlayEndTime(double dEnd) override { m_dPlayEndTime.store(dEnd); }
  bool HasOneSubsession() const override;
  IRtspSubsession* GetSubsession(uint32_t uIndex) override;

  CMediaSubsession* GetFirstSubsession() const { return m_pFirstSubsession; }
  uint32_t GetSubsessionCount() const { return m_uSubsessionCount; }
  double GetPlayStartTime() const { return m_dPlayStartTime.load(); }
  double GetPlayEndTime() const { return m_dPlayEndTime.load(); }
  float GetScale() const { return m_fScale.load(); }
  const char* GetMediaType() const { return m_pszMediaType; }
  const char* GetControlUrl() const { return m_pszControlUrl; }
  IRtspRequestOwner* GetOwner() const { return m_pOwner; }
  ZRT_HANDLE GetAsyncIO() const { return m_hAsyncIO; }
  VQStream* GetStream() const { return m_pStream; }
  // The description the session was made from.
  const SdpDescription& GetDescription() const { return m_description; }

 private:
  CMediaSession(VQStream* pStream, IRtspRequestOwner* pOwner);
  ~CMediaSession();

  int32_t StreamId() const;
  // Logs and reports the line; false.
  bool ReportInvalidLine(const char* pszLine);
  // Session-level control, ranges and type; false when memory runs out.
  bool ApplySessionAttributes();
  bool ReplaceText(char** ppszField, const char* pszValue);
  bool AcceptsMedium(const std::string& strMedium) const;
  // Makes the section's subsession where its media line was read and its
  // medium is pulled. With pszInvalidLine (the line that ended the section)
  // that line is reported once the section is read, and the text refused.
  bool ReadSection(const SdpMediaSection& stSection, const char* pszInvalidLine);
  bool FinishSubsession(CMediaSubsession* pSubsession);
  void Append(CMediaSubsession* pSubsession);
  void ReportNoMemory();

  IRtspRequestOwner* m_pOwner;
  ZRT_HANDLE m_hAsyncIO;
  CMediaSubsession* m_pFirstSubsession = nullptr;
  CMediaSubsession* m_pLastSubsession = nullptr;
  uint32_t m_uSubsessionCount = 0;
  std::atomic<double> m_dPlayStartTime{0.0};
  std::atomic<double> m_dPlayEndTime{-1.0};
  std::atomic<float> m_fScale{1.0f};
  char* m_pszMediaType = nullptr;
  char* m_pszControlUrl = nullptr;
  VQStream* m_pStream;
  SdpDescription m_description;
  std::atomic<uint32_t> m_uClosing{0};
};
