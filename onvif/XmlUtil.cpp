#include "onvif/XmlUtil.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "foundation/log/Log.h"
#include "foundation/xml/XmlDocument.h"
#include "vqc.h"

namespace {

// The limit covers a whole piece with its markup and the final zero, so at most 511 characters go
// out per call.
const int32_t kPieceArea = 512;
const int32_t kMaxNameLen = 127;

// Indexed by the negated error code, so the order must match TagError and the bare negative
// numbers returned by the readers: -2 for attributes, -7 to -9 for failed allocations.
const char* const kTagErrors[] = {"OK",
                                  "invalid start tag",
                                  "invalid attributes",
                                  "invalid value",
                                  "invalid end tag",
                                  "start and end tags don't match",
                                  "no end tag",
                                  "failed processing attributes",
                                  "failed processing tag",
                                  "failed processing value",
                                  "two root tags",
                                  "unknown"};

enum TagError {
  kBadStart = -1,
  kBadEnd = -4,
  kMismatch = -5,
  kNoEnd = -6,
  kTwoRoots = -10,
};

// Marks the writer as failed for good; only util_xml_writer_init clears the flag.
int32_t MarkFailed(XmlWriter* pW) {
  if (pW) pW->iFailed = 1;
  return VQC_ERR_PARAM;
}

// Formats into a piece area of 512 bytes: the length, or -1 when it does not fit.
int32_t FormatPiece(char* pszArea, const char* pszFormat, va_list args) {
  int32_t n = vsnprintf(pszArea, kPieceArea, pszFormat, args);
  // vsnprintf returns the length it needed, so a value of 512 or more means the text was cut.
  return (n < 0 || n >= kPieceArea) ? -1 : n;
}

int32_t Append(XmlWriter* pW, const char* pszPiece, int32_t iLen) {
  if (!pW || !pW->pBuf || pW->iFailed) return MarkFailed(pW);
  // Equality is refused because the zero needs a byte: with capacity 100 and 90 used, a piece of 9
  // fits and one of 10 does not. The sum is taken in 64 bits so that it cannot overflow.
  if ((int64_t)pW->iLen + iLen >= pW->iCap) {
    printf("CATION!!!!!!!!!XML BUFFER NOT ENOUGH!!!!!!!\n");
    return MarkFailed(pW);
  }
  memcpy(pW->pBuf + pW->iLen, pszPiece, (size_t)iLen);
  pW->iLen += iLen;
  pW->pBuf[pW->iLen] = 0;
  return 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The parser's cursor over the text. The search helpers take it by const reference and stay within
// iLen; SkipBlanks and the element readers move iPos.
struct Scan {
  XmlDoc* pDoc;
  const char* p;
  int32_t iLen;
  int32_t iPos;
};

bool StartsWith(const Scan& s, int32_t iAt, const char* pszWord) {
  int32_t n = (int32_t)strlen(pszWord);
  return iAt + n <= s.iLen && memcmp(s.p + iAt, pszWord, (size_t)n) == 0;
}

int32_t FindChar(const Scan& s, int32_t iFrom, char c) {
  for (int32_t i = iFrom; i < s.iLen; ++i)
    if (s.p[i] == c) return i;
  return -1;
}

int32_t FindWord(const Scan& s, int32_t iFrom, const char* pszWord) {
  for (int32_t i = iFrom; i < s.iLen; ++i)
    if (StartsWith(s, i, pszWord)) return i;
  return -1;
}

void SkipBlanks(Scan* pS) {
  while (pS->iPos < pS->iLen && IsBlank(pS->p[pS->iPos])) ++pS->iPos;
}

int32_t RecordError(XmlDoc* pDoc, int32_t iCode) {
  // Codes beyond the table are reported as "unknown". The tag number in the message is that of the
  // latest tag created, and a declaration counts as one.
  int32_t iIndex = -iCode > 11 ? 11 : -iCode;
  snprintf(pDoc->szError, sizeof(pDoc->szError), "Tag %d is invalid (%s)", pDoc->iTagCount, kTagErrors[iIndex]);
  return -1;
}

// The text with the five entities decoded and "&#xA;" removed.
char* DecodeValue(const char* p, int32_t iLen) {
  // Decoding never lengthens the text, so the input length plus a zero is enough.
  char* pszOut = new (std::nothrow) char[(size_t)iLen + 1];
  if (!pszOut) return nullptr;
  static const struct {
    const char* pszRef;
    char c;
  } kRefs[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  int32_t o = 0;
  for (int32_t i = 0; i < iLen;) {
    bool bDone = false;
    // Decoded characters are not looked at again, so "&amp;lt;" becomes "&lt;" and not "<".
    for (const auto& r : kRefs) {
      int32_t n = (int32_t)strlen(r.pszRef);
      if (i + n <= iLen && memcmp(p + i, r.pszRef, (size_t)n) == 0) {
        pszOut[o++] = r.c;
        i += n;
        bDone = true;
        break;
      }
    }
    // Setting bit 0x20 folds case, so "&#XA;" and "&#xa;" are dropped too. Other numeric
    // references stay in the text as written.
    if (!bDone && i + 5 <= iLen && p[i] == '&' && p[i + 1] == '#' && (p[i + 2] | 0x20) == 'x' &&
        (p[i + 3] | 0x20) == 'a' && p[i + 4] == ';') {
      i += 5;
      bDone = true;
    }
    if (!bDone) pszOut[o++] = p[i++];
  }
  pszOut[o] = 0;
  return pszOut;
}

// A zero length gives an empty string, so null always means that memory ran out.
char* CopyRaw(const char* p, int32_t iLen) {
  char* pszOut = new (std::nothrow) char[(size_t)iLen + 1];
  if (!pszOut) return nullptr;
  memcpy(pszOut, p, (size_t)iLen);
  pszOut[iLen] = 0;
  return pszOut;
}

XmlTag* NewTag(XmlDoc* pDoc, XmlTag* pParent) {
  XmlTag* pTag = new (std::nothrow) XmlTag();
  if (!pTag) return nullptr;
  memcpy(pTag->aMagic, "TGAT", 4);
  pTag->iTagNo = ++pDoc->iTagCount;
  pTag->pParent = pParent;
  if (!pParent) return pTag;
  // Walks to the end of the sibling list, which keeps children in document order.
  XmlTag** ppLink = &pParent->pChild;
  while (*ppLink) ppLink = &(*ppLink)->pNext;
  *ppLink = pTag;
  return pTag;
}

// The start tag "<name attrs>" or "<name attrs/>" from pS->iPos to the '>' at
// iGt: name, raw attributes and the empty flag into pTag.
int32_t ReadStartTag(const Scan& s, XmlTag* pTag, int32_t iGt) {
  int32_t iEnd = iGt;
  // In "<a/>" the slash belongs to neither the name nor the attributes, so the end moves back over
  // it.
  if (iEnd > s.iPos + 1 && s.p[iEnd - 1] == '/') {
    pTag->uEmpty = 1;
    --iEnd;
  }
  int32_t iName = s.iPos + 1;
  int32_t i = iName;
  while (i < iEnd && !IsBlank(s.p[i])) {
    if (s.p[i] == '<' || s.p[i] == 0) return kBadStart;
    ++i;
  }
  int32_t iNameLen = i - iName;
  if (iNameLen < 1 || iNameLen > kMaxNameLen) return kBadStart;
  while (i < iEnd && IsBlank(s.p[i])) ++i;
  // Blanks around the attributes are trimmed: <p token="P1" > gives the name "p" and the attribute
  // text token="P1". That text stays raw, with its quotes and entities.
  int32_t iAttrEnd = iEnd;
  while (iAttrEnd > i && IsBlank(s.p[iAttrEnd - 1])) --iAttrEnd;
  for (int32_t k = i; k < iAttrEnd; ++k)
    if (s.p[k] == '<' || s.p[k] == 0) return -2;
  pTag->pszName = CopyRaw(s.p + iName, iNameLen);
  if (!pTag->pszName) return -8;
  pTag->pszAttr = CopyRaw(s.p + i, iAttrEnd - i);
  return pTag->pszAttr ? 0 : -7;
}

// The end tag "</name>" at pS->iPos, which must close pTag.
int32_t ReadEndTag(Scan* pS, const XmlTag* pTag) {
  int32_t iGt = FindChar(*pS, pS->iPos, '>');
  if (iGt < 0) return kBadEnd;
  // Skips the "</"; blanks before the '>' are allowed, as in "</a >".
  int32_t iName = pS->iPos + 2;
  int32_t iEnd = iGt;
  while (iEnd > iName && IsBlank(pS->p[iEnd - 1])) --iEnd;
  int32_t iNameLen = iEnd - iName;
  if (iNameLen < 1 || iNameLen > kMaxNameLen) return kBadStart;
  // The prefix must match here as well, unlike in util_xml_name_equal. The length is compared
  // first, so a name that merely begins the same way is refused.
  if ((size_t)iNameLen != strlen(pTag->pszName) || memcmp(pS->p + iName, pTag->pszName, (size_t)iNameLen) != 0) {
    VQC_LOG(4, "ONVIFC", "tags don't match [%s] : [%.*s]\n", pTag->pszName, iNameLen, pS->p + iName);
    return kMismatch;
  }
  pS->iPos = iGt + 1;
  return 0;
}

// Declared ahead because ReadChildren and ReadElement call each other.
int32_t ReadElement(Scan* pS, XmlTag* pParent, int32_t iDepth, XmlTag** ppOut);

// Child elements (and comments) up to the parent's end tag.
int32_t ReadChildren(Scan* pS, XmlTag* pTag, int32_t iDepth) {
  for (;;) {
    SkipBlanks(pS);
    if (pS->iPos >= pS->iLen) return kNoEnd;
    if (StartsWith(*pS, pS->iPos, "<!--")) {
      int32_t iClose = FindWord(*pS, pS->iPos + 4, "-->");
      if (iClose < 0) return kNoEnd;
      pS->iPos = iClose + 3;
      continue;
    }
    // The cursor stays on the end tag, which ReadElement checks against the open tag's name.
    if (StartsWith(*pS, pS->iPos, "</")) return 0;
    // Text between child elements is not supported and ends the parse with an error.
    if (pS->p[pS->iPos] != '<') return kNoEnd;
    XmlTag* pChild = nullptr;
    // pChild is not used afterwards, as NewTag has already linked the child under pTag.
    int32_t iRc = ReadElement(pS, pTag, iDepth + 1, &pChild);
    if (iRc < 0) return iRc;
  }
}

// One element at pS->iPos ('<'), linked under pParent (or returned as a root).
int32_t ReadElement(Scan* pS, XmlTag* pParent, int32_t iDepth, XmlTag** ppOut) {
  // Bounds the recursion, and with it the stack used for deeply nested input; the root has depth
  // 1.
  if (iDepth > kXmlMaxDepth) return kBadStart;
  int32_t iGt = FindChar(*pS, pS->iPos, '>');
  if (iGt < 0) return kBadStart;
  XmlTag* pTag = NewTag(pS->pDoc, pParent);
  if (!pTag) return -8;
  *ppOut = pTag;
  // The tag is already reachable through its parent or *ppOut, so the error returns below free
  // nothing and leave that to util_xml_free.
  int32_t iRc = ReadStartTag(*pS, pTag, iGt);
  if (iRc < 0) return iRc;
  pS->iPos = iGt + 1;
  if (pTag->uEmpty) {
    // An empty element gets an empty text, not null, as does one that holds only children.
    pTag->pszText = DecodeValue("", 0);
    return pTag->pszText ? 0 : -9;
  }
  int32_t iText = pS->iPos;
  int32_t iLt = FindChar(*pS, iText, '<');
  if (iLt < 0) return kNoEnd;
  pS->iPos = iLt;
  // When the next '<' opens a child or comment, only blanks may stand before it. When it starts an
  // end tag, everything up to it is the text, blanks included.
  if (!StartsWith(*pS, iLt, "</")) {
    for (int32_t i = iText; i < iLt; ++i)
      if (!IsBlank(pS->p[i])) return kNoEnd;
    iRc = ReadChildren(pS, pTag, iDepth);
    if (iRc < 0) return iRc;
    // Makes the range empty, so "<a> <b/></a>" gives a the text "" while "<a>x</a>" gives "x".
    iText = iLt = pS->iPos;
  }
  pTag->pszText = DecodeValue(pS->p + iText, iLt - iText);
  if (!pTag->pszText) return -9;
  return ReadEndTag(pS, pTag);
}

// "<?...?>" at the top level: the document keeps the first.
int32_t ReadDeclaration(Scan* pS) {
  int32_t iGt = FindChar(*pS, pS->iPos, '>');
  if (iGt < 0 || pS->p[iGt - 1] != '?') return kBadStart;
  if (!pS->pDoc->pDecl) {
    XmlTag* pTag = NewTag(pS->pDoc, nullptr);
    if (!pTag) return -8;
    pS->pDoc->pDecl = pTag;
    // The leading '?' is kept and the closing one dropped: "<?xml?>" has its '>' at 6, so 4
    // characters from position 1 give "?xml".
    pTag->pszName = CopyRaw(pS->p + pS->iPos + 1, iGt - pS->iPos - 2);
    if (!pTag->pszName) return -8;
  }
  pS->iPos = iGt + 1;
  return 0;
}

// Releases one tag with everything below it but not its siblings, which util_xml_free_tags walks.
void FreeTag(XmlTag* pTag) {
  util_xml_free_tags(pTag->pChild);
  delete[] pTag->pszName;
  delete[] pTag->pszText;
  delete[] pTag->pszAttr;
  memset(pTag->aMagic, 0, sizeof(pTag->aMagic));
  delete pTag;
}

}  // namespace

// The buffer stays the caller's. With a null buffer or a capacity of zero, the first append fails.
void util_xml_writer_init(XmlWriter* pW, char* pBuf, int32_t iCap) {
  pW->pBuf = pBuf;
  pW->iCap = iCap;
  pW->iLen = 0;
  pW->iFailed = 0;
  if (pBuf && iCap > 0) pBuf[0] = 0;
}

// Arguments are inserted as they are, so text from outside must go through util_xml_escape first.
int32_t util_xadd(XmlWriter* pW, const char* pszFormat, ...) {
  char szPiece[kPieceArea];
  va_list args;
  va_start(args, pszFormat);
  int32_t n = FormatPiece(szPiece, pszFormat, args);
  va_end(args);
  if (n < 0) {
    printf("CATION!!!!!!!!!XML Text length maybe larger than 512!!!!!!!\n");
    return MarkFailed(pW);
  }
  return Append(pW, szPiece, n);
}

int32_t util_xadd_start(XmlWriter* pW, const char* pszName) { return util_xadd(pW, "<%s>\n", pszName); }

int32_t util_xadd_end(XmlWriter* pW, const char* pszName) { return util_xadd(pW, "</%s>\n", pszName); }

int32_t util_xadd_start_attr(XmlWriter* pW, const char* pszName, const char* pszAttrFormat, ...) {
  char szAttr[kPieceArea];
  va_list args;
  va_start(args, pszAttrFormat);
  int32_t n = FormatPiece(szAttr, pszAttrFormat, args);
  va_end(args);
  if (n < 0) {
    printf("CATION!!!!!!!!!XML Text length maybe larger than 512!!!!!!!\n");
    return MarkFailed(pW);
  }
  // The attributes pass the size limit twice, once alone and once inside the complete tag.
  return util_xadd(pW, "<%s %s>\n", pszName, szAttr);
}

int32_t util_xadd_elem(XmlWriter* pW, const char* pszName, const char* pszText) {
  // Null and empty differ: null gives "<x/>", while "" gives "<x></x>".
  if (!pszText) return util_xadd(pW, "<%s/>\n", pszName);
  return util_xadd(pW, "<%s>%s</%s>\n", pszName, pszText, pszName);
}

int32_t util_xadd_elem_attr(XmlWriter* pW, const char* pszName, const char* pszText, const char* pszAttrFormat,
                            ...) {
  if (!pszAttrFormat) return util_xadd_elem(pW, pszName, pszText);
  char szAttr[kPieceArea];
  va_list args;
  va_start(args, pszAttrFormat);
  int32_t n = FormatPiece(szAttr, pszAttrFormat, args);
  va_end(args);
  if (n < 0) {
    VQC_LOG(5, "VQC", "CATION!!!!!!!!!XML Text length maybe larger than 512!!!!!!!\n");
    return MarkFailed(pW);
  }
  if (!pszText) return util_xadd(pW, "<%s %s/>\n", pszName, szAttr);
  return util_xadd(pW, "<%s %s>%s</%s>\n", pszName, szAttr, pszText, pszName);
}

int32_t util_xml_escape(const char* psz, char* pszOut, uint32_t uSize) {
  if (!psz || !pszOut || uSize < 1) return -1;
  uint32_t o = 0;
  for (; *psz; ++psz) {
    const char* pszRef = nullptr;
    switch (*psz) {
      case '&': pszRef = "&amp;"; break;
      case '<': pszRef = "&lt;"; break;
      case '>': pszRef = "&gt;"; break;
      case '"': pszRef = "&quot;"; break;
      case '\'': pszRef = "&apos;"; break;
      default: break;
    }
    uint32_t n = pszRef ? (uint32_t)strlen(pszRef) : 1;
    // Keeps a byte for the zero: "&" needs 5 characters and so a buffer of at least 6. On overflow
    // the output is emptied, so no half-written reference is left behind.
    if (o + n >= uSize) {
      pszOut[0] = 0;
      return -1;
    }
    if (pszRef)
      memcpy(pszOut + o, pszRef, n);
    else
      pszOut[o] = *psz;
    o += n;
  }
  pszOut[o] = 0;
  return 0;
}

// Frees nothing, so it is meant for a fresh document; on one that holds a tree the tags would be
// lost.
void util_xml_init(XmlDoc* pDoc) {
  if (!pDoc) return;
  pDoc->pDecl = nullptr;
  pDoc->pRoot = nullptr;
  pDoc->iTagCount = 0;
  pDoc->szError[0] = 0;
}

void util_xml_free(XmlDoc* pDoc) {
  if (!pDoc) return;
  util_xml_free_tags(pDoc->pDecl);
  util_xml_free_tags(pDoc->pRoot);
  // With both pointers null, a second call does nothing. The error text survives, so it can still
  // be read after freeing.
  pDoc->pDecl = nullptr;
  pDoc->pRoot = nullptr;
}

int32_t util_xml_validate(XmlDoc* pDoc, const char* pszText, int32_t iLen) {
  if (!pDoc || !pszText || iLen < 0) return -1;
  Scan s = {pDoc, pszText, iLen, 0};
  while (s.iPos < s.iLen) {
    // Anything behind the root, even a single newline, stops the parse here with 0 and a message
    // while the tree stays usable. Callers therefore have to test for a negative result, not for
    // zero.
    if (pDoc->pRoot) {
      snprintf(pDoc->szError, sizeof(pDoc->szError), "%s", kTagErrors[-kTwoRoots]);
      return 0;
    }
    SkipBlanks(&s);
    // A comment or end tag at the top level ends the scan quietly, and the root check after the
    // loop decides the result.
    if (s.iPos >= s.iLen || StartsWith(s, s.iPos, "<!--") || StartsWith(s, s.iPos, "</")) break;
    if (s.p[s.iPos] != '<') return RecordError(pDoc, kBadStart);
    int32_t iRc;
    if (StartsWith(s, s.iPos, "<?")) {
      iRc = ReadDeclaration(&s);
    } else {
      XmlTag* pTag = nullptr;
      iRc = ReadElement(&s, nullptr, 1, &pTag);
      // The root is stored even if reading it failed, so that util_xml_free can reach the partial
      // tree.
      if (pTag) pDoc->pRoot = pTag;
    }
    if (iRc < 0) return RecordError(pDoc, iRc);
  }
  if (!pDoc->pRoot || !pDoc->pRoot->pszName || !pDoc->pRoot->pszName[0]) return -1;
  return s.iPos;
}

// Looks at direct children only and returns the first match, or null, also for a null tag.
XmlTag* util_xml_find_child(XmlTag* pTag, const char* pszWanted) {
  for (XmlTag* p = pTag ? pTag->pChild : nullptr; p; p = p->pNext)
    if (util_xml_name_equal(p->pszName, pszWanted)) return p;
  return nullptr;
}

XmlTag* GetSoapBodyFirstTag(XmlTag* pRoot) {
  // The wanted names carry no prefix, so the envelope matches whatever prefix the device chose.
  if (!pRoot || !util_xml_name_equal(pRoot->pszName, "Envelope")) return nullptr;
  XmlTag* pBody = util_xml_find_child(pRoot, "Body");
  return pBody ? pBody->pChild : nullptr;
}

// Compares names without their prefixes, because devices bind their own: "tt:Media" matches
// "ns1:Media" and plain "Media". A wanted name that ends at its colon, such as "tt:", matches any
// tag that has a prefix.
int32_t util_xml_name_equal(const char* pszTagName, const char* pszWanted) {
  if (!pszTagName || !pszWanted || !pszWanted[0]) return 0;
  const char* pTagColon = strchr(pszTagName, ':');
  const char* pWantColon = strchr(pszWanted, ':');
  if (!pTagColon && !pWantColon) return strcmp(pszTagName, pszWanted) == 0;
  if (pWantColon && pWantColon[1] == 0) return pTagColon ? 1 : 0;
  const char* pszA = pTagColon ? pTagColon + 1 : pszTagName;
  const char* pszB = pWantColon ? pWantColon + 1 : pszWanted;
  return strcmp(pszA, pszB) == 0;
}

int32_t util_xml_get_attr(const char* pszAttr, const char* pszName, char* pszOut, uint32_t uSize) {
  if (pszOut && uSize >= 1) pszOut[0] = 0;
  if (!pszAttr || !pszName || !pszName[0] || !pszOut || uSize < 1) return VQC_ERR_PARAM;
  size_t uNameLen = strlen(pszName);
  for (const char* p = strstr(pszAttr, pszName); p; p = strstr(p + 1, pszName)) {
    const char* q = p + uNameLen;
    while (*q == ' ' || *q == '\t') ++q;
    if (*q != '=') continue;
    ++q;
    while (*q == ' ' || *q == '\t') ++q;
    if (*q != '"') continue;
    const char* pszValue = q + 1;
    const char* pszEnd = strchr(pszValue, '"');
    if (!pszEnd) return VQC_ERR_STATE;
    std::string value = XmlDocument::Unescape(pszValue, (int)(pszEnd - pszValue));
    if (value.size() + 1 > uSize) return VQC_ERR_STATE;
    memcpy(pszOut, value.c_str(), value.size() + 1);
    return 0;
  }
  return VQC_ERR_STATE;
}

void util_xml_free_tags(XmlTag* pTag) {
  // The mark set by NewTag must be present, so the walk ends at null or at a tag without it.
  while (pTag && memcmp(pTag->aMagic, "TGAT", 4) == 0) {
    // The link is read first because FreeTag deletes the tag that holds it.
    XmlTag* pNext = pTag->pNext;
    FreeTag(pTag);
    pTag = pNext;
  }
}
