#include "rtmp/RTMPSession.h"

#include <string.h>

#include <new>
#include <vector>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "net/Manage.h"
#include "net/TearDownGuard.h"
#include "rtmp/RtmpAnswer.h"
#include "rtmp/RtmpChunkWriter.h"
#include "rtmp/RtmpCommands.h"
#include "rtmp/RtmpReceiveResult.h"
#include "rtmp/RtmpMessageType.h"
#include "rtmp/TCPRequest.h"
#include "rtmp/amf/BigEndian.h"
#include "rtmp/handshake/RtmpHandshake.h"
#include "zrt.h"

namespace {

const char kTag[] = "RTMP";
const uint32_t kCsControl = 2;
const uint32_t kCsCommand = 3;
const uint16_t kEventPingRequest = 6;
const uint16_t kEventPingResponse = 7;
const uint16_t kEventSetBufferLength = 3;
const uint32_t kBufferLengthMs = 3000;
const int32_t kCommandRoom = 4096;
// ProcessHandshake: the connection was opened again for the simple handshake.
const int32_t kReopened = 1;
// OnRtmpMessage: the play has ended, stop reading.
const int32_t kPlayEnded = 1;

}  // namespace

RTMPSession::RTMPSession(VQStream* pStream, RtmpSessionOwner* pOwner)
    : m_pStream(pStream), m_pOwner(pOwner), m_reader(pStream->GetReporter(), pStream->GetId()) {
  m_sndBuffer.Init(kSndBufferSize);
  m_rcvBuffer.Init(kHandshakeAnswerLen + static_cast<int32_t>(TCPRequest::kRecvSize));
}

RTMPSession::~RTMPSession() { TCPRequest::Destroy(m_pRequest); }

int32_t RTMPSession::Id() const { return m_pStream->GetId(); }

void RTMPSession::ReportCode(uint32_t uCode, const char* pszText) {
  VQC_REPORT(m_pStream->GetReporter(), uCode, "[id:%d]%s", Id(), pszText);
}

RTMPSession* RTMPSession::Bind(RTMPSession* pSession) {
  if (!pSession) return nullptr;
  VQStream* pStream = pSession->m_pStream;
  pSession->m_pRequest = TCPRequest::CreateNew(pStream, pSession);
  Manage* pManage = pSession->m_pRequest ? Manage::Object() : nullptr;
  if (pManage) pManage->Register(&pSession->m_iManageId, &pSession->m_uManageGeneration);
  if (pSession->m_iManageId < 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]no socket request or registry id", pStream->GetId());
    delete pSession;
    return nullptr;
  }
  pSession->m_pRequest->SetRegistry(pSession->m_iManageId, pSession->m_uManageGeneration);
  return pSession;
}

void RTMPSession::Destroy(RTMPSession* pSession) {
  if (!pSession) return;
  VQC_LOG(2, "VQC", "RTMPSession Destroy START!");
  {
    // The guard spans both the socket close and the delete; the inner braces end it before the
    // last log line.
    TearDownGuard guard(pSession->m_iManageId, pSession->m_uManageGeneration);
    pSession->m_pRequest->CloseSocket();
    delete pSession;
  }
  VQC_LOG(2, "VQC", "RTMPSession Destroy END!");
}

int32_t RTMPSession::ParseRtmpURL(const char* pszUrl) {
  VQC_LOG(2, kTag, "VqcId[%03d]ParseRtmpURL,url:%s", Id(), MaskedUrl(pszUrl).Get());
  return m_url.Parse(pszUrl, m_pStream->GetReporter(), Id());
}

int32_t RTMPSession::Open(const char* pszUrl) {
  int32_t nRet = ParseRtmpURL(pszUrl);
  if (nRet != 0) return nRet;
  return Connect();
}

