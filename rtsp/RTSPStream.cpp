#include "rtsp/RTSPStream.h"

#include <string.h>

#include <new>

#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/StringUtil.h"
#include "net/TearDownGuard.h"
#include "rtsp/Authentic.h"
#include "rtsp/CRTSPClient.h"
#include "rtsp/CRTSPPullClient.h"
#include "rtsp/CRTSPPushClient.h"
#include "rtsp/RtspUrlCredentials.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";
const char* const kCoreTag = "VQC";
const double kMicrosecondsPerSecond = 1000000.0;
const uint32_t kStreamTypePull = 0;
const uint32_t kStreamTypePush = 1;

// Releases a copy that may hold a secret, overwriting it first.
void FreeSecret(char** ppsz) {
  if (!*ppsz) return;
  // volatile keeps the compiler from dropping writes to memory that is about to be freed; the loop
  // ends at the terminator, so the text must be null-terminated.
  volatile char* p = *ppsz;
  while (*p) *p++ = '\0';
  delete[] *ppsz;
  *ppsz = nullptr;
}

// The client variant of the stream type: 0 plays, 1 records; null for
// another type or when it cannot be made.
CRTSPClient* NewClientVariant(VQStream* pStream) {
  CRTSPClient* pClient = nullptr;
  if (pStream->GetPushBlock().StreamType == kStreamTypePull) pClient = new (std::nothrow) CRTSPPullClient(pStream);
  if (pStream->GetPushBlock().StreamType == kStreamTypePush) pClient = new (std::nothrow) CRTSPPushClient(pStream);
  if (!pClient) VQC_LOG(5, kCoreTag, "id[%d]new CRTSPClient failed", pStream->GetId());
  return pClient;
}

}  // namespace

INetStream* CreateRtspStreamModule(VQStream* pStream) { return RTSPStream::CreateNew(pStream); }

RTSPStream* RTSPStream::CreateNew(VQStream* pStream) {
  // Checked here because the constructor already reads the time-out through the pointer.
  if (!pStream) return nullptr;
  return new (std::nothrow) RTSPStream(pStream);
}

RTSPStream::RTSPStream(VQStream* pStream) : m_pStream(pStream), m_uSavedTimeout(pStream->GetTimeout()) {
  memset(&m_stSettingsCopy, 0, sizeof(m_stSettingsCopy));
  m_stSettingsCopy.stRtsp.fScale = 1.0f;
  m_stSettingsCopy.stRtsp.uRangeType = VQC_RANGE_NPT;
  m_stSettingsCopy.stRtsp.dStart = 0.0;
  // Not above 0, so Seek passes times through unconverted until OpenStream has copied the
  // settings.
  m_stSettingsCopy.stRtsp.dEnd = -1.0;
}

RTSPStream::~RTSPStream() {
  FreeSecret(&m_pszUserName);
  FreeSecret(&m_pszPassword);
}

int32_t RTSPStream::Id() const { return m_pStream->GetId(); }

// ---- open ----------------------------------------------------------------------------------

int32_t RTSPStream::ParseUserAndPassword(char** ppszUser, char** ppszPassword) {
  RtspUrlCredentials stCredentials;
  RtspUrlCredentials::Result eResult = stCredentials.Split(m_pStream->GetUrl());
  // Log and report lines take this masked form, since the URL may still hold the password.
  MaskedUrl url(m_pStream->GetUrl());
  switch (eResult) {
    case RtspUrlCredentials::kNone:
      // Both outputs stay untouched, so the caller's null pointers show that the URL gave no
      // credentials.
      return 1;
    case RtspUrlCredentials::kNotRtsp:
      VQC_LOG(5, kTag, "VqcId[%03d]Find no [rtsp://] in Url[%s]", Id(), url.Get());
      VQC_REPORT(m_pStream->GetReporter(), kReportRtspNotRtspUrl, "[id:%d]Find no [rtsp://] in Url[%s]", Id(),
                 url.Get());
      return 0;
    case RtspUrlCredentials::kTooLong:
      VQC_REPORT(m_pStream->GetReporter(), kReportRtspCredentialLength,
                 "[id:%d]nUserLen:%u, nPassWardLen:%u in Url[%s]", Id(), static_cast<uint32_t>(stCredentials.uUserLen),
                 static_cast<uint32_t>(stCredentials.uPasswordLen), url.Get());
      return 0;
    case RtspUrlCredentials::kNoPassword:
      VQC_LOG(5, kTag, "VqcId[%03d]a user name without a password in Url[%s]", Id(), url.Get());
      return 0;
    case RtspUrlCredentials::kNoMemory:
      return 0;
    case RtspUrlCredentials::kFound:
      break;
  }
  *ppszUser = DuplicateString(stCredentials.strUser.c_str());
  *ppszPassword = DuplicateString(stCredentials.strPassword.c_str());
  // All or nothing: unless both copies exist and the stream has accepted the URL from the split,
  // the copies are wiped and the URL counts as refused.
  if (!*ppszUser || !*ppszPassword || !m_pStream->SetUrl(stCredentials.strUrl.c_str())) {
    FreeSecret(ppszUser);
    FreeSecret(ppszPassword);
    return 0;
  }
  return 1;
}

