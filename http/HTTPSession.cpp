/*
 * Drives one open of an HTTP or HTTPS URL. Open parses the stream's URL, connects, and lets
 * SendRequest build the text and hand it to m_pRequest, which returns with the response header in
 * or with an error; the steps share one deadline. A redirect puts the new URL in the stream and
 * sets m_bRedirected, while the reconnect is left to the caller. Close ends the connection but
 * keeps the objects; Destroy frees them.
 */
#include "http/HTTPSession.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "core/VQCObject.h"
#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/util/UrlAuthority.h"
#include "foundation/util/UrlReference.h"
#include "http/HTTPParser.h"
#include "http/HTTPRequest.h"
#include "http/HttpLogUrl.h"
#include "http/HttpOpenDeadline.h"
#include "net/Manage.h"
#include "net/TearDownGuard.h"
#include "vqc.h"
#include "zrt.h"

namespace {

const char kTag[] = "HTTPC";
const char kHttpsScheme[] = "https://";
const uint32_t kHostValueLen = 1023;

// Overwrites the value of every "Authorization" line with '*'.
void MaskAuthorization(char* pszHead) {
  for (char* pLine = pszHead; pLine && *pLine;) {
    char* pNext = strchr(pLine, '\n');
    if (ZRT_Strncasecmp(pLine, "Authorization:", 14) == 0) {
      char* pEnd = pNext ? pNext : pLine + strlen(pLine);
      for (char* p = pLine + 14; p < pEnd; ++p) {
        // Spaces and the carriage return stay, so the line keeps its shape: "Basic abc" becomes
        // "***** ***".
        if (*p != ' ' && *p != '\r') *p = '*';
      }
    }
    pLine = pNext ? pNext + 1 : nullptr;
  }
}

// Overwrites the secret query values of the request line's URI with '*'.
void MaskRequestLine(char* pszHead) {
  char* pLineEnd = pszHead + strcspn(pszHead, "\r\n");
  char* pUri = static_cast<char*>(memchr(pszHead, ' ', static_cast<size_t>(pLineEnd - pszHead)));
  if (!pUri) return;
  ++pUri;
  char* pUriEnd = static_cast<char*>(memchr(pUri, ' ', static_cast<size_t>(pLineEnd - pUri)));
  if (!pUriEnd) return;
  // MaskUrlCredentials gets a terminated string this way: the space after the URI is a zero for
  // the moment and is put back at the end.
  const char cSaved = *pUriEnd;
  *pUriEnd = '\0';
  char* pszMasked = MaskUrlCredentials(pUri);
  // Copied back only at equal length, so it fills the URI's place exactly and cannot run over the
  // protocol version behind it.
  if (pszMasked && strlen(pszMasked) == static_cast<size_t>(pUriEnd - pUri)) memcpy(pUri, pszMasked, strlen(pszMasked));
  delete[] pszMasked;
  *pUriEnd = cSaved;
}

}  // namespace

HTTPSession::HTTPSession(VQStream* pStream) : m_pStream(pStream) {}

HTTPSession::~HTTPSession() {
  HTTPRequest::Destroy(m_pRequest);
  HTTPParser::Destroy(m_pParser);
}

int32_t HTTPSession::Id() const { return m_pStream->GetId(); }

// The stored scheme is the prefix from the rules table, not the caller's spelling, so an exact
// compare is enough. Valid only after ParseUrlInto has set it.
bool HTTPSession::IsHttps() const { return strcmp(m_url.Scheme(), kHttpsScheme) == 0; }

HTTPSession* HTTPSession::CreateNew(VQStream* pStream) {
  if (!pStream) return nullptr;
  HTTPSession* pSession = new (std::nothrow) HTTPSession(pStream);
  if (!pSession) return nullptr;
  pSession->m_pRequest = HTTPRequest::CreateNew(pStream);
  pSession->m_pParser = HTTPParser::CreateNew(pStream);
  // Registration waits until both objects exist, so the one test for a negative id below catches a
  // missing request, a missing parser and a failed registration.
  Manage* pManage = pSession->m_pRequest && pSession->m_pParser ? Manage::Object() : nullptr;
  if (pManage) pManage->Register(&pSession->m_nManageId, &pSession->m_uManageGeneration);
  if (pSession->m_nManageId < 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]No request object, builder or registry id", pStream->GetId(),
            pStream->GetId());
    delete pSession;
    return nullptr;
  }
  pSession->m_pRequest->BindManageId(pSession->m_nManageId, pSession->m_uManageGeneration);
  return pSession;
}