int32_t RTMPSession::Connect() {
  const uint32_t uTimeout = m_pStream->GetTimeout();
  VQC_LOG(2, kTag, "VqcId[%03d]connect start,timeout:%u", Id(), uTimeout);
  int32_t nRet = m_pRequest->Reconnect(m_url.strHost.c_str(), m_url.usPort, uTimeout);
  if (nRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]connect err,nRet:%d", Id(), nRet);
    return nRet;
  }
  // Must run before the state changes: SendC0C1 picks the complex handshake in kCreated and the
  // simple one in any other state. On a reopen the state is already kHandshake, which gives the
  // simple form.
  nRet = SendC0C1();
  if (nRet == 0) {
    // Before the receive is armed: its completion may run at once on another thread.
    m_enumSessionState.store(kHandshake);
    nRet = m_pRequest->StartRecv();
  }
  if (nRet == 0) return 0;
  VQC_LOG(5, kTag, "VqcId[%03d]err nRet:%d, reday close!", Id(), nRet);
  m_pRequest->CloseSocket();
  return nRet;
}

int32_t RTMPSession::Close() {
  VQC_LOG(2, kTag, "VqcId[%03d]PostDestroy", Id());
  // Closes the socket under the registry's mutex for this id. The session object itself stays
  // until Destroy.
  ZRT_Guard guard(Manage::Object() ? Manage::Object()->getMutex(m_iManageId) : nullptr);
  m_pRequest->CloseSocket();
  return 0;
}

// The one way out for bytes: to the socket or, when m_pSendCapture is set, into that buffer.
// Callers hold m_sendMutex so that sends keep their order.
int32_t RTMPSession::PostBytes(const uint8_t* pData, uint32_t uLen) {
  if (!m_pSendCapture) return m_pRequest->AsyncSendCopy(pData, uLen);
  return m_pSendCapture->Write(pData, static_cast<int32_t>(uLen)) == 0 ? 0 : VQC_ERR_CREATE;
}

int32_t RTMPSession::SendSndBuffer() {
  const int32_t nRet = PostBytes(m_sndBuffer.GetData(), static_cast<uint32_t>(m_sndBuffer.GetLen()));
  // Emptied even when the post failed, so a lost message is not sent again in front of the next
  // one.
  m_sndBuffer.Reset();
  return nRet;
}

// Appends one message to m_sndBuffer, cut into chunks of the current m_nOutChunkSize, and sends
// nothing. Several calls followed by one SendSndBuffer therefore go out together, in call order.
// Message stream id 1 is set on control messages and commands alike.
int32_t RTMPSession::SetMessage(const uint8_t* pPayload, int32_t nLen, uint8_t uType, uint32_t uCsId) {
  RtmpChunkHeader stHeader;
  stHeader.nMsgTypeId = uType;
  stHeader.nCsId = uCsId;
  stHeader.nMsId = 1;
  stHeader.nPayloadLen = nLen;
  return RtmpChunkWriter::MsgToChunk(pPayload, stHeader, static_cast<uint32_t>(m_nOutChunkSize), &m_sndBuffer);
}

int32_t RTMPSession::SetAmfCommandMsg(const uint8_t* pPayload, int32_t nLen) {
  if (!pPayload || nLen < 0) return VQC_ERR_CREATE;
  return SetMessage(pPayload, nLen, RtmpMessageType::kAmf0Command, kCsCommand);
}

// ---- handshake ----

