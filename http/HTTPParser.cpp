/*
 * Builds the text of an HTTP/1.1 request and takes apart the head of a response. The setters and
 * AddHeader gather the request, and ParseSendMsg prints it; ParseRecvMsg copies received bytes,
 * reads the status line and then appends each header line to the list. Both directions share one
 * message buffer and one header list, so a request's text is lost once a response is parsed, and
 * headers pile up until ClearHeaders. The parser owns the text and header values it returns
 * pointers to.
 */
#include "http/HTTPParser.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/Base64.h"
#include "foundation/util/StringUtil.h"
#include "vqc.h"
#include "zrt.h"

namespace {

const char kTag[] = "HTTPC";

const char* const kMethodNames[HTTPParser::kMethodCount] = {
    "UNKNOWN", "GET", "POST", "HEAD", "OPTIONS", "PUT", "DELETE", "TRACE", "CONNECT",
};

const char kDefaultHeaderBlock[] =
    "User-Agent: MORVANTA-HTTP/1.0\r\n"
    "Accept: */*\r\nAccept-Language: ZH-cn;zh;q=0.5\r\n";

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return p;
}

// The source need not end in NUL. The caller owns the result and frees it with delete[]; null
// means no memory.
char* CopyRange(const char* pBegin, uint32_t uLen) {
  char* psz = new (std::nothrow) char[uLen + 1];
  if (!psz) return nullptr;
  memcpy(psz, pBegin, uLen);
  psz[uLen] = '\0';
  return psz;
}

}  // namespace

HTTPParser::HeaderNode::~HeaderNode() {
  delete[] pszName;
  delete[] pszValue;
}

HTTPParser::HTTPParser(VQStream* pOwner) : m_pOwner(pOwner) {}

HTTPParser::~HTTPParser() {
  ClearHeaders();
  delete[] m_pszMsg;
  delete[] m_pszRequestUri;
}

HTTPParser* HTTPParser::CreateNew(VQStream* pOwner) {
  HTTPParser* pParser = new (std::nothrow) HTTPParser(pOwner);
  if (!pParser) return nullptr;
  // ParseSendMsg prints the URI with %s, so the pointer must not be null; SetMethodUri keeps this
  // by replacing it only with a finished copy.
  pParser->m_pszRequestUri = DuplicateString("default");
  if (!pParser->m_pszRequestUri) {
    delete pParser;
    return nullptr;
  }
  return pParser;
}

void HTTPParser::Destroy(HTTPParser* pParser) { delete pParser; }

int32_t HTTPParser::Id() const { return m_pOwner ? m_pOwner->GetId() : -1; }

const char* HTTPParser::GetHttpMethodName(uint32_t uMethod) {
  if (uMethod == 0 || uMethod >= kMethodCount) return nullptr;
  return kMethodNames[uMethod];
}

void HTTPParser::SetMethodUri(uint32_t uMethod, const char* pszUri) {
  if (pszUri) {
    char* pszCopy = DuplicateString(pszUri);
    if (pszCopy) {
      delete[] m_pszRequestUri;
      m_pszRequestUri = pszCopy;
    }
  }
  // Set even when the URI was null or could not be copied; the former URI then stays with the new
  // method.
  m_uMethod = uMethod;
}

void HTTPParser::SetHost(const char* pszHost) {
  if (pszHost) ZRT_Strncpy(m_szHost, pszHost, sizeof(m_szHost));
}

void HTTPParser::SetUserPwd(const char* pszUser, const char* pszPassword) {
  if (pszUser) ZRT_Strncpy(m_szUser, pszUser, sizeof(m_szUser));
  if (pszPassword) ZRT_Strncpy(m_szPassword, pszPassword, sizeof(m_szPassword));
}

HTTPParser::HeaderNode* HTTPParser::FindHeader(const char* pszName) const {
  for (SimpleListNode* p = m_headers.Head(); p; p = p->m_pNext) {
    HeaderNode* pNode = static_cast<HeaderNode*>(p);
    // Letter case is ignored, and with repeated names the one added first is found.
    if (ZRT_Strcasecmp(pNode->pszName, pszName) == 0) return pNode;
  }
  return nullptr;
}

