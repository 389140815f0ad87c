#include "http/UrlParse.h"

#include <string.h>

#include <new>

#include "foundation/util/StringUtil.h"
#include "vqc.h"

namespace {

const int32_t kOk = 0;
const int32_t kErrParam = VQC_ERR_PARAM;
const int32_t kErrCreate = VQC_ERR_CREATE;
const char kHostMarks[] = ";/?#";
const char kAbsPathMarks[] = ";?#";

bool IsMark(char c, const char* pszMarks) { return c != '\0' && strchr(pszMarks, c) != nullptr; }

}  // namespace

void UrlParse::Init() {
  memset(m_szScheme, 0, sizeof(m_szScheme));
  m_pszHost = nullptr;
  m_pszAbsPath = nullptr;
  m_pszRequestUri = nullptr;
  m_uPort = 0;
}

void UrlParse::Release() {
  delete[] m_pszHost;
  delete[] m_pszAbsPath;
  delete[] m_pszRequestUri;
  m_pszHost = nullptr;
  m_pszAbsPath = nullptr;
  m_pszRequestUri = nullptr;
}

bool UrlParse::ReplaceString(char** ppszField, const char* pszValue) {
  if (!pszValue) return true;
  char* pszCopy = DuplicateString(pszValue);
  if (!pszCopy) return false;
  delete[] * ppszField;
  *ppszField = pszCopy;
  return true;
}

void UrlParse::SetScheme(const char* pszScheme) {
  if (!pszScheme) return;
  memset(m_szScheme, 0, sizeof(m_szScheme));
  strncpy(m_szScheme, pszScheme, kSchemeLen);
}

void UrlParse::SetHost(const char* pszHost) { ReplaceString(&m_pszHost, pszHost); }
void UrlParse::SetAbsPath(const char* pszAbsPath) { ReplaceString(&m_pszAbsPath, pszAbsPath); }
void UrlParse::SetRequestUri(const char* pszRequestUri) { ReplaceString(&m_pszRequestUri, pszRequestUri); }

int32_t UrlParse::__ParseByMark(const char* pszText, uint32_t uLen, const char* pszMarks, char* pszHost,
                                char* pszPort) {
  if (!pszText || uLen == 0 || !pszMarks || !pszHost) return kErrParam;
  uint32_t i = 0;
  uint32_t uHostLen = 0;
  for (; i < uLen && pszText[i] != '\0' && pszText[i] != ':'; ++i) {
    if (IsMark(pszText[i], pszMarks)) return kOk;
    pszHost[uHostLen++] = pszText[i];
  }
  if (i >= uLen || pszText[i] != ':') return kOk;
  ++i;
  if (!pszPort || i >= uLen || pszText[i] == '\0') return kOk;
  uint32_t uPortLen = 0;
  for (; i < uLen && pszText[i] != '\0' && !IsMark(pszText[i], pszMarks); ++i) {
    if (uPortLen < kPortTextLen) pszPort[uPortLen++] = pszText[i];
  }
  return kOk;
}

bool UrlParse::IsSafeUrlText(const char* pszUrl) {
  if (!pszUrl) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszUrl); *p != '\0'; ++p) {
    if (*p <= 0x20 || *p == 0x7F) return false;
  }
  return true;
}

uint16_t UrlParse::ParsePortText(const char* pszPort) {
  if (!pszPort || *pszPort == '\0') return 0;
  uint32_t uValue = 0;
  for (const char* p = pszPort; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    uValue = uValue * 10 + static_cast<uint32_t>(*p - '0');
    if (uValue > 65535) return 0;
  }
  return static_cast<uint16_t>(uValue);
}

int32_t UrlParse::ParseAfterScheme(const char* pszRest, uint16_t uDefaultPort, bool* pbExplicitPort) {
  if (!pszRest) return kErrParam;
  size_t nLen = strlen(pszRest);
  if (nLen == 0 || nLen >= UINT32_MAX) return kErrParam;
  char* pszHost = new (std::nothrow) char[nLen + 1]();
  if (!pszHost) return kErrCreate;
  char szPort[kPortTextLen + 1] = {0};
  __ParseByMark(pszRest, static_cast<uint32_t>(nLen), kHostMarks, pszHost, szPort);
  uint16_t uPort = uDefaultPort;
  bool bValid = pszHost[0] != '\0' && pszHost[0] != '[';
  if (bValid && szPort[0] != '\0') {
    uPort = ParsePortText(szPort);
    bValid = uPort != 0;
  }
  if (!bValid) {
    delete[] pszHost;
    return kErrParam;
  }
  SetHost(pszHost);
  SetPort(uPort);
  if (pbExplicitPort) *pbExplicitPort = szPort[0] != '\0';

  const char* pPath = pszRest + strcspn(pszRest, "/?#");
  int32_t nRet = kOk;
  if (*pPath == '/') {
    SetRequestUri(pPath);
    memset(pszHost, 0, nLen + 1);
    __ParseByMark(pPath, static_cast<uint32_t>(strlen(pPath)), kAbsPathMarks, pszHost, nullptr);
    SetAbsPath(pszHost);
  } else if (*pPath == '?') {
    // The authority ends at the query: the path is "/".
    size_t nUriLen = strlen(pPath) + 1;
    char* pszUri = new (std::nothrow) char[nUriLen + 1];
    if (pszUri) {
      pszUri[0] = '/';
      memcpy(pszUri + 1, pPath, nUriLen);
      SetRequestUri(pszUri);
      SetAbsPath("/");
      delete[] pszUri;
    } else {
      nRet = kErrCreate;
    }
  } else {
    SetRequestUri("/");
  }
  delete[] pszHost;
  return nRet;
}

int32_t UrlParse::Parse(const char* pszUrl, const char* pszScheme) {
  if (!pszUrl || !IsSafeUrlText(pszUrl)) return kErrParam;
  const char* pszFound = nullptr;
  if (pszScheme) {
    if (strncmp(pszUrl, pszScheme, strlen(pszScheme)) == 0) pszFound = pszScheme;
  } else if (strncmp(pszUrl, "http://", 7) == 0) {
    pszFound = "http://";
  } else if (strncmp(pszUrl, "https://", 8) == 0) {
    pszFound = "https://";
  }
  if (!pszFound) return kErrParam;
  SetScheme(pszFound);
  int32_t nRet = ParseAfterScheme(pszUrl + strlen(pszFound), 80);
  if (nRet == kOk) m_uParsed = 1;
  return nRet;
}