int32_t RTMPSession::BuildComplexC0C1(uint8_t* pOut) {
  CryptoWrapper* pKeyPair =
      new (std::nothrow) CryptoWrapper(RtmpHandshake::kKeyBits, RtmpHandshake::kPrivateKeyBits);
  if (!pKeyPair) {
    VQC_LOG(5, kTag, "VqcId[%03d]Unable to New DH wrapper!", Id());
    ReportCode(kReportRtmpNoKeyPair, "Unable to New DH wrapper!");
    return VQC_ERR_CREATE;
  }
  int iInit = 0;
  const RtmpHandshake::Result eResult = RtmpHandshake::BuildComplexC0C1(
      *pKeyPair, static_cast<uint32_t>(ZRT_TimeNow() / 1000000), pOut, RtmpHandshake::kC0C1Size, &iInit);
  delete pKeyPair;
  switch (eResult) {
    case RtmpHandshake::Result::kOk: return 0;
    case RtmpHandshake::Result::kKeyInitFailed:
      VQC_LOG(5, kTag, "VqcId[%03d]Unable to initialize DH wrapper! nRet:%d", Id(), iInit);
      VQC_REPORT(m_pStream->GetReporter(), kReportRtmpKeyInit, "[id:%d]Unable to initialize DH wrapper! nRet:%d",
                 Id(), iInit);
      return VQC_ERR_CREATE;
    case RtmpHandshake::Result::kPublicKeyFailed:
      VQC_LOG(5, kTag, "VqcId[%03d]Couldn't write public key!", Id());
      ReportCode(kReportRtmpPublicKey, "Couldn't write public key!");
      return VQC_ERR_CREATE;
    default: return VQC_ERR_CREATE;
  }
}

int32_t RTMPSession::SendC0C1() {
  std::lock_guard<std::mutex> lock(m_sendMutex);
  m_sndBuffer.Reset();
  uint8_t aC0C1[RtmpHandshake::kC0C1Size];
  int32_t nRet = 0;
  if (m_enumSessionState.load() == kCreated) {
    VQC_LOG(2, kTag, "VqcId[%03d]SetComplexC0C1", Id());
    nRet = BuildComplexC0C1(aC0C1);
  } else {
    VQC_LOG(2, kTag, "VqcId[%03d]SetSimpleC0C1", Id());
    if (RtmpHandshake::BuildSimpleC0C1(static_cast<uint32_t>(ZRT_TimeNow() / 1000000), aC0C1, sizeof(aC0C1)) !=
        RtmpHandshake::Result::kOk) {
      nRet = VQC_ERR_CREATE;
    }
  }
  if (nRet != 0 || m_sndBuffer.Write(aC0C1, sizeof(aC0C1)) != 0) return VQC_ERR_CREATE;
  if (SendSndBuffer() != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Send C0C1 failed", Id());
    return VQC_ERR_PROTOCOL;
  }
  return 0;
}

int32_t RTMPSession::ProcessHandshake(const uint8_t* pData, int32_t nLen) {
  if (nLen == 0) {
    if (m_bSimpleHandshake) {
      VQC_LOG(2, kTag, "VqcId[%03d]Simple Handshake err too!!", Id());
      return VQC_ERR_CREATE;
    }
    return FallBackToSimpleHandshake();
  }
  if (m_rcvBuffer.Write(pData, nLen) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Input RcvBuffer Error!", Id());
    return VQC_ERR_CREATE;
  }
  const int32_t nHeld = m_rcvBuffer.GetLen();
  if (nHeld > kHandshakeAnswerLen) {
    VQC_LOG(5, kTag, "VqcId[%03d]receive s0 s1 s2 too Long! Recv Len: %d", Id(), nHeld);
    return VQC_ERR_PROTOCOL;
  }
  if (nHeld < kHandshakeAnswerLen) {
    VQC_LOG(2, kTag, "VqcId[%03d]receive s0 s1 s2  not enough! Recv Len: %d", Id(), nHeld);
    return kRtmpNeedMoreCode;
  }
  return SendC2ConnectMsg();
}

int32_t RTMPSession::FallBackToSimpleHandshake() {
  // The literal is split because a hex escape takes in all hex digits that follow it, and the "c"
  // of "change" is one.
  VQC_LOG(2, kTag, "VqcId[%03d]Complex Handshake err\xA3\xAC" "change to Simple Handshake!", Id());
  m_pRequest->CloseSocket();
  m_rcvBuffer.Reset();
  VQC_LOG(2, kTag, "VqcId[%03d]Open,ready simple handshake!", Id());
  // Set before Connect, whose receive may complete at once on another thread and read this flag.
  m_bSimpleHandshake = true;
  const int32_t nRet = Connect();
  return nRet != 0 ? nRet : kReopened;
}

