#include "rtmp/RTMPPushSession.h"

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "rtmp/RtmpAnswer.h"
#include "rtmp/RtmpCommands.h"
#include "rtmp/RtmpMessageType.h"
#include "rtmp/amf/BigEndian.h"

namespace {

const char kTag[] = "RTMP";
const uint32_t kMaxChunkSize = 0xFFFFFF;
const uint32_t kCsControl = 2;
const int32_t kCommandRoom = 4096;

}  // namespace

// For example, 0 gives 128, 4096 stays 4096 and 0x1000000 gives 0.
uint32_t RTMPPushSession::ChunkSizeOf(uint32_t uSetting) {
  if (uSetting == 0) return 128;
  return uSetting <= kMaxChunkSize ? uSetting : 0;
}

int32_t RTMPPushSession::SendPlayOrPublishMsg() {
  std::lock_guard<std::mutex> lock(m_sendMutex);
  uint8_t aCommand[kCommandRoom];
  const int32_t nLen = RtmpCommands::Publish(m_url.strStreamName, aCommand, kCommandRoom);
  if (nLen < 0 || SetAmfCommandMsg(aCommand, nLen) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]SetPublishMsg Err!", Id());
    m_sndBuffer.Reset();
    return VQC_ERR_CREATE;
  }
  if (SendSndBuffer() != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Send PublishMsg failed!", Id());
    return VQC_ERR_PROTOCOL;
  }
  const uint32_t uChunkSize = ChunkSizeOf(m_pStream->GetProtocolSettings().stRtmp.uChunkSize);
  uint8_t aSize[4];
  WriteBE32(aSize, 4, uChunkSize);
  // Written with the chunk size in force before it.
  int32_t nRet = SetMessage(aSize, 4, RtmpMessageType::kSetChunkSize, kCsControl);
  if (nRet != 0) return nRet;
  m_nOutChunkSize = static_cast<int32_t>(uChunkSize);
  return SendSndBuffer();
}

int32_t RTMPPushSession::ReceivedPlayOrPublishStartMsg(const RtmpAnswer& answer) {
  if (answer.PropertyIs("code", "NetStream.Publish.Start")) {
    VQC_LOG(3, kTag, "VqcId[%03d]Received publish start Msg success!", Id());
    return 0;
  }
  ReportCode(kReportRtmpNotPublishStart, "recv PublishStartMsg, buf AMF not 'code' or NetStream.Publish.Start");
  if (answer.PropertyIs("level", "error")) {
    VQC_LOG(5, kTag, "VqcId[%03d]publish refused by the server", Id());
    return VQC_ERR_PROTOCOL;
  }
  return 1;
}

// Nothing the server sends after the start is passed to the host; it is logged and dropped.
int32_t RTMPPushSession::ProcessDataAfterConnection(const RtmpChunkHeader&, uint8_t*, int32_t, const RtmpAnswer*) {
  if (m_enumSessionState.load() != kStarted) VQC_LOG(4, kTag, "VqcId[%03d]data before the publish start", Id());
  VQC_LOG(1, kTag, "VqcId[%03d]Connect is Finished !!!", Id());
  return 0;
}

int32_t RTMPPushSession::InputData(uint8_t* pData, uint32_t uLen) {
  if (m_enumSessionState.load() != kStarted) {
    ReportCode(kReportRtmpPushNotStarted, "InputData but not connect!");
    VQC_LOG(5, kTag, "VqcId[%03d]InputData but not connect! m_enumSessionState:%d", Id(), m_enumSessionState.load());
    return VQC_ERR_NO_ANSWER;
  }
  std::lock_guard<std::mutex> lock(m_sendMutex);
  // Bypasses m_sndBuffer; the lock keeps these bytes apart from a ping answer sent by the receive
  // path.
  const int32_t nRet = PostBytes(pData, uLen);
  if (nRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]InputData failed! ,%x", Id(), static_cast<uint32_t>(nRet));
  return nRet;
}
