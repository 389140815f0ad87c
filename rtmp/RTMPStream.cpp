#include "rtmp/RTMPStream.h"

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "rtmp/RTMPPullSession.h"
#include "rtmp/RTMPPushSession.h"
#include "rtmp/RTMPSession.h"
#include "vqc.h"

namespace {

const char kTag[] = "RTMP";

}  // namespace

INetStream* CreateRtmpStreamModule(VQStream* pStream) { return RTMPStream::CreateNew(pStream); }

RTMPStream* RTMPStream::CreateNew(VQStream* pStream) {
  if (!pStream) return nullptr;
  return new (std::nothrow) RTMPStream(pStream);
}

RTMPSession* RTMPStream::CreateSession(VQStream* pStream, RtmpSessionOwner* pOwner) {
  if (!pStream) return nullptr;
  switch (pStream->GetProtocolSettings().stRtmp.uMode) {
    case 0: return RTMPSession::Bind(new (std::nothrow) RTMPPullSession(pStream, pOwner));
    case 1: return RTMPSession::Bind(new (std::nothrow) RTMPPushSession(pStream, pOwner));
    default: return nullptr;
  }
}

RTMPStream::~RTMPStream() { RTMPSession::Destroy(m_pcRtmpSession); }

int32_t RTMPStream::Open(int64_t llOffset) {
  if (llOffset != 0) return VQC_ERR_PARAM;
  const VQC_RTMP_SETTINGS& stSettings = m_pStream->GetProtocolSettings().stRtmp;
  const bool bPush = stSettings.uMode == 1;
  const MaskedUrl logUrl(m_pStream->GetUrl());
  if (stSettings.uMode == 0 && (!m_pStream->GetDataCallback() || !m_pStream->GetDataUser())) {
    VQC_REPORT(m_pStream->GetReporter(), kReportRtmpNoCallback,
               "[id:%d]rtmp pull stream, pfDataCbf and pUserData must not null! url[%s]", m_pStream->GetId(),
               logUrl.Get());
    return VQC_ERR_PARAM;
  }
  if (bPush && RTMPPushSession::ChunkSizeOf(stSettings.uChunkSize) == 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]push chunk size refused: %u", m_pStream->GetId(), stSettings.uChunkSize);
    return VQC_ERR_PARAM;
  }
  if (m_pStream->GetWorkStatus() == VQStream::kWorkOpen || m_pcRtmpSession) {
    VQC_LOG(2, kTag, "WARNING:RTMPStream::The Session is On! VQCInfo().iWorkStatus [%u]", m_pStream->GetWorkStatus());
    return 0;
  }
  RTMPSession* pSession = CreateSession(m_pStream, this);
  if (!pSession) {
    VQC_LOG(5, kTag, "New RTMP session failed,url[%s]", logUrl.Get());
    VQC_REPORT(m_pStream->GetReporter(), kReportRtmpNoSession, "[id:%d]New RTMP session failed,url[%s]",
               m_pStream->GetId(), logUrl.Get());
    return VQC_ERR_CREATE;
  }
  m_pcRtmpSession = pSession;
  SetPaused(false);
  const int32_t nRet = pSession->Open(m_pStream->GetUrl());
  if (nRet != 0) {
    m_pcRtmpSession = nullptr;
    RTMPSession::Destroy(pSession);
    VQC_LOG(5, kTag, "RTMP session open failed,url[%s]", logUrl.Get());
    return nRet;
  }
  m_pStream->SetWorkStatus(VQStream::kWorkOpen);
  return 0;
}

int32_t RTMPStream::Close() {
  int32_t nRet = 0;
  if (m_pcRtmpSession) {
    nRet = m_pcRtmpSession->Close();
    if (nRet != 0) VQC_LOG(5, kTag, "CloseStream failed err[%d]", nRet);
    // The session is freed even if its Close failed; the caller still gets that error code.
    RTMPSession::Destroy(m_pcRtmpSession);
    m_pcRtmpSession = nullptr;
  }
  m_pStream->SetWorkStatus(VQStream::kWorkClosed);
  return nRet;
}

int32_t RTMPStream::ChangeStatus(VQC_CTRL_INFO* pCtrl, int32_t iCtrlType) {
  if (!m_pcRtmpSession) return VQC_ERR_CREATE;
  return m_pcRtmpSession->SendStreamCtrl(pCtrl, static_cast<uint32_t>(iCtrlType));
}

int32_t RTMPStream::InputData(uint32_t, uint8_t* pData, uint32_t uLen) {
  if (!m_pcRtmpSession) {
    VQC_LOG(5, kTag, "m_pcRtmpSession is NULL!");
    return VQC_ERR_STATE;
  }
  return m_pcRtmpSession->InputData(pData, uLen);
}
