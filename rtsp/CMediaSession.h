// The parsed form of one SDP description: session attributes and, in SDP
// order, one CMediaSubsession per accepted media section. The session owns
// its subsessions.
#pragma once

#include <stdint.h>

#include <atomic>

#include "foundation/log/ReportCodes.h"
#include "rtsp/IRtspMediaSession.h"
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
  // Validates one line (reported and logged when invalid) and finds the next
  // (null at the end of the text).
  bool ParseSDPLine(const char* pszLine, const char** ppszNext);
  // "a=type:" into the media type: true when it matched and was stored.
  bool ParseTypeAttr(const char* pszLine);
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

 private:
  enum SectionResult { kSectionDone, kSectionFailed };

  CMediaSession(VQStream* pStream, IRtspRequestOwner* pOwner);
  ~CMediaSession();

  int32_t StreamId() const;
  // Session-level control, range and type; false when memory runs out.
  bool ApplySessionAttribute(const char* pszLine);
  bool ReplaceText(char** ppszField, const char* pszValue);
  bool AcceptsMedium(const char* pszMedium) const;
  // Reads the media section at pszLine; *ppszNext becomes the next media line or null.
  SectionResult ParseMediaSection(const char* pszLine, const char** ppszNext);
  SectionResult SkipSection(const char* pszLine, const char** ppszNext);
  SectionResult ReadSectionLines(CMediaSubsession* pSubsession, const char* pszLine, const char** ppszNext);
  SectionResult FinishSubsession(CMediaSubsession* pSubsession, const char* pszLine, const char* pszEnd);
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
  std::atomic<uint32_t> m_uClosing{0};
};