// Adds without looking for the name, so a response may repeat a header and every copy is kept;
// AddHeader, in contrast, overwrites the first match.
int32_t HTTPParser::AppendHeader(const char* pszName, uint32_t uNameLen, const char* pszValue, uint32_t uValueLen) {
  HeaderNode* pNode = new (std::nothrow) HeaderNode();
  if (!pNode) {
    VQC_LOG(5, kTag, "VqcId[%03d]New a header failed,name[%.*s]", Id(), static_cast<int>(uNameLen), pszName);
    return VQC_ERR_CREATE;
  }
  pNode->pszName = CopyRange(pszName, uNameLen);
  pNode->pszValue = pNode->pszName ? CopyRange(pszValue, uValueLen) : nullptr;
  if (!pNode->pszName || !pNode->pszValue) {
    VQC_LOG(5, kTag, "VqcId[%03d]%s failed,name[%.*s]", Id(), pNode->pszName ? "New header value" : "New header name",
            static_cast<int>(uNameLen), pszName);
    delete pNode;
    return VQC_ERR_CREATE;
  }
  m_headers.PushBack(pNode);
  return 0;
}

// True when a Content-Length is already held with a different text: a repeated "42" passes, "42"
// after "41" does not, nor would "042" after "42". The list is not emptied by ParseRecvMsg, so
// without ClearHeaders between two responses the earlier length is compared too.
bool HTTPParser::IsConflictingLength(const char* pszName, uint32_t uNameLen, const char* pszValue,
                                     uint32_t uValueLen) const {
  const char kName[] = "Content-Length";
  if (uNameLen != sizeof(kName) - 1 || ZRT_Strncasecmp(pszName, kName, uNameLen) != 0) return false;
  HeaderNode* pHeld = FindHeader(kName);
  return pHeld && (strlen(pHeld->pszValue) != uValueLen || memcmp(pHeld->pszValue, pszValue, uValueLen) != 0);
}

int32_t HTTPParser::AddHeader(const char* pszName, const char* pszValue) {
  if (!pszName || !pszValue) {
    VQC_LOG(5, kTag, "VqcId[%03d]Input parameter is invalid", Id());
    return VQC_ERR_PARAM;
  }
  HeaderNode* pNode = FindHeader(pszName);
  if (!pNode) {
    return AppendHeader(pszName, static_cast<uint32_t>(strlen(pszName)), pszValue,
                        static_cast<uint32_t>(strlen(pszValue)));
  }
  // Copied before the old value is freed, so that running out of memory leaves the header
  // unchanged. Pointers from GetHeaderValue for this name become invalid afterwards.
  char* pszCopy = DuplicateString(pszValue);
  if (!pszCopy) {
    VQC_LOG(5, kTag, "VqcId[%03d]Modify header value failed,name[%s]", Id(), pszName);
    return VQC_ERR_CREATE;
  }
  delete[] pNode->pszValue;
  pNode->pszValue = pszCopy;
  return 0;
}

void HTTPParser::ClearHeaders() { m_headers.Clear(); }

const char* HTTPParser::GetHeaderValue(const char* pszName) const {
  if (!pszName) return nullptr;
  HeaderNode* pNode = FindHeader(pszName);
  return pNode ? pNode->pszValue : nullptr;
}

int32_t HTTPParser::BuildBasicAuthInfo() {
  if (m_szUser[0] == '\0' && m_szPassword[0] == '\0') return 0;
  char szPlain[2 * kUserPwdLen + 2];
  int iPlainLen = snprintf(szPlain, sizeof(szPlain), "%s:%s", m_szUser, m_szPassword);
  // Room for "Basic ", four characters for every three bytes begun, and a NUL. Five bytes make (5
  // + 2) / 3 = 2 groups, hence 8 characters.
  char szValue[6 + 4 * ((sizeof(szPlain) + 2) / 3) + 1];
  memcpy(szValue, "Basic ", 6);
  int32_t iEncoded = EncodeBase64(reinterpret_cast<const uint8_t*>(szPlain), static_cast<uint32_t>(iPlainLen),
                                  szValue + 6, static_cast<uint32_t>(sizeof(szValue) - 7));
  memset(szPlain, 0, sizeof(szPlain));
  if (iEncoded < 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]base64_encode error", Id());
    return 0;
  }
  szValue[6 + iEncoded] = '\0';
  // AddHeader overwrites an earlier Authorization value, so calling this again leaves one header.
  // Errors are only logged; the method returns 0 either way.
  if (AddHeader("Authorization", szValue) != 0) VQC_LOG(5, kTag, "VqcId[%03d]Add header error", Id());
  memset(szValue, 0, sizeof(szValue));
  return 0;
}

