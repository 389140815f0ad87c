#include "rtmp/RTMPPullSession.h"

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "rtmp/RtmpAnswer.h"
#include "rtmp/RtmpCommands.h"
#include "rtmp/RtmpMessageType.h"
#include "rtmp/RtmpSessionOwner.h"

namespace {

const char kTag[] = "RTMP";
const int32_t kCommandRoom = 4096;

struct CodecName {
  const char* pszName;
  uint32_t uCodec;
};
struct CodecNumber {
  double dNumber;
  uint32_t uCodec;
};
// Metadata may give a codec as text or as a number, and both tables lead to the same code: "avc1"
// and 7 give 0x100, "hevc" and 12 give 5.
const CodecName kVideoNames[] = {{"avc1", 0x100}, {"hevc", 5}};
const CodecNumber kVideoNumbers[] = {{4, 0xF1}, {7, 0x100}, {12, 5}};
const CodecName kAudioNames[] = {{"mp4a", 0x2001}};
const CodecNumber kAudioNumbers[] = {{2, 0xF5}, {10, 0x2001}, {7, 0x7111}, {8, 0x7110}};

// Tries the property as text, then as a number. A value in neither table leaves *puCodec as it
// was, so a video number of 2 does not clear a codec found earlier.
template <size_t N, size_t M>
void ReadCodec(const RtmpAnswer& answer, const char* pszProperty, const CodecName (&names)[N],
               const CodecNumber (&numbers)[M], uint32_t* puCodec) {
  for (const CodecName& name : names) {
    if (answer.PropertyIs(pszProperty, name.pszName)) *puCodec = name.uCodec;
  }
  double dValue = 0;
  if (!answer.GetNumber(pszProperty, &dValue)) return;
  for (const CodecNumber& number : numbers) {
    if (dValue == number.dNumber) *puCodec = number.uCodec;
  }
}

}  // namespace

// The caller must hold m_sendMutex, and it must not be locked again here because std::mutex is not
// recursive. nLen is the command builder's result, so a negative length means nothing was built;
// the reset then keeps half a message from going out with the next send.
int32_t RTMPPullSession::SendCommand(int32_t nLen, const uint8_t* pCommand) {
  if (nLen < 0 || SetAmfCommandMsg(pCommand, nLen) != 0) {
    m_sndBuffer.Reset();
    return VQC_ERR_CREATE;
  }
  return SendSndBuffer() == 0 ? 0 : VQC_ERR_PROTOCOL;
}

int32_t RTMPPullSession::SendPlayOrPublishMsg() {
  std::lock_guard<std::mutex> lock(m_sendMutex);
  uint8_t aCommand[kCommandRoom];
  const int32_t nRet = SendCommand(RtmpCommands::Play(m_url.strStreamName, aCommand, kCommandRoom), aCommand);
  if (nRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]Send PlayMsg failed! %x", Id(), static_cast<uint32_t>(nRet));
  return nRet == 0 ? 0 : VQC_ERR_PROTOCOL;
}

int32_t RTMPPullSession::SendStreamCtrl(VQC_CTRL_INFO* pCtrl, uint32_t uCtrlType) {
  if (!pCtrl) return VQC_ERR_PARAM;
  // Control needs a started stream that has not completed; before the play start or after the end
  // nothing is sent.
  if (m_enumSessionState.load() != kStarted || m_bPlayComplete.load()) return VQC_ERR_PROTOCOL;
  uint8_t aCommand[kCommandRoom];
  std::lock_guard<std::mutex> lock(m_sendMutex);
  int32_t nRet;
  switch (uCtrlType) {
    case VQC_CTRL_PAUSE:
      // The last video timestamp becomes the pause position and is kept for resume. If it is 42000
      // here, both the pause and the later resume carry 42000.
      m_nPausePosition.store(m_uVideoTime.load());
      nRet = SendCommand(RtmpCommands::Pause(true, m_nPausePosition.load(), aCommand, kCommandRoom), aCommand);
      if (nRet == 0) VQC_LOG(3, kTag, "VqcId[%03d]Send Pause Message Success! %u", Id(), m_nPausePosition.load());
      return nRet;
    case VQC_CTRL_RESUME:
      // m_bPaused follows the server's Pause.Notify and not the sending of pause, so a resume
      // without that notice returns 0 and sends nothing.
      if (!m_bPaused.load()) return 0;
      nRet = SendCommand(RtmpCommands::Pause(false, m_nPausePosition.load(), aCommand, kCommandRoom), aCommand);
      if (nRet == 0) VQC_LOG(3, kTag, "VqcId[%03d]Send Resume Message Success! %u", Id(), m_nPausePosition.load());
      return nRet;
    case VQC_CTRL_RANGE:
      if (pCtrl->dNptStart < 0) {
        VQC_REPORT(m_pStream->GetReporter(), kReportRtmpBadRangeStart, "[id:%d]VQC_CTRL_RANGE but dNptStart err %f",
                   Id(), pCtrl->dNptStart);
        return VQC_ERR_PARAM;
      }
      nRet = SendCommand(RtmpCommands::Seek(pCtrl->dNptStart, aCommand, kCommandRoom), aCommand);
      if (nRet == 0) {
        VQC_LOG(3, kTag, "Send Seek Message Success, id: %d, Seek Time: %f!", Id(), pCtrl->dNptStart);
      }
      return nRet;
    default: return VQC_ERR_NOT_SUPPORTED;
  }
}