int32_t RTMPSession::SendC2ConnectMsg() {
  // C2 and the connect command are gathered in m_sndBuffer and leave in a single send.
  std::lock_guard<std::mutex> lock(m_sendMutex);
  uint8_t aC2[RtmpHandshake::kBlockSize];
  // S0 is not examined; S1 follows it.
  if (RtmpHandshake::BuildC2(m_rcvBuffer.GetData() + 1, 2 * RtmpHandshake::kBlockSize, aC2, sizeof(aC2)) !=
          RtmpHandshake::Result::kOk ||
      m_sndBuffer.Write(aC2, sizeof(aC2)) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]SetComplexC2 failed!", Id());
    return VQC_ERR_PROTOCOL;
  }
  // Not before this point: BuildC2 reads S1 straight from this buffer.
  m_rcvBuffer.Reset();
  uint8_t aCommand[kCommandRoom];
  const int32_t nLen = RtmpCommands::Connect(m_url.strAppName, m_url.strReqUrl, aCommand, kCommandRoom);
  if (nLen < 0 || SetAmfCommandMsg(aCommand, nLen) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]SetConnectMsg failed!", Id());
    m_sndBuffer.Reset();
    return VQC_ERR_PROTOCOL;
  }
  if (SendSndBuffer() != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]SendC2 failed!", Id());
    return VQC_ERR_PROTOCOL;
  }
  return 0;
}

// ---- receive path ----

int32_t RTMPSession::ProcessRevMsg(const uint8_t* pData, int32_t nLen) {
  if (!pData || nLen < 0) {
    VQC_LOG(5, kTag, "ProcessRevMsg Para Err!");
    return VQC_ERR_PARAM;
  }
  m_pStream->RefreshLastPacketTime();
  if (m_bPlayComplete.load()) return 0;
  const int32_t nState = m_enumSessionState.load();
  if (nState == kCreated) return VQC_ERR_PROTOCOL;
  if (nState == kHandshake) {
    const int32_t nRet = ProcessHandshake(pData, nLen);
    if (nRet == kReopened) return 0;  // the reopen armed the one receive
    if (nRet != 0) return nRet;
    m_enumSessionState.store(kConnectSent);
    return kRtmpNeedMoreCode;
  }
  const int32_t nRet = m_reader.Feed(pData, nLen, this);
  if (m_bPlayComplete.load()) {
    static const char kCompleteText[] = "Stream Complete";
    m_pStream->PostMessage(VQC_MSG_COMPLETE, const_cast<char*>(kCompleteText), sizeof(kCompleteText) - 1);
    return 0;
  }
  if (nRet != 0 && nRet != kRtmpNeedMoreCode) return nRet;
  return kRtmpNeedMoreCode;
}

int32_t RTMPSession::OnRtmpMessage(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen) {
  // A refused chunk size ends the session in every state.
  if (stHeader.nMsgTypeId == RtmpMessageType::kSetChunkSize) return HandleControl(stHeader, pData, nLen);
  const int32_t nRet = HandleMessage(stHeader, pData, nLen);
  // Nothing after the end of play is read, also not in the same receive.
  if (m_bPlayComplete.load()) return kPlayEnded;
  if (nRet < 0 && m_enumSessionState.load() == kStarted) {
    VQC_LOG(4, kTag, "VqcId[%03d]HandleMessage Err, nRet:%d, nCsId:%u", Id(), nRet, stHeader.nCsId);
    return 0;
  }
  return nRet;
}

