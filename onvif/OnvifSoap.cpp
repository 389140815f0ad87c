/*
 * Writes the SOAP requests of the ONVIF exchange and reads their answers into the object's tables.
 * The builders are static and write through an XmlWriter whose failure flag they turn into a
 * result at the end, not after each call. OpenEnvelope starts each of the three requests and
 * leaves soap:Envelope open for the builder to close. The readers parse an answer into a local
 * XmlDoc, copy what they keep into members and free the tree before they return. ProcSrvUrl yields
 * the media address, ProcProfilesInfo the profile tokens that BuildGetStreamUri can ask for, and
 * ProcStreamUrl the URI to play.
 */
#include "onvif/OnvifSoap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/util/Base64.h"
#include "foundation/util/Sha1.h"
#include "foundation/util/StringUtil.h"
#include "vqc.h"
#include "zrt.h"

namespace {

const char kNsSoap[] = "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"";
const char kNsTds[] = "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"";
const char kNsTrt[] = "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"";
const char kNsTt[] = "xmlns:tt=\"http://www.onvif.org/ver10/schema\"";
const char kNsWsse[] =
    "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\"";
const char kNsWsu[] =
    "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\"";
const char kPwTypeBase[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#";
const char kBase64Type[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// Created and password together, the digest input's limit after the nonce.
const size_t kMaxDigestText = 495;
// With its ending zero this fills a kEscapedSize buffer, so a longer password could not fit even
// with nothing to escape.
const size_t kMaxPlainPassword = 511;
// Must match the token fields of OnvifProfile and OnvifVideoSource: ReadProfile copies whole
// buffers of this size into them.
const uint32_t kTokenSize = 64;
// A value escaped for an envelope: at most 6 bytes per character of a piece.
const uint32_t kEscapedSize = 512;

// ProcSrvUrl looks for these words in the raw answer, in any letter case.
const char* const kAuthFailures[] = {"FailedAuthentication", "SOAP-ENV:MustUnderstand", "NotAuthorized",
                                     "InvalidSecurityToken"};

// A user with an empty password counts as no credentials, and the envelope then carries no
// security header.
bool HasCredentials(const char* pszUser, const char* pszPassword) {
  return pszUser && pszUser[0] && pszPassword && pszPassword[0];
}

int32_t Result(const XmlWriter* pW) { return pW->iFailed ? VQC_ERR_PARAM : 0; }

// Base64(SHA1(nonce + created + password)) into pszOut (29 bytes).
void DigestPassword(const OnvifSoap::Token& token, const char* pszPassword, char* pszOut, uint32_t uSize) {
  Sha1Context ctx;
  uint8_t aDigest[SHA1_DIGEST_SIZE];
  Sha1Init(&ctx);
  // The raw 16 bytes are hashed, not the Base64 text sent in wsse:Nonce; the receiver decodes that
  // text and repeats the same sum. The two strings go in without their ending zeros.
  Sha1Update(&ctx, token.aNonce, sizeof(token.aNonce));
  Sha1Update(&ctx, token.szCreated, (int32_t)strlen(token.szCreated));
  Sha1Update(&ctx, pszPassword, (int32_t)strlen(pszPassword));
  Sha1Final(&ctx, aDigest);
  // The 20 digest bytes become 28 characters. One byte of the buffer is held back for the zero set
  // next, and a negative result gives an empty string.
  int32_t n = EncodeBase64(aDigest, sizeof(aDigest), pszOut, uSize - 1);
  pszOut[n < 0 ? 0 : n] = 0;
  memset(aDigest, 0, sizeof(aDigest));
}

// Opens the envelope: declaration, Envelope with its namespaces, the header.
int32_t OpenEnvelope(XmlWriter* pW, const char* pszNamespaces, const char* pszUser, const char* pszPassword,
                     uint32_t uPwType, const OnvifSoap::Token& token) {
  util_xadd(pW, "%s", kDeclaration);
  util_xadd_start_attr(pW, "soap:Envelope", "%s", pszNamespaces);
  if (HasCredentials(pszUser, pszPassword)) {
    int32_t iRc = OnvifSoap::BuildSecurityHeader(pW, pszUser, pszPassword, uPwType, token);
    if (iRc != 0) return iRc;
  }
  return Result(pW);
}

// Copies all or nothing: a text that does not fit with its zero leaves pszOut untouched, so the
// caller decides what the old content means. A 256-byte buffer takes at most 255 characters.
bool CopyText(const char* pszText, char* pszOut, size_t uSize) {
  if (!pszText || strlen(pszText) >= uSize) return false;
  memcpy(pszOut, pszText, strlen(pszText) + 1);
  return true;
}

// The tree of an answer whose body holds a first element: that element, or null.
XmlTag* ReadBody(XmlDoc* pDoc, const char* pszText, int32_t iLen) {
  // Set up before anything can fail, because the callers free the document on every path. The
  // element returned belongs to pDoc and is gone after util_xml_free.
  util_xml_init(pDoc);
  if (util_xml_validate(pDoc, pszText, iLen) < 0) return nullptr;
  return GetSoapBodyFirstTag(pDoc->pRoot);
}

// The time now in UTC as "YYYY-MM-DDThh:mm:ssZ"; false when it does not fit.
bool FormatCreatedNow(char* pszBuf, size_t uLen) {
  ZRT_ExpTime stUtc;
  if (ZRT_ExpTimeFromTime(&stUtc, ZRT_TimeNow(), 0) != 0) return false;
  // The year counts from 1900 and the month from 0, so 124 and 0 print as "2024-01".
  int iLen = snprintf(pszBuf, uLen, "%04d-%02d-%02dT%02d:%02d:%02dZ", stUtc.tm_year + 1900, stUtc.tm_mon + 1,
                      stUtc.tm_mday, stUtc.tm_hour, stUtc.tm_min, stUtc.tm_sec);
  // snprintf returns the length it wanted, so a value equal to uLen already means a cut text. The
  // 20 characters need the 21 bytes of szCreated.
  return iLen > 0 && static_cast<size_t>(iLen) < uLen;
}

}  // namespace

int32_t OnvifSoap::MakeToken(Token* pToken) {
  char szUuid[40];
  if (!pToken || ZRT_StringFromUUID(szUuid, sizeof(szUuid)) != 0) return VQC_ERR_CREATE;
  char szField[9] = {};
  // The groups of "xxxxxxxx-xxxx-xxxx-..." start at offsets 0, 9 and 14, each one past a dash.
  memcpy(szField, szUuid, 8);
  int32_t iData1 = (int32_t)strtoul(szField, nullptr, 16);
  // The next group has only four digits; without this the last four of the first group would still
  // follow them and be parsed too.
  memset(szField, 0, sizeof(szField));
  memcpy(szField, szUuid + 9, 4);
  uint32_t uData2 = (uint32_t)strtoul(szField, nullptr, 16);
  memcpy(szField, szUuid + 14, 4);
  uint32_t uData3 = (uint32_t)strtoul(szField, nullptr, 16);
  char szNonce[128] = {};
  // The numbers are joined in decimal: 0000000a-0001-4002 gives 10, 1 and 16386, so "10116386".
  // The text can be shorter or longer than the nonce, which takes its first 16 bytes; the zeroed
  // buffer defines the bytes after a short one.
  snprintf(szNonce, sizeof(szNonce), "%d%u%u", iData1, uData2, uData3);
  memcpy(pToken->aNonce, szNonce, sizeof(pToken->aNonce));
  if (!FormatCreatedNow(pToken->szCreated, sizeof(pToken->szCreated))) return VQC_ERR_CREATE;
  return 0;
}

int32_t OnvifSoap::BuildSecurityHeader(XmlWriter* pW, const char* pszUser, const char* pszPassword,
                                       uint32_t uPwType, const Token& token) {
  if (!pW || !pszUser || !pszPassword || uPwType > kPasswordText) return VQC_ERR_PARAM;
  size_t uPwLen = strlen(pszPassword);
  // Created takes 20 of these characters, which leaves 475 for the password.
  if (uPwType == kPasswordDigest && strlen(token.szCreated) + uPwLen > kMaxDigestText) return VQC_ERR_PARAM;
  if (uPwType == kPasswordText && uPwLen > kMaxPlainPassword) return VQC_ERR_PARAM;
  char szUser[kEscapedSize];
  char szPassword[kEscapedSize];
  char szNonce[32];
  // User and password are converted before the first header tag is written, so a value that is too
  // long adds no part of the header.
  if (util_xml_escape(pszUser, szUser, sizeof(szUser)) != 0) return VQC_ERR_PARAM;
  // Base64 has no character that XML needs escaped, so the digest goes in as it is, while a plain
  // password must be escaped.
  if (uPwType == kPasswordDigest)
    DigestPassword(token, pszPassword, szPassword, sizeof(szPassword));
  else if (util_xml_escape(pszPassword, szPassword, sizeof(szPassword)) != 0)
    return VQC_ERR_PARAM;
  // 16 bytes make 24 characters, well within the 31 offered here.
  int32_t n = EncodeBase64(token.aNonce, sizeof(token.aNonce), szNonce, sizeof(szNonce) - 1);
  szNonce[n < 0 ? 0 : n] = 0;
  util_xadd_start(pW, "soap:Header");
  util_xadd_start_attr(pW, "wsse:Security", "%s %s", "soap:mustUnderstand=\"true\"", kNsWsse);
  util_xadd_start_attr(pW, "wsse:UsernameToken", " %s %s", "wsu:Id=\"UsernameToken-35\"", kNsWsu);
  util_xadd_elem(pW, "wsse:Username", szUser);
  // The type tells the device whether to compare a digest or the text itself, so it must follow
  // the same uPwType test as the value above.
  util_xadd_elem_attr(pW, "wsse:Password", szPassword, "Type=\"%s%s\"", kPwTypeBase,
                      uPwType == kPasswordDigest ? "PasswordDigest" : "PasswordText");
  util_xadd_elem_attr(pW, "wsse:Nonce", szNonce, "EncodingType=\"%s\"", kBase64Type);
  // Nonce and Created must come from the token that was hashed, or the device computes another
  // digest.
  util_xadd_elem(pW, "wsu:Created", token.szCreated);
  util_xadd_end(pW, "wsse:UsernameToken");
  util_xadd_end(pW, "wsse:Security");
  util_xadd_end(pW, "soap:Header");
  memset(szPassword, 0, sizeof(szPassword));
  return Result(pW);
}

int32_t OnvifSoap::BuildGetCapabilities(XmlWriter* pW, const char* pszCategory, const char* pszUser,
                                        const char* pszPassword, uint32_t uPwType, const Token& token) {
  char szNs[512];
  snprintf(szNs, sizeof(szNs), "%s %s %s", kNsSoap, kNsTds, kNsTt);
  char szCategory[kEscapedSize];
  // A null category asks for "All". The escape comes before OpenEnvelope, so its failure leaves
  // the writer untouched.
  if (util_xml_escape(pszCategory ? pszCategory : "All", szCategory, sizeof(szCategory)) != 0) return VQC_ERR_PARAM;
  int32_t iRc = OpenEnvelope(pW, szNs, pszUser, pszPassword, uPwType, token);
  // On this path the writer can already hold the declaration and an open Envelope, so its text is
  // not to be sent.
  if (iRc != 0) return iRc;
  util_xadd_start(pW, "soap:Body");
  util_xadd_start(pW, "tds:GetCapabilities");
  util_xadd_elem(pW, "tds:Category", szCategory);
  util_xadd_end(pW, "tds:GetCapabilities");
  util_xadd_end(pW, "soap:Body");
  util_xadd_end(pW, "soap:Envelope");
  return Result(pW);
}

int32_t OnvifSoap::BuildGetProfiles(XmlWriter* pW, const char* pszUser, const char* pszPassword, uint32_t uPwType,
                                    const Token& token) {
  char szNs[512];
  snprintf(szNs, sizeof(szNs), "%s %s", kNsSoap, kNsTrt);
  int32_t iRc = OpenEnvelope(pW, szNs, pszUser, pszPassword, uPwType, token);
  if (iRc != 0) return iRc;
  util_xadd_start(pW, "soap:Body");
  // The request takes no parameters, so the element has no text.
  util_xadd_elem(pW, "trt:GetProfiles", nullptr);
  util_xadd_end(pW, "soap:Body");
  util_xadd_end(pW, "soap:Envelope");
  return Result(pW);
}

int32_t OnvifSoap::BuildGetStreamUri(XmlWriter* pW, const char* pszProfileToken, const char* pszUser,
                                     const char* pszPassword, uint32_t uPwType, const char* pszTransport,
                                     const Token& token) {
  char szNs[512];
  snprintf(szNs, sizeof(szNs), "%s %s %s", kNsSoap, kNsTrt, kNsTt);
  char szToken[kEscapedSize];
  char szTransport[kEscapedSize];
  // The profile token is required, while a null transport falls back to "UDP".
  if (!pszProfileToken || util_xml_escape(pszProfileToken, szToken, sizeof(szToken)) != 0 ||
      util_xml_escape(pszTransport ? pszTransport : "UDP", szTransport, sizeof(szTransport)) != 0)
    return VQC_ERR_PARAM;
  int32_t iRc = OpenEnvelope(pW, szNs, pszUser, pszPassword, uPwType, token);
  if (iRc != 0) return iRc;
  util_xadd_start(pW, "soap:Body");
  util_xadd_start(pW, "trt:GetStreamUri");
  util_xadd_start(pW, "trt:StreamSetup");
  util_xadd_elem(pW, "tt:Stream", "RTP-Unicast");
  util_xadd_start(pW, "tt:Transport");
  util_xadd_elem(pW, "tt:Protocol", szTransport);
  util_xadd_end(pW, "tt:Transport");
  util_xadd_end(pW, "trt:StreamSetup");
  // The token follows trt:StreamSetup because the media schema declares the two in that order.
  util_xadd_elem(pW, "trt:ProfileToken", szToken);
  util_xadd_end(pW, "trt:GetStreamUri");
  util_xadd_end(pW, "soap:Body");
  util_xadd_end(pW, "soap:Envelope");
  return Result(pW);
}

int32_t OnvifSoap::ParseImagingUrl(const char* pszAddr, char* pszOut, uint32_t uSize, uint16_t* puPort) {
  if (!pszAddr || !pszOut || uSize < 1 || !puPort) return -1;
  // Emptied first, so a port refused below leaves no old address behind.
  pszOut[0] = 0;
  const char* pszHost = strncmp(pszAddr, "http://", 7) == 0 ? pszAddr + 7 : nullptr;
  const char* pszColon = pszHost ? strchr(pszHost, ':') : nullptr;
  size_t uHostLen = pszColon ? (size_t)(pszColon - pszHost) : 0;
  if (!pszColon || uHostLen < 1 || uHostLen > 100 || pszColon[1] < '0' || pszColon[1] > '9') {
    if (!CopyText(pszAddr, pszOut, uSize)) return -1;
    *puPort = 80;
    return 0;
  }
  char* pszEnd = nullptr;
  unsigned long ulPort = strtoul(pszColon + 1, &pszEnd, 10);
  // A number too big for strtoul comes back as its largest value and is refused here as well.
  if (ulPort < 1 || ulPort > 65535) return -1;
  int n = snprintf(pszOut, uSize, "http://%.*s%s", (int)uHostLen, pszHost, pszEnd);
  // A cut address is emptied rather than kept, and the port stays unwritten.
  if (n < 0 || (uint32_t)n >= uSize) {
    pszOut[0] = 0;
    return -1;
  }
  *puPort = (uint16_t)ulPort;
  return 0;
}

OnvifSoap::OnvifSoap() = default;

OnvifSoap::~OnvifSoap() { delete[] m_pszStreamUri; }

// Each child of the capabilities element is one service with its own tt:XAddr. Both addresses were
// emptied by ProcSrvUrl, so one that is missing or does not fit stays empty.
void OnvifSoap::ReadCapabilities(XmlTag* pCaps) {
  for (XmlTag* p = pCaps->pChild; p; p = p->pNext) {
    XmlTag* pAddr = util_xml_find_child(p, "tt:XAddr");
    if (!pAddr) continue;
    if (util_xml_name_equal(p->pszName, "tt:Media")) {
      CopyText(pAddr->pszText, m_szMediaAddr, sizeof(m_szMediaAddr));
    } else if (util_xml_name_equal(p->pszName, "tt:Imaging") &&
               ParseImagingUrl(pAddr->pszText, m_szImagingAddr, sizeof(m_szImagingAddr), &m_uImagingPort) != 0) {
      // The imaging address is optional: a bad one is dropped and the answer can still succeed.
      m_szImagingAddr[0] = 0;
    }
  }
}

int32_t OnvifSoap::ProcSrvUrl(const char* pszText, int32_t iLen) {
  if (!pszText || iLen < 0) {
    VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", "Process Srv Url", __LINE__);
    return VQC_ERR_PARAM;
  }
  // Cleared before any check, so an address from an earlier answer cannot satisfy the test at the
  // end.
  m_szMediaAddr[0] = 0;
  m_szImagingAddr[0] = 0;
  // Searched before parsing, so a refusal is found wherever it stands in the answer, even in text
  // that is not valid XML.
  for (const char* pszWord : kAuthFailures)
    if (ZRT_Strcasestr(pszText, pszWord)) return VQC_ERR_PROTOCOL;
  XmlDoc doc;
  XmlTag* pFirst = ReadBody(&doc, pszText, iLen);
  XmlTag* pCaps = util_xml_name_equal(pFirst ? pFirst->pszName : nullptr, "tds:GetCapabilitiesResponse")
                      ? util_xml_find_child(pFirst, "tds:Capabilities")
                      : nullptr;
  if (pCaps) ReadCapabilities(pCaps);
  util_xml_free(&doc);
  // Only the media address decides the result.
  return m_szMediaAddr[0] ? 0 : VQC_ERR_PROTOCOL;
}

void OnvifSoap::ReadProfile(XmlTag* pProfile, const char* pszToken, bool* pbFirst) {
  char szSource[kTokenSize] = {};
  char szVideo[kTokenSize] = {};
  char szAudio[kTokenSize] = {};
  for (XmlTag* p = pProfile->pChild; p; p = p->pNext) {
    if (util_xml_name_equal(p->pszName, "tt:VideoSourceConfiguration")) {
      XmlTag* pSource = util_xml_find_child(p, "tt:SourceToken");
      // A source token of 64 characters or more is dropped, not cut, and the profile is then
      // skipped below.
      if (pSource && !CopyText(pSource->pszText, szSource, sizeof(szSource))) szSource[0] = 0;
    } else if (util_xml_name_equal(p->pszName, "tt:VideoEncoderConfiguration")) {
      if (util_xml_get_attr(p->pszAttr, "token", szVideo, sizeof(szVideo)) != 0)
        VQC_LOG(4, "ONVIFC", "Can't find video encoder configuration token!\n");
    } else if (util_xml_name_equal(p->pszName, "tt:AudioEncoderConfiguration")) {
      if (util_xml_get_attr(p->pszAttr, "token", szAudio, sizeof(szAudio)) != 0)
        VQC_LOG(4, "ONVIFC", "Can't find audio encoder configuration token!\n");
    }
  }
  // Source and video encoder are required, audio is not. A profile skipped here leaves pbFirst
  // set, so the next usable one still counts as the first.
  if (!szSource[0] || !szVideo[0]) return;
  OnvifVideoSource& src = m_stSource;
  // The first usable profile clears the table and chooses the video source. An answer without one
  // leaves the earlier table as it was.
  if (*pbFirst) {
    *pbFirst = false;
    memset(&src, 0, sizeof(src));
    memcpy(src.szSourceToken, szSource, sizeof(szSource));
  }
  // Profiles of other sources are passed over, and so are those beyond kMaxProfiles. With
  // source/encoder pairs A/e1, A/e2, B/e3, A/e1 the table ends with e1 and e2.
  if (strcmp(src.szSourceToken, szSource) != 0 || src.uProfileCount >= OnvifVideoSource::kMaxProfiles) return;
  // Profiles that share a video encoder count as one; the first keeps its place.
  for (uint32_t i = 0; i < src.uProfileCount; ++i)
    if (strcmp(src.aProfiles[i].szVideoEncoder, szVideo) == 0) return;
  OnvifProfile& prof = src.aProfiles[src.uProfileCount++];
  snprintf(prof.szToken, sizeof(prof.szToken), "%s", pszToken);
  memcpy(prof.szVideoEncoder, szVideo, sizeof(szVideo));
  memcpy(prof.szAudioEncoder, szAudio, sizeof(szAudio));
}

int32_t OnvifSoap::ProcProfilesInfo(const char* pszText, int32_t iLen) {
  if (!pszText || iLen < 0) {
    VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", "Process Profiles", __LINE__);
    return VQC_ERR_PARAM;
  }
  MaskedUrl media(m_szMediaAddr);
  XmlDoc doc;
  util_xml_init(&doc);
  // Parsed here rather than through ReadBody so that bad XML and a missing body element are logged
  // apart.
  if (util_xml_validate(&doc, pszText, iLen) < 0) {
    VQC_LOG(5, "VQC", "util_xml_validate error[%s], [%s]\n", doc.szError, media.Get());
    util_xml_free(&doc);
    return VQC_ERR_PROTOCOL;
  }
  XmlTag* pFirst = GetSoapBodyFirstTag(doc.pRoot);
  if (!pFirst) {
    VQC_LOG(5, "VQC", "GetSoapBodyFirstTag error[%s], [%s]\n", doc.szError, media.Get());
    util_xml_free(&doc);
    return VQC_ERR_PROTOCOL;
  }
  bool bFirst = true;
  if (util_xml_name_equal(pFirst->pszName, "trt:GetProfilesResponse")) {
    for (XmlTag* p = pFirst->pChild; p; p = p->pNext) {
      char szToken[kTokenSize];
      if (util_xml_name_equal(p->pszName, "trt:Profiles") &&
          util_xml_get_attr(p->pszAttr, "token", szToken, sizeof(szToken)) == 0)
        ReadProfile(p, szToken, &bFirst);
    }
  }
  util_xml_free(&doc);
  // Zero means the answer was readable, not that a profile was found; the count in Source() tells
  // that.
  return 0;
}

int32_t OnvifSoap::ProcStreamUrl(const char* pszText, int32_t iLen) {
  if (!pszText || iLen < 0) {
    VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", "Process Stream Url", __LINE__);
    return VQC_ERR_PARAM;
  }
  XmlDoc doc;
  XmlTag* pFirst = ReadBody(&doc, pszText, iLen);
  if (!pFirst) {
    util_xml_free(&doc);
    return VQC_ERR_PROTOCOL;
  }
  XmlTag* pMedia = util_xml_name_equal(pFirst->pszName, "trt:GetStreamUriResponse")
                       ? util_xml_find_child(pFirst, "trt:MediaUri")
                       : nullptr;
  // Without a tt:Uri the loop stores nothing and the result is still 0, so the caller has to look
  // at StreamUri().
  for (XmlTag* p = pMedia ? pMedia->pChild : nullptr; p; p = p->pNext) {
    if (!util_xml_name_equal(p->pszName, "tt:Uri") || !p->pszText || !p->pszText[0]) continue;
    // The text belongs to the tree freed below, hence the copy. It is made before the old URI is
    // deleted, so a failed allocation keeps the old one. With several URIs the last one copied
    // wins.
    char* pszCopy = DuplicateString(p->pszText);
    if (!pszCopy) continue;
    delete[] m_pszStreamUri;
    m_pszStreamUri = pszCopy;
  }
  util_xml_free(&doc);
  return 0;
}
