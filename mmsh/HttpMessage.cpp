#include "mmsh/HttpMessage.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "foundation/log/Log.h"
#include "foundation/util/StringUtil.h"
#include "vqc.h"

namespace {

const char kTag[] = "MMSH";
const char* const kMethodNames[] = {"GET", "POST", "HEAD", "OPTIONS", "PUT", "DELETE", "TRACE", "CONNECT"};

// Appends to the buffer; false when the piece and the zero do not fit.
bool ZRT_PRINTF_FORMAT(3, 4) Append(char* pBuffer, uint32_t* puPos, const char* pszFormat, ...) {
  const uint32_t uRoom = HttpMessage::kBufferSize - *puPos;
  va_list args;
  va_start(args, pszFormat);
  int iLen = vsnprintf(pBuffer + *puPos, uRoom, pszFormat, args);
  va_end(args);
  if (iLen < 0 || static_cast<uint32_t>(iLen) >= uRoom) return false;
  *puPos += static_cast<uint32_t>(iLen);
  return true;
}

}  // namespace

HttpMessage::Header::~Header() {
  delete[] pszName;
  delete[] pszValue;
}

HttpMessage::HttpMessage() { Init(); }

HttpMessage::~HttpMessage() { Uninit(); }

// If the allocation fails in the constructor, the flag stays false and GetMessage returns null.
int32_t HttpMessage::Init() {
  if (m_bInit) return 0;
  m_pBuffer = new (std::nothrow) char[kBufferSize]();
  if (!m_pBuffer) return VQC_ERR_CREATE;
  strcpy(m_szVersion, "HTTP/1.0");
  m_szUri[0] = '\0';
  m_szHost[0] = '\0';
  m_bInit = true;
  return 0;
}

void HttpMessage::Uninit() {
  if (!m_bInit) return;
  ClearHeaders();
  delete[] m_pBuffer;
  m_pBuffer = nullptr;
  m_bInit = false;
}

int32_t HttpMessage::AddHeader(const char* pszName, const char* pszValue, bool bUnique) {
  if (!pszName || !pszValue) return VQC_ERR_PARAM;
  // Names are compared case-sensitively, and only against queued headers: the Host line comes from
  // its own field and is not seen here.
  if (bUnique && HasHeader(pszName)) return VQC_ERR_STATE;
  Header* pHeader = new (std::nothrow) Header();
  if (!pHeader) return VQC_ERR_CREATE;
  pHeader->pszName = DuplicateString(pszName);
  pHeader->pszValue = DuplicateString(pszValue);
  // Queued only once both copies exist, so HasHeader and build never meet a null text. Deleting
  // the header frees whichever copy was made.
  if (!pHeader->pszName || !pHeader->pszValue) {
    delete pHeader;
    return VQC_ERR_CREATE;
  }
  m_headers.PushBack(pHeader);
  return 0;
}

bool HttpMessage::HasHeader(const char* pszName) const {
  if (!pszName) return false;
  for (SimpleListNode* p = m_headers.Head(); p; p = p->m_pNext) {
    if (strcmp(static_cast<Header*>(p)->pszName, pszName) == 0) return true;
  }
  return false;
}

void HttpMessage::ClearHeaders() { m_headers.Clear(); }

// The limit excludes the zero: 1023 characters fill a 1024-byte field exactly. A space or line
// break would split the request line or start another header. All checks precede the copy, so a
// refused text leaves the old value in place.
int32_t HttpMessage::CopyText(char* pszField, uint32_t uMax, const char* pszText, bool bLineSafe) {
  if (!pszText) return VQC_ERR_PARAM;
  const size_t nLen = strlen(pszText);
  if (nLen > uMax) return VQC_ERR_PARAM;
  if (bLineSafe && strpbrk(pszText, " \r\n")) return VQC_ERR_PARAM;
  memcpy(pszField, pszText, nLen + 1);
  return 0;
}

int32_t HttpMessage::SetHost(const char* pszHost) { return CopyText(m_szHost, kTextMax, pszHost, true); }

int32_t HttpMessage::SetMethodUri(uint32_t uMethod, const char* pszUri) {
  if (!MethodName(uMethod)) return VQC_ERR_PARAM;
  int32_t nRet = CopyText(m_szUri, kTextMax, pszUri, true);
  // Stored only after the URI is accepted, so a failed call changes neither.
  if (nRet == 0) m_uMethod = uMethod;
  return nRet;
}

int32_t HttpMessage::SetVersion(const char* pszVersion) {
  return CopyText(m_szVersion, kVersionMax, pszVersion, true);
}

const char* HttpMessage::MethodName(uint32_t uMethod) {
  // Codes start at 1 and the table at 0: 1 gives "GET", 8 gives "CONNECT", while 0 and 9 give
  // null.
  if (uMethod < 1 || uMethod > sizeof(kMethodNames) / sizeof(kMethodNames[0])) return nullptr;
  return kMethodNames[uMethod - 1];
}

uint32_t HttpMessage::build() {
  uint32_t uPos = 0;
  // The first piece that does not fit stops all later ones, so a request is never sent with a line
  // missing from its middle.
  bool bFits = Append(m_pBuffer, &uPos, "%s %s %s\r\n", MethodName(m_uMethod), m_szUri, m_szVersion) &&
               Append(m_pBuffer, &uPos, "%s: %s\r\n", "Host", m_szHost);
  for (SimpleListNode* p = m_headers.Head(); bFits && p; p = p->m_pNext) {
    const Header* pHeader = static_cast<const Header*>(p);
    bFits = Append(m_pBuffer, &uPos, "%s: %s\r\n", pHeader->pszName, pHeader->pszValue);
  }
  if (bFits) bFits = Append(m_pBuffer, &uPos, "\r\n");
  if (bFits) return uPos;
  VQC_LOG(5, kTag, "http message buffer lack");
  // Clears the partly written text, so the buffer reads as empty after a failure.
  m_pBuffer[0] = '\0';
  return 0;
}

const char* HttpMessage::GetMessage(uint32_t* puLen) {
  if (!puLen) return nullptr;
  *puLen = 0;
  // build writes to the buffer unchecked, and that buffer exists only while this flag is set.
  if (!m_bInit) return nullptr;
  *puLen = build();
  return *puLen ? m_pBuffer : nullptr;
}
