#include "http/HTTPStream.h"

#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/StringUtil.h"
#include "foundation/util/UrlAuthority.h"
#include "http/HTTPSession.h"
#include "http/HttpLogUrl.h"
#include "http/HttpOpenDeadline.h"
#include "http/UrlParse.h"
#include "vqc.h"

namespace {

const char kTag[] = "HTTPC";

char* CopyRange(const char* pBegin, size_t nLen) {
  char* psz = new (std::nothrow) char[nLen + 1];
  if (!psz) return nullptr;
  memcpy(psz, pBegin, nLen);
  psz[nLen] = '\0';
  return psz;
}

// The origin of a URL that a redirect left behind.
struct Origin {
  char szScheme[UrlParse::kSchemeLen + 1] = {0};
  char* pszHost = nullptr;
  uint16_t uPort = 0;
  ~Origin() { delete[] pszHost; }
};

}  // namespace

INetStream* CreateHttpStreamModule(VQStream* pStream) { return HTTPStream::CreateNew(pStream); }

HTTPStream::HTTPStream(VQStream* pStream) : m_pStream(pStream) {}

HTTPStream* HTTPStream::CreateNew(VQStream* pStream) {
  if (!pStream) return nullptr;
  ZRT_HANDLE hQueue = ZRT_AsyncIO_CreateQueueEx_New(1);
  if (!hQueue) {
    VQC_LOG(4, "VQC", "Create http zrt async io failed");
    return nullptr;
  }
  HTTPStream* pModule = new (std::nothrow) HTTPStream(pStream);
  if (!pModule) {
    // No module exists yet whose destructor would release the queue.
    ZRT_AsyncIO_DestroyQueueEx(hQueue);
    return nullptr;
  }
  pModule->m_hQueue = hQueue;
  return pModule;
}

HTTPStream::~HTTPStream() {
  // The session goes first, because its completions run on the queue destroyed next.
  CloseSession();
  if (m_hQueue) ZRT_AsyncIO_DestroyQueueEx(m_hQueue);
}

int32_t HTTPStream::Id() const { return m_pStream->GetId(); }

// SplitUserInfo yields pointers into the stream's own URL text, so everything is read from that
// text before SetUrl replaces it at the end. A URL without user info is left untouched.
int32_t HTTPStream::ParseUrl(bool bKeepCredentials) {
  const char* pszUrl = m_pStream->GetUrl();
  HttpLogUrl masked(pszUrl);
  UrlAuthority stAuthority;
  if (stAuthority.SplitUserInfo(pszUrl, kHttpCredentialRules) != UrlAuthority::kOk) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Find no [http://] or [https://] in Url[%s]", Id(), Id(), masked.Get());
    VQC_REPORT(m_pStream->GetReporter(), kReportHttpNotHttpUrl, "[id:%d]Find no [http://] or [https://] in Url[%s]",
               Id(), masked.Get());
    return 0;
  }
  if (!UrlParse::IsSafeUrlText(pszUrl)) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Url holds a space or control character", Id(), Id());
    return 0;
  }
  if (!stAuthority.UserInfo()) return 1;
  const size_t nBegin = static_cast<size_t>(stAuthority.UserInfo() - pszUrl);
  const size_t nAt = nBegin + stAuthority.UserInfoLen();
  if (bKeepCredentials) {
    const size_t nUserLen = stAuthority.UserLen();
    char* pszUser = CopyRange(stAuthority.UserInfo(), nUserLen);
    if (!pszUser) {
      VQC_REPORT(m_pStream->GetReporter(), kReportHttpCreate, "[id:%d]new szUsername faild! size:%u", Id(),
                 static_cast<uint32_t>(nUserLen + 1));
      return 0;
    }
    UrlAuthority::DecodeUserInfoInPlace(pszUser, nUserLen);
    const size_t nPasswordLen = stAuthority.PasswordLen();
    char* pszPassword = CopyRange(stAuthority.Password() ? stAuthority.Password() : "", nPasswordLen);
    if (pszPassword) UrlAuthority::DecodeUserInfoInPlace(pszPassword, nPasswordLen);
    bool bStored = pszPassword && m_pStream->SetCredentials(pszUser, pszPassword);
    if (pszPassword) memset(pszPassword, 0, nPasswordLen);
    delete[] pszUser;
    delete[] pszPassword;
    if (!bStored) {
      VQC_REPORT(m_pStream->GetReporter(), kReportHttpCreate, "[id:%d]new szPassword faild! size:%u", Id(),
                 static_cast<uint32_t>(nPasswordLen + 1));
      return 0;
    }
  } else {
    VQC_LOG(3, kTag, "VqcId[%03d][httpId:%d]Credentials in a redirect location are dropped", Id(), Id());
  }
  const size_t nUrlLen = strlen(pszUrl);
  char* pszShort = new (std::nothrow) char[nUrlLen + 1];
  if (!pszShort) return 0;
  memcpy(pszShort, pszUrl, nBegin);
  memcpy(pszShort + nBegin, pszUrl + nAt + 1, nUrlLen - nAt);
  bool bSet = m_pStream->SetUrl(pszShort);
  delete[] pszShort;
  return bSet ? 1 : 0;
}

