// The request engine's answer handling end to end, without a socket: bytes
// land in the engine's message buffer as its receives deliver them and go
// through ProcessResponseHandler until an answer is handled or refused.
// What the engine made of it must not depend on how the bytes were cut.
#include <string.h>

#include "fuzz/FuzzInput.h"
#include "rtsp/CRtspRequest.h"
#include "rtsp/IRtspMediaSession.h"
#include "rtsp/IRtspRequestOwner.h"
#include "rtsp/IRtspSubsession.h"
#include "rtsp/RtspResponseParser.h"

namespace {

// Writes down every call the engine makes on the media objects and the client.
class Recorder {
 public:
  void Add(const std::string& strEvent) { m_strEvents += strEvent + "\n"; }
  const std::string& Events() const { return m_strEvents; }

 private:
  std::string m_strEvents;
};

class FakeSession;

class FakeSubsession : public IRtspSubsession {
 public:
  FakeSubsession(FakeSession* pSession, Recorder* pRecorder, const char* pszMedium, const char* pszControl)
      : m_pSession(pSession), m_pRecorder(pRecorder), m_pszMedium(pszMedium), m_pszControl(pszControl) {}
  IRtspMediaSession* GetMediaSession() override;
  const char* GetMediumName() const override { return m_pszMedium; }
  uint32_t GetPayloadFormat() const override { return 96; }
  const char* GetControlPath() const override { return m_pszControl; }
  void SetPlayStartTime(double d) override {
    m_pRecorder->Add(std::string(m_pszMedium) + " start " + std::to_string(d));
  }
  void SetPlayEndTime(double d) override { m_pRecorder->Add(std::string(m_pszMedium) + " end " + std::to_string(d)); }
  void SetRtpInfo(const char* pszUrl, uint16_t uSeq, uint32_t uTimestamp) override {
    m_pRecorder->Add(std::string(m_pszMedium) + " rtp-info " + pszUrl + " " + std::to_string(uSeq) + " " +
                     std::to_string(uTimestamp));
  }

 private:
  FakeSession* m_pSession;
  Recorder* m_pRecorder;
  const char* m_pszMedium;
  const char* m_pszControl;
};

class FakeSession : public IRtspMediaSession {
 public:
  explicit FakeSession(Recorder* pRecorder)
      : m_pRecorder(pRecorder),
        m_video(this, pRecorder, "video", "trackID=0"),
        m_audio(this, pRecorder, "audio", "trackID=1") {}
  void SetScale(float f) override { m_pRecorder->Add("scale " + std::to_string(f)); }
  void SetPlayStartTime(double d) override { m_pRecorder->Add("session start " + std::to_string(d)); }
  void SetPlayEndTime(double d) override { m_pRecorder->Add("session end " + std::to_string(d)); }
  bool HasOneSubsession() const override { return false; }
  IRtspSubsession* GetSubsession(uint32_t u) override { return u == 0 ? &m_video : u == 1 ? &m_audio : nullptr; }
  FakeSubsession* Audio() { return &m_audio; }

 private:
  Recorder* m_pRecorder;
  FakeSubsession m_video, m_audio;
};

IRtspMediaSession* FakeSubsession::GetMediaSession() { return m_pSession; }

class FakeOwner : public IRtspRequestOwner {
 public:
  explicit FakeOwner(Recorder* pRecorder) : m_pRecorder(pRecorder) {}
  int32_t DoSignal(const char*, RtspAnswerResult, Authentic*, bool) override { return 0; }
  int32_t SignalOpenResult(uint32_t) override { return 0; }
  void SetMediaInfo(char* pszAddress, uint16_t uPort, uint8_t uChannel) override {
    m_pRecorder->Add(std::string("media ") + (pszAddress ? pszAddress : "(none)") + " " + std::to_string(uPort) + " " +
                     std::to_string(uChannel));
  }
  uint32_t GetState() const override { return kStateRunning - 1; }
  int32_t GetManageId() const override { return -1; }
  uint32_t GetManageGeneration() const override { return 0; }

 private:
  Recorder* m_pRecorder;
};

std::string Handle(const PieceLayout& layout, bool bWhole) {
  Recorder recorder;
  FakeOwner owner(&recorder);
  FakeSession session(&recorder);
  CRtspRequest* pRequest = CRtspRequest::CreateNew(nullptr, &owner);
  FUZZ_CHECK(pRequest != nullptr);
  // An audio subsession of two: its range stays off the session.
  pRequest->SetCurrentSubsession(session.Audio());
  RtspAnswerResult eResult = RtspAnswerResult::kNeedMore;
  auto receive = [&](const uint8_t* pPiece, size_t nLen) {
    uint32_t uHeld = pRequest->GetMsgLength();
    memcpy(pRequest->GetMsgBuffer() + uHeld, pPiece, nLen);
    pRequest->SetMsgLength(uHeld + static_cast<uint32_t>(nLen));
    eResult = pRequest->ProcessResponseHandler(pRequest->GetMsgBuffer(), pRequest->GetMsgLength());
    // A request of the server was taken out of the buffer: that ends this answer too.
    return eResult == RtspAnswerResult::kNeedMore && pRequest->GetMsgLength() != 0;
  };
  if (bWhole) {
    receive(layout.Payload(), layout.PayloadSize());
  } else {
    layout.ForEachPiece(receive);
  }
  recorder.Add("result " + std::to_string(RtspAnswerResultCode(eResult)) + " status " +
               std::to_string(pRequest->GetResponseCode()) + " session " + pRequest->GetSession() + " timeout " +
               std::to_string(pRequest->GetSessionTimeout()) + " channel " +
               std::to_string(pRequest->GetInterleavedChannel()) + " resend " +
               std::to_string(pRequest->IsResendPending()) + " url " + pRequest->GetUrl());
  FUZZ_CHECK(pRequest->GetSession().size() <= kRtspMaxSessionIdLen);
  FUZZ_CHECK(pRequest->GetSessionTimeout() > 0);
  CRtspRequest::Destroy(pRequest);
  return recorder.Events();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  // An unreadable status line is also written to standard output.
  FUZZ_CHECK(freopen("/dev/null", "w", stdout) != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  PieceLayout layout(pData, nSize);
  // Small enough that the message buffer never fills, whatever is held in front.
  if (layout.PayloadSize() == 0 || layout.PayloadSize() > CRtspRequest::kMsgBufferSize / 4) return 0;
  CheckSameOutcome(Handle(layout, true), Handle(layout, false));
  return 0;
}