bool HTTPParser::EnsureMsgBuffer(uint32_t uSize) {
  if (m_pszMsg && m_uMsgBufferSize >= uSize) return true;
  // The extra byte is for a closing NUL and is not counted in m_uMsgBufferSize. The old content is
  // not carried over, so the size must be settled before anything is written, and text returned
  // earlier by ParseSendMsg is freed when the buffer grows.
  char* pszNew = new (std::nothrow) char[uSize + 1];
  if (!pszNew) return false;
  delete[] m_pszMsg;
  m_pszMsg = pszNew;
  m_uMsgBufferSize = uSize;
  return true;
}

bool HTTPParser::AppendText(uint32_t* puPos, const char* pszFormat, ...) {
  uint32_t uRoom = m_uMsgBufferSize - *puPos;
  va_list args;
  va_start(args, pszFormat);
  int iLen = vsnprintf(m_pszMsg + *puPos, uRoom, pszFormat, args);
  va_end(args);
  // vsnprintf returns the length it wanted, so a value of uRoom or more means the text was cut.
  // *puPos then stays put; after a success it is below m_uMsgBufferSize, which keeps uRoom above
  // zero for the next call.
  if (iLen < 0 || static_cast<uint32_t>(iLen) >= uRoom) return false;
  *puPos += static_cast<uint32_t>(iLen);
  return true;
}

char* HTTPParser::ParseSendMsg(uint32_t* puLen, const char* pBody, int32_t iBodyLen) {
  if (!puLen || iBodyLen < 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Input parameter invalid", Id());
    return nullptr;
  }
  *puLen = 0;
  const char* pszMethod = GetHttpMethodName(m_uMethod);
  if (!pszMethod) {
    VQC_LOG(5, kTag, "VqcId[%03d]Http method is invalid,method[%u]", Id(), m_uMethod);
    return nullptr;
  }
  if (!EnsureMsgBuffer(kMsgBufferSize)) {
    VQC_LOG(5, kTag, "VqcId[%03d]New message buffer failed", Id());
    VQC_REPORT(m_pOwner ? m_pOwner->GetReporter() : nullptr, kReportHttpMessageBuffer,
               "[id:%d]New message buffer failed,size:%d", Id(), static_cast<int>(kMsgBufferSize));
    return nullptr;
  }
  const uint32_t uBodyLen = pBody ? static_cast<uint32_t>(iBodyLen) : 0;
  uint32_t uPos = 0;
  bool bFits = AppendText(&uPos, "%s %s %s\r\n", pszMethod, m_pszRequestUri, "HTTP/1.1") &&
               AppendText(&uPos, "%s: %s\r\n", "Host", m_szHost) && AppendText(&uPos, "%s", kDefaultHeaderBlock);
  for (SimpleListNode* p = m_headers.Head(); bFits && p; p = p->m_pNext) {
    HeaderNode* pNode = static_cast<HeaderNode*>(p);
    bFits = AppendText(&uPos, "%s: %s\r\n", pNode->pszName, pNode->pszValue);
  }
  if (bFits && uBodyLen > 0) bFits = AppendText(&uPos, "%s: %u\r\n", "Content-Length", uBodyLen);
  if (bFits) bFits = AppendText(&uPos, "\r\n");
  // Added in 64 bits so it cannot wrap. The limit is strict to leave room for the NUL; the largest
  // request is kMsgBufferSize - 1 bytes. When bFits is false, the sum counts only the header text
  // printed so far plus the body.
  const uint64_t ullTotal = static_cast<uint64_t>(uPos) + uBodyLen;
  if (!bFits || ullTotal >= kMsgBufferSize) {
    VQC_REPORT(m_pOwner ? m_pOwner->GetReporter() : nullptr, kReportHttpRequestLarge,
               "[id:%d]iContentLen too large! curSize:%llu, MaxSize:%d", Id(),
               static_cast<unsigned long long>(ullTotal), static_cast<int>(kMsgBufferSize));
    VQC_LOG(5, kTag, "VqcId[%03d]Request text too large,body len[%u]", Id(), uBodyLen);
    return nullptr;
  }
  // Copied as bytes, since a body may hold NULs that %s would stop at; *puLen, not strlen, gives
  // the request's length.
  if (uBodyLen > 0) memcpy(m_pszMsg + uPos, pBody, uBodyLen);
  uPos += uBodyLen;
  m_pszMsg[uPos] = '\0';
  *puLen = uPos;
  return m_pszMsg;
}