void HTTPSession::Destroy(HTTPSession* pSession) {
  if (!pSession) return;
  {
    // The guard gets the same id and generation that the context records carry, and it is held
    // while the request and parser are freed. It ends with the block, before the session itself is
    // deleted. The pointers are cleared because the destructor destroys them again.
    TearDownGuard guard(pSession->m_nManageId, pSession->m_uManageGeneration);
    HTTPRequest::Destroy(pSession->m_pRequest);
    pSession->m_pRequest = nullptr;
    HTTPParser::Destroy(pSession->m_pParser);
    pSession->m_pParser = nullptr;
    pSession->m_url.Release();
  }
  delete pSession;
}

// Works on its arguments alone. The port output is written only if the URL names a port, so the
// caller must preset it: with ":8080" it becomes 8080, without a port it keeps the 0 from
// __ParseURL.
int32_t HTTPSession::ParseUrlInto(UrlParse* pUrl, const char* pszUrl, int32_t iId, uint32_t* puExplicitPort) {
  if (!pszUrl) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Url is null", iId, iId);
    return VQC_ERR_PARAM;
  }
  // Checked before the URL is logged or used: a line break in it would end the request line early
  // and start header lines of its own. The log message leaves the text out for the same reason.
  if (!UrlParse::IsSafeUrlText(pszUrl)) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Url holds a space or control character", iId, iId);
    return VQC_ERR_PARAM;
  }
  HttpLogUrl masked(pszUrl);
  const UrlScheme* pScheme = UrlAuthority::MatchScheme(pszUrl, kHttpAddressRules);
  if (!pScheme) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Find scheme in url failed,url[%s]", iId, iId, masked.Get());
    return VQC_ERR_PARAM;
  }
  pUrl->SetScheme(pScheme->pszPrefix);
  bool bExplicitPort = false;
  int32_t nRet = pUrl->ParseAfterScheme(pszUrl + strlen(pScheme->pszPrefix), pScheme->uDefaultPort, &bExplicitPort);
  if (nRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Parse host and port int url failed,url[%s]", iId, iId, masked.Get());
    return nRet;
  }
  if (puExplicitPort && bExplicitPort) *puExplicitPort = pUrl->Port();
  return 0;
}

int32_t HTTPSession::__ParseURL(const char* pszUrl) {
  uint32_t uExplicitPort = 0;
  int32_t nRet = ParseUrlInto(&m_url, pszUrl, Id(), &uExplicitPort);
  if (nRet == 0 && uExplicitPort != 0) m_pStream->SetExplicitPort(uExplicitPort);
  return nRet;
}

int32_t HTTPSession::Open(int64_t llOffset, const HttpOpenDeadline& deadline) {
  m_bRedirected = false;
  if (!m_pParser || !m_pRequest) return VQC_ERR_CREATE;
  const char* pszUrl = m_pStream->GetUrl();
  int32_t nRet = __ParseURL(pszUrl);
  HttpLogUrl masked(pszUrl);
  if (nRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]ParseURL failed,url[%s]", Id(), Id(), masked.Get());
    return nRet;
  }
  // Drops the headers of an earlier open, such as a Range that no longer applies.
  m_pParser->ClearHeaders();
  m_pParser->SetUserPwd(m_pStream->GetUserName(), m_pStream->GetPassword());
  char szHost[kHostValueLen + 1];
  snprintf(szHost, sizeof(szHost), "%s:%d", m_url.Host(), m_url.Port());
  m_pParser->SetHost(szHost);
  // A failure here is only logged, and the request goes out all the same.
  if (m_pParser->BuildBasicAuthInfo() != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Update basic authentication info failed,url[%s]", Id(), Id(), masked.Get());
  }
  // Connect gets what is left of the deadline rather than the full time-out; with nothing left, no
  // connection is tried.
  const uint32_t uTimeout = deadline.RemainingMs();
  if (uTimeout == 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Open time-out passed before the connect,url[%s]", Id(), Id(), masked.Get());
    return VQC_ERR_TIMEOUT;
  }
  VQC_LOG(3, kTag, "VqcId[%03d][httpId:%d]Connect Start! timeout: %u, url: %s", Id(), Id(), uTimeout, masked.Get());
  nRet = m_pRequest->Connect(m_url.Host(), m_url.Port(), uTimeout);
  VQC_LOG(3, kTag, "VqcId[%03d][httpId:%d]Connect End! socket: %" ZRT_PRI_SOCKET ", url: %s", Id(), Id(), m_pRequest->GetSockFd(),
          masked.Get());
  if (nRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]connect server failed,url[%s]", Id(), Id(), masked.Get());
    return nRet;
  }
  nRet = SendRequest(llOffset, deadline);
  if (nRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]http client send request failed,iRet:%d", Id(), Id(), nRet);
    return nRet;
  }
  return m_pRequest->IsRedirect() ? TakeRedirect() : 0;
}