// Returning 0 lets HandleCommandMsg move to kStarted, while 1 leaves the state alone so that the
// next answer is tried; a NetStream.Play.Reset ahead of Play.Start is passed over this way. A
// missing stream also returns 0, after the host has been told.
int32_t RTMPPullSession::ReceivedPlayOrPublishStartMsg(const RtmpAnswer& answer) {
  if (answer.PropertyIs("code", "NetStream.Play.Start")) return 0;
  if (!answer.PropertyIs("code", "NetStream.Play.StreamNotFound")) {
    ReportCode(kReportRtmpNotStreamNotFound,
               "recv StreamNotFoundMsg, but AMF not 'code','NetStream.Play.StreamNotFound'");
    return 1;
  }
  static const char kNotFoundText[] = "Stream Not found";
  VQC_LOG(4, kTag, "VqcId[%03d]Stream Not found", Id());
  // The length leaves out the terminating zero: 16 for this text.
  m_pStream->PostMessage(VQC_MSG_CLOSED, const_cast<char*>(kNotFoundText), sizeof(kNotFoundText) - 1);
  // Nothing more reaches the host: the core closes the stream.
  EndOnce();
  return 0;
}

void RTMPPullSession::DeliverMedia(uint32_t uMsgType, uint8_t* pData, int32_t nLen) {
  if (!m_bStreamInfoSent) {
    m_bStreamInfoSent = true;
    m_pStream->DeliverData(VQC_DATA_RTMP_INFO, reinterpret_cast<uint8_t*>(&m_stInfo), sizeof(m_stInfo));
  }
  m_pStream->DeliverData(uMsgType == RtmpMessageType::kAudio ? VQC_DATA_AUDIO : VQC_DATA_VIDEO, pData, static_cast<uint32_t>(nLen));
}

int32_t RTMPPullSession::ProcessDataAfterConnection(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen,
                                                    const RtmpAnswer* pAnswer) {
  if (m_enumSessionState.load() != kStarted) {
    VQC_LOG(4, kTag, "VqcId[%03d]Connect is not Finished, But Recv Media Data !!!", Id());
  }
  if (m_bPlayComplete.load() || IsEnded()) return 0;
  using namespace RtmpMessageType;
  switch (stHeader.nMsgTypeId) {
    case kAudio:
    case kVideo:
    case kAggregate: DeliverMedia(stHeader.nMsgTypeId, pData, nLen); return 0;
    case kAmf3Data:
    case kAmf0Data:
      if (pAnswer) ReceivedOnMetaDataMsg(*pAnswer);
      return 0;
    case kAmf3Command:
    case kAmf0Command:
      if (pAnswer) ReceivedStatus(*pAnswer);
      return 0;
    default: return 0;
  }
}

void RTMPPullSession::SetPaused(bool bPaused) {
  m_bPaused.store(bPaused);
  if (m_pOwner) m_pOwner->SetSessionPaused(bPaused);
}

// The tests are independent of each other, so one notice runs through all of them and each test
// that does not match files its own report.
void RTMPPullSession::ReceivedStatus(const RtmpAnswer& answer) {
  if (answer.PropertyIs("code", "NetStream.Seek.Notify")) {
    VQC_LOG(3, kTag, "VqcId[%03d]Seek Notify", Id());
  } else {
    ReportCode(kReportRtmpNotSeekNotify, "recv SeekNotifyMs, buf AMF not 'code' or NetStream.Seek.Notify");
  }
  if (answer.PropertyIs("code", "NetStream.Pause.Notify")) {
    SetPaused(true);
  } else {
    ReportCode(kReportRtmpNotPauseNotify, "recv PauseNotifyMsg, buf AMF not 'code' or NetStream.Pause.Notify");
  }
  if (answer.PropertyIs("code", "NetStream.Unpause.Notify")) {
    SetPaused(false);
  } else {
    ReportCode(kReportRtmpNotUnpauseNotify, "recv UnpauseNotifyMsg, buf AMF not 'code' or NetStream.Unpause.Notify");
  }
  if (answer.PropertyIs("code", "NetStream.Play.Complete") || answer.PropertyIs("code", "NetStream.Play.Stop")) {
    VQC_LOG(3, kTag, "VqcId[%03d]Play Complete", Id());
    // From here ProcessDataAfterConnection drops what is left of the current read. The host is
    // told later, by ProcessRevMsg, once the reader has returned.
    m_bPlayComplete.store(true);
  } else {
    ReportCode(kReportRtmpNotPlayComplete,
               "recv PlayCompleteMsg, but AMF not 'code','NetStream.Play.Complete',or NetStream.Play.Stop");
  }
}

void RTMPPullSession::ReceivedOnMetaDataMsg(const RtmpAnswer& answer) {
  // Accepts the plain form, with "onMetaData" as the first value, and the wrapped form, where
  // "@setDataFrame" comes first and "onMetaData" second.
  const bool bMetaData =
      answer.ValueIs(0, "onMetaData") || (answer.ValueIs(0, "@setDataFrame") && answer.ValueIs(1, "onMetaData"));
  if (!bMetaData) {
    ReportCode(kReportRtmpNotMetaData, "recv OnMetaDataMsg, but AMF not onMetaData");
    return;
  }
  ReadCodec(answer, "videocodecid", kVideoNames, kVideoNumbers, &m_stInfo.uVideoCodec);
  ReadCodec(answer, "audiocodecid", kAudioNames, kAudioNumbers, &m_stInfo.uAudioCodec);
  answer.GetNumber("framerate", &m_stInfo.dFramerate);
  answer.GetNumber("audiosamplerate", &m_stInfo.dAudioSampleRate);
  answer.GetNumber("audiochannels", &m_stInfo.dAudioChannels);
  answer.GetNumber("width", &m_stInfo.dWidth);
  answer.GetNumber("height", &m_stInfo.dHeight);
  answer.GetNumber("duration", &m_stInfo.dDuration);
}