HttpReadResult HTTPParser::ParseRecvMsg(const char* pData, uint32_t uLen) {
  if (!pData || uLen == 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Input parameter is invalid", Id());
    return HttpReadResult::kBadArgument;
  }
  uint32_t uWanted = uLen > kMsgBufferSize ? uLen : kMsgBufferSize;
  if (!EnsureMsgBuffer(uWanted)) {
    VQC_LOG(5, kTag, "VqcId[%03d]New http message buffer failed,uSrcLen=%u", Id(), uLen);
    VQC_REPORT(m_pOwner ? m_pOwner->GetReporter() : nullptr, kReportHttpMessageBuffer,
               "[id:%d]New http message buffer failed,size:%u", Id(), uWanted);
    return HttpReadResult::kNoMemory;
  }
  memcpy(m_pszMsg, pData, uLen);
  // Ends the copy for the string searches below; EnsureMsgBuffer's extra byte makes this fit even
  // when uLen equals the buffer size.
  m_pszMsg[uLen] = '\0';
  // Cleared first so that a refused response does not show the status of the one before.
  m_iStatusCode = -1;
  m_szVersion[0] = '\0';
  m_szReason[0] = '\0';
  // Only the status line: header values (cookies, challenges) stay out of the log.
  VQC_LOG(2, kTag, "VqcId[%03d]m_uHttpMsgLen:%u,m_pszHttpMsg = %.*s", Id(), uLen,
          static_cast<int>(strcspn(m_pszMsg, "\r\n")), m_pszMsg);
  const char* pszPos = m_pszMsg;
  HttpReadResult eResult = __ParseStartLine(&pszPos);
  if (eResult != HttpReadResult::kOk) return eResult;
  return __ParseRecvHeader(pszPos);
}