int32_t RTSPStream::Open(int64_t llOffset) {
  if (llOffset != 0 || !m_pStream->GetDataCallback() || !m_pStream->GetDataUser()) return VQC_ERR_PARAM;
  // Opening an open stream succeeds without effect; a new client needs a Close first.
  if (m_pStream->GetWorkStatus() == VQStream::kWorkOpen || m_pClient) return 0;
  Authentic cAuth;
  if (!m_pStream->GetUrl()) return VQC_ERR_CREATE;
  char* pszUser = nullptr;
  char* pszPassword = nullptr;
  if (!ParseUserAndPassword(&pszUser, &pszPassword)) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]URL is invalid", Id(), Id());
    return VQC_ERR_PARAM;
  }
  if (pszUser) {
    // The URL gave them; an earlier open may have kept others.
    FreeSecret(&m_pszUserName);
    FreeSecret(&m_pszPassword);
    m_pszUserName = pszUser;
    m_pszPassword = pszPassword;
  }
  // Each half is filled only when still null, so values from the URL or an earlier open win over
  // the stream's own.
  if (!m_pszUserName && m_pStream->GetUserName()) m_pszUserName = DuplicateString(m_pStream->GetUserName());
  if (!m_pszPassword && m_pStream->GetPassword()) m_pszPassword = DuplicateString(m_pStream->GetPassword());
  cAuth.SetUserAndPassword(m_pszUserName, m_pszPassword, 0);
  VQC_LOG(2, kTag, "VqcId[%03d]id[%d]Ready Open a RTSPStream", Id(), Id());
  int32_t iRet = OpenStream(&cAuth);
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]OpenStream failed,err[%d]", Id(), Id(), iRet);
    return iRet;
  }
  VQC_LOG(2, kTag, "VqcId[%03d]id[%d]Open a RTSPStream success", Id(), Id());
  SetPaused(false);
  m_pStream->SetWorkStatus(VQStream::kWorkOpen);
  return 0;
}

int32_t RTSPStream::OpenStream(Authentic* pAuth) {
  m_pClient = CRTSPClient::Prepare(NewClientVariant(m_pStream));
  if (!m_pClient) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]Create CRTSPClient failed", Id(), Id());
    return VQC_ERR_CREATE;
  }
  int32_t iRet = m_pClient->OpenRtspClient(pAuth);
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]OpenRtspClient failed err[%d]", Id(), Id(), iRet);
    int32_t iClose = Close();
    if (iClose != 0) VQC_LOG(5, kTag, "VqcId[%03d]id[%d]close failed err[%d]", Id(), Id(), iClose);
  }
  memcpy(&m_stSettingsCopy, &m_pStream->GetProtocolSettings(), sizeof(m_stSettingsCopy));
  return iRet;
}

// ---- close -----------------------------------------------------------------------------------

int32_t RTSPStream::Close() {
  int32_t iRet = 0;
  if (m_pClient) {
    VQC_LOG(2, kTag, "VqcId[%03d]ProcessBeforeClose start!", Id());
    m_pClient->ProcessBeforeClose();
    VQC_LOG(2, kTag, "VqcId[%03d]ProcessBeforeClose end!", Id());
    // Completions of the client wait on this id's mutex and find it gone.
    TearDownGuard guard(m_pClient->GetManageId(), m_pClient->GetManageGeneration());
    iRet = m_pClient->CloseRtspClient();
    if (iRet != 0) {
      MaskedUrl url(m_pStream->GetUrl());
      VQC_LOG(5, kTag, "VqcId[%03d]CloseStream failed err[%d],Url[%s],", Id(), iRet, url.Get());
    }
    // Still inside the guard's scope, which ends only after the pointer is cleared.
    CRTSPClient::Destroy(m_pClient);
    m_pClient = nullptr;
  }
  // Also reached without a client, so a second Close returns 0.
  m_pStream->SetWorkStatus(VQStream::kWorkClosed);
  return iRet;
}

// ---- play control ------------------------------------------------------------------------------

