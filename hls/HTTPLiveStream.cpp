/*
 * Adapts one playlist client to the open and close calls of a stream module. Open checks the
 * offset and callbacks, moves any credentials from the URL into the stream record, then creates
 * and opens the client; only success sets the work status to open. Close, which the destructor
 * also runs, reads that status to decide whether the client must be closed before it is destroyed.
 */
#include "hls/HTTPLiveStream.h"

#include <string>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/UrlAuthority.h"
#include "hls/HLSClient.h"
#include "vqc.h"

namespace {

const char kTag[] = "HLSC";

}  // namespace

INetStream* CreateHlsStreamModule(VQStream* pStream) { return HTTPLiveStream::CreateNew(pStream); }

HTTPLiveStream* HTTPLiveStream::CreateNew(VQStream* pStream) {
  return pStream ? new (std::nothrow) HTTPLiveStream(pStream) : nullptr;
}

// Close writes to the stream record, so the record must outlive this module.
HTTPLiveStream::~HTTPLiveStream() { Close(); }

int32_t HTTPLiveStream::ParseUrl() try {
  const char* pszUrl = m_pStream->GetUrl();
  const int32_t iId = m_pStream->GetId();
  UrlAuthority stAuthority;
  if (!pszUrl || stAuthority.SplitUserInfo(pszUrl, kHttpCredentialRules) != UrlAuthority::kOk) {
    MaskedUrl masked(pszUrl);
    VQC_LOG(5, kTag, "[id:%d]Find no [http://] or [https://] in Url[%s]", iId, masked.Get());
    VQC_REPORT(m_pStream->GetReporter(), kReportHlsNotHttpUrl, "[id:%d]Find no [http://] or [https://] in Url[%s]",
               iId, masked.Get());
    return 0;
  }
  if (!stAuthority.UserInfo()) return 1;
  // The user info pointers lead into the stream's own URL string, so both parts are copied out
  // before SetUrl replaces it.
  const std::string strUser(stAuthority.UserInfo(), stAuthority.UserLen());
  std::string strPassword(stAuthority.Password() ? stAuthority.Password() : "", stAuthority.PasswordLen());
  const size_t nBegin = static_cast<size_t>(stAuthority.UserInfo() - pszUrl);
  std::string strShort(pszUrl);
  // For bob:pw@ after a seven-character scheme prefix, 6 + 1 characters go from index 7; the extra
  // one is the '@'.
  strShort.erase(nBegin, stAuthority.UserInfoLen() + 1);
  // The URL is shortened only once the credentials are stored, so a failure there leaves them in
  // the URL.
  const bool bStored = m_pStream->SetCredentials(strUser.c_str(), strPassword.c_str()) &&
                       m_pStream->SetUrl(strShort.c_str());
  strPassword.assign(strPassword.size(), '\0');
  if (!bStored) VQC_REPORT(m_pStream->GetReporter(), kReportHlsCredentialMemory, "[id:%d]new faild!", iId);
  return bStored ? 1 : 0;
} catch (const std::bad_alloc&) {
  VQC_REPORT(m_pStream->GetReporter(), kReportHlsCredentialMemory, "[id:%d]new faild!", m_pStream->GetId());
  return 0;
}

int32_t HTTPLiveStream::Open(int64_t llOffset) {
  if (llOffset != 0 || !m_pStream->GetDataCallback() || !m_pStream->GetDataUser()) return VQC_ERR_PARAM;
  if (m_pStream->GetWorkStatus() == VQStream::kWorkOpen || m_pClient) return 0;
  if (!ParseUrl()) {
    MaskedUrl masked(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "[id:%d]Parse name and password in url failed,[%s]", m_pStream->GetId(), masked.Get());
    return VQC_ERR_PARAM;
  }
  // Built after ParseUrl, which may have replaced the URL string.
  MaskedUrl masked(m_pStream->GetUrl());
  VQC_LOG(1, kTag, "[id:%d]HTTPLiveStream::Open %s", m_pStream->GetId(), masked.Get());
  m_pClient = CHLSClient::CreateNew(m_pStream);
  if (!m_pClient) {
    VQC_LOG(5, kTag, "[id:%d]New hls client failed,url[%s]", m_pStream->GetId(), masked.Get());
    return VQC_ERR_CREATE;
  }
  int32_t nRet = m_pClient->Open();
  if (nRet == 0) {
    m_pStream->SetWorkStatus(VQStream::kWorkOpen);
    return 0;
  }
  // The work status was not set to open, so the client is destroyed without Close; the null
  // pointer lets a later Open try again.
  CHLSClient::Destroy(m_pClient);
  m_pClient = nullptr;
  VQC_LOG(5, kTag, "[id:%d]Hls client open failed,url[%s]", m_pStream->GetId(), masked.Get());
  return nRet;
}

int32_t HTTPLiveStream::Close() {
  if (m_pClient) {
    if (m_pStream->GetWorkStatus() == VQStream::kWorkOpen) m_pClient->Close();
    CHLSClient::Destroy(m_pClient);
    m_pClient = nullptr;
  }
  m_pStream->SetWorkStatus(VQStream::kWorkClosed);
  return 0;
}