HttpReadResult HTTPParser::__ParseStartLine(const char** ppszPos) {
  const char* pszStart = SkipBlanks(*ppszPos);
  // Without a '\n' this points at the closing NUL; the missing line end is refused further down,
  // once the code has been stored.
  const char* pLineEnd = pszStart + strcspn(pszStart, "\n");
  const char* pSpace = static_cast<const char*>(memchr(pszStart, ' ', static_cast<size_t>(pLineEnd - pszStart)));
  if (!pSpace) {
    VQC_LOG(5, kTag, "VqcId[%03d]Parse http version failed", Id());
    VQC_REPORT(m_pOwner ? m_pOwner->GetReporter() : nullptr, kReportHttpStatusLine,
               "[id:%d]Parse http version failed format err! pszStart:%.*s", Id(),
               static_cast<int>(pLineEnd - pszStart > 64 ? 64 : pLineEnd - pszStart), pszStart);
    return HttpReadResult::kMalformed;
  }
  size_t nVersionLen = static_cast<size_t>(pSpace - pszStart);
  if (nVersionLen > kVersionLen) {
    VQC_LOG(5, kTag, "VqcId[%03d]Http version is to long", Id());
    return HttpReadResult::kMalformed;
  }
  const char* pCode = pSpace + 1;
  // Three digits and a space are required, even with no reason phrase after them: "HTTP/1.1 200 "
  // passes, "HTTP/1.1 200" does not.
  bool bDigits = pLineEnd - pCode >= 4;
  for (int i = 0; bDigits && i < 3; ++i) bDigits = pCode[i] >= '0' && pCode[i] <= '9';
  const char* pSecondSpace = bDigits && pCode[3] == ' ' ? pCode + 3 : nullptr;
  if (!pSecondSpace) {
    VQC_LOG(5, kTag, "VqcId[%03d]Find http status code faiied", Id());
    return HttpReadResult::kMalformed;
  }
  memcpy(m_szVersion, pszStart, nVersionLen);
  m_szVersion[nVersionLen] = '\0';
  m_iStatusCode = (pCode[0] - '0') * 100 + (pCode[1] - '0') * 10 + (pCode[2] - '0');
  VQC_LOG(3, kTag, "VqcId[%03d]ServerResponse Status code[%d]", Id(), m_iStatusCode);
  // These searches run on past the status line into the headers, and only choose which message is
  // logged; the result is the same.
  if (pCode[0] >= '4' && strstr(pCode, "401 Unauthorized")) {
    if (strstr(pCode, "WWW-Authenticate: Basic")) {
      VQC_LOG(5, kTag, "VqcId[%03d]User pwd error! Basic", Id());
    } else if (strstr(pCode, "WWW-Authenticate: Digest")) {
      VQC_LOG(5, kTag, "VqcId[%03d]User pwd error! Digest!", Id());
    } else {
      VQC_LOG(5, kTag, "VqcId[%03d]Not find basic or digest!", Id());
    }
  }
  if (*pLineEnd != '\n') {
    VQC_LOG(5, kTag, "VqcId[%03d]Find status description failed[\\r\\n]", Id());
    return HttpReadResult::kMalformed;
  }
  const char* pReason = pSecondSpace + 1;
  size_t nReasonLen = static_cast<size_t>(pLineEnd - pReason);
  if (nReasonLen > 0 && pReason[nReasonLen - 1] == '\r') --nReasonLen;
  if (nReasonLen > kReasonLen) {
    VQC_LOG(5, kTag, "VqcId[%03d]Find http phrases is too long", Id());
    return HttpReadResult::kMalformed;
  }
  memcpy(m_szReason, pReason, nReasonLen);
  m_szReason[nReasonLen] = '\0';
  *ppszPos = pLineEnd + 1;
  return HttpReadResult::kOk;
}

HttpReadResult HTTPParser::__ParseRecvHeader(const char* pszPos) {
  const char* p = pszPos;
  for (;;) {
    const char* pLineEnd = strchr(p, '\n');
    // An unfinished last line is dropped without an error, so kOk does not tell a complete header
    // block from one cut short.
    if (!pLineEnd) return HttpReadResult::kOk;
    if (p == pLineEnd || (p[0] == '\r' && p + 1 == pLineEnd)) return HttpReadResult::kOk;
    const char* pColon = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(pLineEnd - p)));
    if (!pColon) {
      // A line without ':' is tolerated only if no ':' follows anywhere in the buffer, body
      // included; the parse then ends with the headers found so far. Otherwise the response is
      // refused.
      if (!strchr(pLineEnd, ':')) {
        VQC_LOG(5, kTag, "VqcId[%03d]Did not find next header", Id());
        return HttpReadResult::kOk;
      }
      VQC_LOG(5, kTag, "VqcId[%03d]Parse length of header value 1 error", Id());
      return HttpReadResult::kMalformed;
    }
    const char* pValue = pColon + 1;
    while (pValue < pLineEnd && (*pValue == ' ' || *pValue == '\t')) ++pValue;
    const char* pValueEnd = pLineEnd;
    // The first test keeps an empty value from looking back past its start: "X:\n" has no CR to
    // drop. Blanks before the line end stay in the value.
    if (pValueEnd > pValue && pValueEnd[-1] == '\r') --pValueEnd;
    if (IsConflictingLength(p, static_cast<uint32_t>(pColon - p), pValue, static_cast<uint32_t>(pValueEnd - pValue))) {
      VQC_LOG(5, kTag, "VqcId[%03d]Two different Content-Length values", Id());
      return HttpReadResult::kMalformed;
    }
    if (AppendHeader(p, static_cast<uint32_t>(pColon - p), pValue, static_cast<uint32_t>(pValueEnd - pValue)) != 0) {
      return HttpReadResult::kNoMemory;
    }
    p = pLineEnd + 1;
  }
}
