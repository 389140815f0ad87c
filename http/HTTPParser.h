// The HTTP/1.1 message object: builds request texts (method, URI, Host,
// credentials, added headers, a fixed default block, an optional body) and
// parses response headers (status line and header lines) into the same
// header list.
#pragma once

#include <stdint.h>

#include "foundation/util/SimpleList.h"
#include "http/HttpReadResult.h"
#include "zrt_format.h"

class VQStream;

class HTTPParser {
 public:
  static constexpr uint32_t kMsgBufferSize = 32768;
  static constexpr uint32_t kHostLen = 1023;
  static constexpr uint32_t kUserPwdLen = 127;
  static constexpr uint32_t kVersionLen = 31;
  static constexpr uint32_t kReasonLen = 255;
  static constexpr uint32_t kMethodCount = 9;

  // The owner gives the handle id for log lines and the error-code reporter
  // (null is accepted). Null when out of memory.
  static HTTPParser* CreateNew(VQStream* pOwner);
  static void Destroy(HTTPParser* pParser);

  // "GET", "POST", ...; null for an index outside 1 to 8.
  static const char* GetHttpMethodName(uint32_t uMethod);

  // Keeps the URI when one is given, and always the method index.
  void SetMethodUri(uint32_t uMethod, const char* pszUri);
  void SetHost(const char* pszHost);
  void SetUserPwd(const char* pszUser, const char* pszPassword);
  // Replaces the value of a header of that name (any case) or appends one:
  // 0, VQC_ERR_PARAM (missing name or value) or VQC_ERR_CREATE.
  int32_t AddHeader(const char* pszName, const char* pszValue);
  void ClearHeaders();
  // The value of the first header of that name (any case), or null.
  const char* GetHeaderValue(const char* pszName) const;
  int32_t* GetStatusCode() { return &m_iStatusCode; }
  const char* GetVersion() const { return m_szVersion; }
  const char* GetReason() const { return m_szReason; }
  int32_t GetHeaderCount() const { return m_headers.Count(); }
  // Adds "Authorization: Basic ..." when a user or a password is set: 0.
  int32_t BuildBasicAuthInfo();

  // The request text (valid until the next build or parse) and its length,
  // or null: an invalid method, a text of 32768 bytes or more, no memory.
  char* ParseSendMsg(uint32_t* puLen, const char* pBody, int32_t iBodyLen);
  // Parses a response header block: kOk, kBadArgument, kMalformed or kNoMemory.
  HttpReadResult ParseRecvMsg(const char* pData, uint32_t uLen);

 private:
  struct HeaderNode : SimpleListNode {
    char* pszName = nullptr;
    char* pszValue = nullptr;
    ~HeaderNode() override;
  };

  explicit HTTPParser(VQStream* pOwner);
  ~HTTPParser();
  HTTPParser(const HTTPParser&) = delete;
  HTTPParser& operator=(const HTTPParser&) = delete;

  HeaderNode* FindHeader(const char* pszName) const;
  int32_t AppendHeader(const char* pszName, uint32_t uNameLen, const char* pszValue, uint32_t uValueLen);
  // A Content-Length line whose value differs from one already held (RFC 9112 6.3).
  bool IsConflictingLength(const char* pszName, uint32_t uNameLen, const char* pszValue, uint32_t uValueLen) const;
  bool EnsureMsgBuffer(uint32_t uSize);
  bool AppendText(uint32_t* puPos, const char* pszFormat, ...) ZRT_PRINTF_FORMAT(3, 4);
  HttpReadResult __ParseStartLine(const char** ppszPos);
  HttpReadResult __ParseRecvHeader(const char* pszPos);
  int32_t Id() const;

  SimpleList m_headers;
  char* m_pszMsg = nullptr;
  uint32_t m_uMsgBufferSize = 0;
  char* m_pszRequestUri = nullptr;
  char m_szHost[kHostLen + 1] = {0};
  char m_szUser[kUserPwdLen + 1] = {0};
  char m_szPassword[kUserPwdLen + 1] = {0};
  uint32_t m_uMethod = 0;
  int32_t m_iStatusCode = -1;
  char m_szVersion[kVersionLen + 1] = {0};
  char m_szReason[kReasonLen + 1] = {0};
  VQStream* m_pOwner;
};