void HTTPStream::DropCredentialsOnOriginChange(const char* pszOldScheme, const char* pszOldHost, uint16_t uOldPort) {
  if (!m_pStream->GetUserName() && !m_pStream->GetPassword()) return;
  UrlParse newUrl;
  bool bSameOrigin = HTTPSession::ParseUrlInto(&newUrl, m_pStream->GetUrl(), Id(), nullptr) == 0 &&
                     strcmp(newUrl.Scheme(), pszOldScheme) == 0 && ZRT_Strcasecmp(newUrl.Host(), pszOldHost) == 0 &&
                     newUrl.Port() == uOldPort;
  if (bSameOrigin) return;
  VQC_LOG(3, kTag, "VqcId[%03d][httpId:%d]Redirect to another origin: credentials are not sent", Id(), Id());
  m_pStream->SetCredentials(nullptr, nullptr);
}

void HTTPStream::CloseSession() {
  if (!m_pSession) return;
  m_pSession->Close();
  HTTPSession::Destroy(m_pSession);
  m_pSession = nullptr;
}

int32_t HTTPStream::OpenOnce(int64_t llOffset, const HttpOpenDeadline& deadline) {
  HttpLogUrl masked(m_pStream->GetUrl());
  m_pSession = HTTPSession::CreateNew(m_pStream);
  if (!m_pSession) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]CreateNew failed,url[%s]", Id(), Id(), masked.Get());
    VQC_REPORT(m_pStream->GetReporter(), kReportHttpCreate, "[id:%d][httpId:%d]CreateNew failed,url[%s]", Id(), Id(),
               masked.Get());
    return VQC_ERR_CREATE;
  }
  int32_t nRet = m_pSession->Open(llOffset, deadline);
  if (nRet == 0) {
    if (!m_pSession->IsRedirected()) m_pStream->SetWorkStatus(VQStream::kWorkOpen);
    return 0;
  }
  CloseSession();
  VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Http client open failed,url[%s]", Id(), Id(), masked.Get());
  return nRet;
}

int32_t HTTPStream::Open(int64_t llOffset) {
  if (!m_pStream->GetDataCallback() || !m_pStream->GetDataUser()) return VQC_ERR_PARAM;
  if (m_pStream->GetWorkStatus() == VQStream::kWorkOpen || m_pSession) return 0;
  {
    HttpLogUrl masked(m_pStream->GetUrl());
    VQC_LOG(3, kTag, "VqcId[%03d][httpId:%d]HTTPStream::Open %s", Id(), Id(), masked.Get());
  }
  if (!ParseUrl(true)) {
    HttpLogUrl masked(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Parse name and password in url failed,[%s]", Id(), Id(), masked.Get());
    return VQC_ERR_PARAM;
  }
  m_pStream->SetCompletionQueue(m_hQueue);
  const HttpOpenDeadline deadline(m_pStream);
  for (uint32_t uRedirects = 0;; ++uRedirects) {
    int32_t nRet = OpenOnce(llOffset, deadline);
    if (nRet != 0 || !m_pSession->IsRedirected()) return nRet;
    Origin stOld;
    const UrlParse& oldUrl = m_pSession->Url();
    memcpy(stOld.szScheme, oldUrl.Scheme(), sizeof(stOld.szScheme));
    stOld.pszHost = DuplicateString(oldUrl.Host());
    stOld.uPort = oldUrl.Port();
    CloseSession();
    m_pStream->SetWorkStatus(VQStream::kWorkClosed);
    HttpLogUrl masked(m_pStream->GetUrl());
    if (uRedirects == kMaxRedirects) {
      VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Too many redirects[%u],url[%s]", Id(), Id(), uRedirects + 1,
              masked.Get());
      return VQC_ERR_ALREADY;
    }
    if (!ParseUrl(false)) {
      VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Parse name and password in url failed,[%s]", Id(), Id(), masked.Get());
      return VQC_ERR_PARAM;
    }
    DropCredentialsOnOriginChange(stOld.szScheme, stOld.pszHost ? stOld.pszHost : "", stOld.uPort);
  }
}

// Succeeds even if nothing was open; the session's own disconnect result is not passed on.
int32_t HTTPStream::Close() {
  CloseSession();
  m_pStream->SetWorkStatus(VQStream::kWorkClosed);
  return 0;
}