int32_t RTMPSession::HandleMessage(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen) {
  using namespace RtmpMessageType;
  switch (stHeader.nMsgTypeId) {
    case kAbort:
    case kAcknowledgement:
    case kUserControl:
    case kWindowAckSize:
    case kSetPeerBandwidth: return HandleControl(stHeader, pData, nLen);
    case kVideo:
    case kAggregate:
      m_uVideoTime.store(stHeader.nTimeStamp);
      return ProcessDataAfterConnection(stHeader, pData, nLen, nullptr);
    case kAudio: return ProcessDataAfterConnection(stHeader, pData, nLen, nullptr);
    case kAmf3Data:
    case kAmf3Command:
      // AMF3 data and commands start with a format byte.
      return HandleCommandMsg(stHeader, pData + 1, nLen - 1);
    case kAmf0Data:
    case kAmf0Command: return HandleCommandMsg(stHeader, pData, nLen);
    default:
      VQC_LOG(4, kTag, "VqcId[%03d]Unknown RTMP packet MsgTypeID:%u!", Id(), stHeader.nMsgTypeId);
      return 0;
  }
}

int32_t RTMPSession::HandleControl(const RtmpChunkHeader& stHeader, const uint8_t* pData, int32_t nLen) {
  switch (stHeader.nMsgTypeId) {
    case RtmpMessageType::kSetChunkSize: {
      if (nLen != 4) return 0;
      const uint32_t uSize = ReadBE32(pData);
      if (m_reader.SetInChunkSize(uSize) != 0) return VQC_ERR_PROTOCOL;
      m_stInfo.uInChunkSize = uSize;
      return 0;
    }
    case RtmpMessageType::kUserControl: {
      if (nLen < 2) {
        VQC_LOG(4, kTag, "VqcId[%03d]User Control Msg too short: %d", Id(), nLen);
        return 0;
      }
      const uint32_t uEvent = ReadBE16(pData);
      if (uEvent != kEventPingRequest) return 0;
      VQC_LOG(2, kTag, "VqcId[%03d]Recv Ping Request Msg!", Id());
      return SendPingMsgResponse(pData, nLen);
    }
    case RtmpMessageType::kWindowAckSize:
      if (nLen == 4) {
        m_nWindowAckSize = ReadBE32(pData);
        VQC_LOG(2, kTag, "VqcId[%03d]Recv Win Ack Msg: %u!", Id(), m_nWindowAckSize);
      }
      return 0;
    case RtmpMessageType::kSetPeerBandwidth:
      if (nLen < 5) {
        VQC_LOG(4, kTag, "VqcId[%03d]Set Peer Bandwidth Msg too short: %d", Id(), nLen);
        return 0;
      }
      VQC_LOG(2, kTag, "VqcId[%03d]Recv Peer Bandwidth Msg!", Id());
      return 0;
    default:
      // Abort and Acknowledgement are not used.
      return 0;
  }
}

int32_t RTMPSession::SendPingMsgResponse(const uint8_t* pData, int32_t nLen) {
  if (!pData || nLen < 6) {
    VQC_LOG(5, kTag, "VqcId[%03d]PingRequest Msg Length Err!", Id());
    return VQC_ERR_PARAM;
  }
  std::vector<uint8_t> answer(pData, pData + nLen);
  answer[0] = 0;
  answer[1] = kEventPingResponse;
  std::lock_guard<std::mutex> lock(m_sendMutex);
  const int32_t nRet = SetMessage(answer.data(), nLen, RtmpMessageType::kUserControl, kCsControl);
  if (nRet != 0) return nRet;
  return SendSndBuffer();
}