int32_t RTSPStream::ChangeStatus(VQC_CTRL_INFO* pCtrl, int32_t iCtrlType) {
  if (!m_pClient) return VQC_ERR_CREATE;
  if (!pCtrl) return VQC_ERR_PARAM;
  switch (iCtrlType) {
    case VQC_CTRL_PAUSE:
      return Pause();
    case VQC_CTRL_RESUME:
      return Resume();
    case VQC_CTRL_SCALE:
      // DoStreamCtrl gets only the kind of control, so the value has to be in the settings before
      // the call.
      m_pStream->GetProtocolSettings().stRtsp.fScale = pCtrl->fScale;
      return m_pClient->DoStreamCtrl(VQC_CTRL_SCALE);
    case VQC_CTRL_RANGE:
      return Seek(pCtrl);
    default:
      return VQC_ERR_NOT_SUPPORTED;
  }
}

int32_t RTSPStream::Pause() {
  // A second pause keeps the time-out saved by the first.
  if (GetPauseState() == 0) m_uSavedTimeout = m_pStream->GetTimeout();
  // About 24.8 days in milliseconds, stored before the client is asked to pause; a failure puts
  // the saved value back.
  m_pStream->StoreTimeout(kPausedTimeoutMs);
  int32_t iRet = m_pClient->DoStreamCtrl(VQC_CTRL_PAUSE);
  if (iRet == 0) {
    VQC_LOG(2, kTag, "VqcId[%03d]Pause sucess!", Id());
    SetPaused(true);
  } else {
    m_pStream->StoreTimeout(m_uSavedTimeout);
    VQC_LOG(5, kTag, "VqcId[%03d]Pause fail!", Id());
  }
  return iRet;
}

int32_t RTSPStream::Resume() {
  VQC_LOG(2, kTag, "VqcId[%03d]Replay start!", Id());
  int32_t iRet = m_pClient->DoStreamCtrl(VQC_CTRL_RESUME);
  m_pStream->StoreTimeout(m_uSavedTimeout);
  if (iRet == 0) {
    VQC_LOG(2, kTag, "VqcId[%03d]Replay success!", Id());
    SetPaused(false);
  } else {
    VQC_LOG(5, kTag, "VqcId[%03d]Replay fail!", Id());
  }
  return iRet;
}

// A seek in normal play time on a server that gave an absolute clock range
// becomes a clock range counted from the server's start.
int32_t RTSPStream::Seek(const VQC_CTRL_INFO* pCtrl) {
  if (pCtrl->dNptStart < 0.0) return VQC_ERR_PARAM;
  VQC_RTSP_SETTINGS& stSettings = m_pStream->GetProtocolSettings().stRtsp;
  const VQC_RTSP_SETTINGS& stServer = m_stSettingsCopy.stRtsp;
  if (stServer.dEnd > 0.0 && stServer.uRangeType == VQC_RANGE_CLOCK && pCtrl->enRangeType == VQC_RANGE_NPT) {
    VQC_LOG(2, kTag, "VqcId[%03d]Clock Self Adaption, id: %d, server start: %f, end: %f", Id(), Id(), stServer.dStart,
            stServer.dEnd);
    stSettings.uRangeType = VQC_RANGE_CLOCK;
    // Seconds become microseconds on the server's clock: with a server start of 1000000000, an NPT
    // start of 10 gives 1010000000.
    stSettings.dStart = pCtrl->dNptStart * kMicrosecondsPerSecond + stServer.dStart;
    // A negative end takes the server's end; with the same server start, an end of 20 gives
    // 1020000000.
    stSettings.dEnd =
        pCtrl->dNptEnd >= 0.0 ? pCtrl->dNptEnd * kMicrosecondsPerSecond + stServer.dStart : stServer.dEnd;
    VQC_LOG(2, kTag, "VqcId[%03d]Clock Self Adaption, client start: %f, end: %f", Id(), stSettings.dStart,
            stSettings.dEnd);
  } else {
    // Other combinations go through as given: a clock start from the host is neither scaled nor
    // shifted.
    stSettings.uRangeType = static_cast<uint32_t>(pCtrl->enRangeType);
    stSettings.dStart = pCtrl->dNptStart;
    stSettings.dEnd = pCtrl->dNptEnd;
  }
  return m_pClient->DoStreamCtrl(VQC_CTRL_RANGE);
}

int32_t RTSPStream::InputData(uint32_t uDataType, uint8_t* pData, uint32_t uLen) {
  if (!pData || uLen == 0) return VQC_ERR_PARAM;
  if (!m_pClient) return VQC_ERR_CREATE;
  return m_pClient->InputData(uDataType, pData, uLen);
}