int32_t HTTPSession::TakeRedirect() {
  m_pRequest->ClearRedirect();
  const char* pszLocation = m_pRequest->GetParser()->GetHeaderValue("Location");
  if (!pszLocation || *pszLocation == '\0') {
    HttpLogUrl masked(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Redirect without Location,url[%s]", Id(), Id(), masked.Get());
    return VQC_ERR_PARAM;
  }
  // A relative location is resolved against the URL it answered.
  char* pszTarget = ResolveUrlReference(m_pStream->GetUrl(), pszLocation);
  // A null target skips SetUrl. The target is freed right after, so SetUrl must not keep the
  // pointer.
  const bool bSet = pszTarget && m_pStream->SetUrl(pszTarget);
  delete[] pszTarget;
  if (!bSet) return VQC_ERR_CREATE;
  HttpLogUrl masked(m_pStream->GetUrl());
  VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]need reconnect,url[%s]", Id(), Id(), masked.Get());
  m_bRedirected = true;
  return 0;
}

void HTTPSession::LogRequest(const char* pszText, uint32_t uLen) {
  // The body is cut off at the blank line, and the masks work on a copy, because the original text
  // is about to be sent. The search relies on pszText being terminated.
  const char* pHeadEnd = strstr(pszText, "\r\n\r\n");
  uint32_t uHeadLen = pHeadEnd ? static_cast<uint32_t>(pHeadEnd - pszText) : uLen;
  char* pszHead = new (std::nothrow) char[uHeadLen + 1];
  if (!pszHead) return;
  memcpy(pszHead, pszText, uHeadLen);
  pszHead[uHeadLen] = '\0';
  MaskRequestLine(pszHead);
  MaskAuthorization(pszHead);
  VQC_LOG(2, kTag, "VqcId[%03d][httpId:%d]pszSendMsg:%s", Id(), Id(), pszHead);
  delete[] pszHead;
}

int32_t HTTPSession::SendRequest(int64_t llOffset, const HttpOpenDeadline& deadline) {
  if (!m_pParser || !m_pRequest) return VQC_ERR_CREATE;
  m_pParser->SetMethodUri(m_pStream->GetHttpMethod(), m_url.RequestUri());
  // An offset of 500 gives "bytes=500-", from byte 500 to the end; an offset of 0 asks for the
  // whole content without a Range.
  if (llOffset != 0) {
    char szRange[64];
    snprintf(szRange, sizeof(szRange), "bytes=%" PRId64 "-", llOffset);
    m_pParser->AddHeader("Range", szRange);
    VQC_LOG(2, kTag, "VqcId[%03d][httpId:%d]llOffset szTemp = %s", Id(), Id(), szRange);
  }
  // Asks the server to close after the response, so the end of the connection can also mark the
  // end of a body sent without a length.
  m_pParser->AddHeader("Connection", "close");
  uint32_t uLen = 0;
  char* pszText = m_pParser->ParseSendMsg(&uLen, m_pStream->GetHttpContent(), m_pStream->GetHttpContentLen());
  HttpLogUrl masked(m_pStream->GetUrl());
  if (!pszText || uLen < 1) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Parse send message failed,url[%s]", Id(), Id(), masked.Get());
    return VQC_ERR_CREATE;
  }
  LogRequest(pszText, uLen);
  int32_t nRet;
  if (!IsHttps()) {
    // A result of 0 means only that the send was posted, so pszText has to stay valid until it
    // completes; SSLRequest makes its own copy.
    nRet = m_pRequest->AsyncSend(pszText, uLen);
    if (nRet == 0) {
      VQC_LOG(2, kTag, "VqcId[%03d][httpId:%d]http Send message succuss", Id(), Id());
      return m_pRequest->WaitHead(deadline);
    }
  } else {
    nRet = m_pRequest->SSLRequest(pszText, uLen, m_url.Host(), deadline);
    if (nRet == 0) {
      VQC_LOG(2, kTag, "VqcId[%03d][httpId:%d]https Send message succuss", Id(), Id());
      return 0;
    }
  }
  VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Send message failed,url[%s]", Id(), Id(), masked.Get());
  return nRet;
}

int32_t HTTPSession::Close() {
  VQCObject* pEntry = m_pStream->GetEntry();
  if (pEntry) pEntry->SetStatus(3);
  if (!m_pRequest) return VQC_ERR_CREATE;
  // The worker has to be gone before DisConnect takes away the socket it reads from.
  m_pRequest->StopSSL();
  return m_pRequest->DisConnect();
}