int32_t RTMPSession::SendCreateStreamMsg() {
  std::lock_guard<std::mutex> lock(m_sendMutex);
  uint8_t aWindow[4];
  WriteBE32(aWindow, 4, m_nWindowAckSize);
  uint8_t aCommand[kCommandRoom];
  const int32_t nLen = RtmpCommands::CreateStream(aCommand, kCommandRoom);
  uint8_t aBufferLength[10] = {0, kEventSetBufferLength, 0, 0, 0, 0};
  WriteBE32(aBufferLength + 6, 4, kBufferLengthMs);
  int32_t nRet = SetMessage(aWindow, 4, RtmpMessageType::kWindowAckSize, kCsControl);
  if (nRet == 0) nRet = nLen < 0 ? VQC_ERR_CREATE : SetAmfCommandMsg(aCommand, nLen);
  if (nRet == 0) nRet = SetMessage(aBufferLength, 10, RtmpMessageType::kUserControl, kCsControl);
  if (nRet != 0) {
    m_sndBuffer.Reset();
    return nRet;
  }
  return SendSndBuffer();
}

int32_t RTMPSession::HandleCommandMsg(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen) {
  // Also catches an AMF3 message with no bytes, whose length is -1 once HandleMessage has taken
  // off the format byte.
  if (!pData || nLen < 1) {
    VQC_LOG(5, kTag, "VqcId[%03d]HandleCommandMsg Para Err!", Id());
    return VQC_ERR_PARAM;
  }
  RtmpAnswer answer;
  if (answer.Decode(pData, nLen) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]HandleCommandMsg Decode Err!", Id());
    return VQC_ERR_PROTOCOL;
  }
  // The same message means different things by state, so the state picks the reading. A state is
  // advanced after its request was sent, and answers that do not fit return 0 and leave it
  // unchanged.
  const int32_t nState = m_enumSessionState.load();
  int32_t nRet = 0;
  switch (nState) {
    case kConnectSent:
    case kCreateStreamSent:
      if (answer.ValueIs(0, "_error")) {
        VQC_LOG(5, kTag, "VqcId[%03d]_error answer in state %d", Id(), nState);
        return VQC_ERR_PROTOCOL;
      }
      if (nState == kConnectSent) {
        // Either property is enough to accept the connection. Other commands that arrive meanwhile
        // are passed over.
        if (!answer.PropertyIs("code", "NetConnection.Connect.Success") &&
            !answer.PropertyIs("description", "Connection succeeded")) {
          return 0;
        }
        nRet = SendCreateStreamMsg();
        if (nRet != 0) {
          VQC_LOG(5, kTag, "VqcId[%03d]send CreateStream failed!  %d", Id(), nRet);
          return nRet;
        }
        m_enumSessionState.store(kCreateStreamSent);
        return 0;
      }
      if (!answer.ValueIs(0, "_result")) return 0;
      nRet = SendPlayOrPublishMsg();
      if (nRet != 0) {
        VQC_LOG(5, kTag, "VqcId[%03d]send play or publish failed! nRet:%d", Id(), nRet);
        return nRet;
      }
      m_enumSessionState.store(kPlayOrPublishSent);
      return 0;
    case kPlayOrPublishSent:
      nRet = ReceivedPlayOrPublishStartMsg(answer);
      // Negative is a refusal that ends the session, positive means keep waiting, and 0 starts the
      // stream.
      if (nRet < 0) return nRet;
      if (nRet > 0) {
        VQC_LOG(4, kTag, "VqcId[%03d]ReceivedPlayOrPublishStartMsg failed!", Id());
        return 0;
      }
      VQC_LOG(3, kTag, "VqcId[%03d]receive PlayOrPublishStartMsg success. connect success!", Id());
      m_enumSessionState.store(kStarted);
      return 0;
    // The answer lives on this stack frame, so the derived class may use the pointer just during
    // the call.
    case kStarted: return ProcessDataAfterConnection(stHeader, pData, nLen, &answer);
    default: return VQC_ERR_PROTOCOL;
  }
}

// The base class refuses both control and input: the pull session overrides this one, the push
// session InputData.
int32_t RTMPSession::SendStreamCtrl(VQC_CTRL_INFO*, uint32_t) { return VQC_ERR_NOT_SUPPORTED; }

int32_t RTMPSession::InputData(uint8_t*, uint32_t) { return VQC_ERR_NOT_SUPPORTED; }
