/*
 * Builds an index of the elements in a text: a record holds offsets into m_text and links to other
 * records by index, with no copy of names or content. SetText copies the text and calls Parse,
 * whose ParseElement loop takes node after node from ParseNode and ScanNode and keeps the open
 * elements on a stack. Record 0 stands for the document, so 0 also means "none" in links and
 * positions. FindElem, EnterElement and LeaveElement move a position over the finished index, and
 * GetAttribute reads the start tag again from the text. Parsing anew frees the index, which ends
 * the life of earlier indices and references.
 */
#include "foundation/xml/XmlDocument.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/log/Log.h"

namespace {

// Must stay 65536: Rec and Record split an index into i >> 16 for the segment and i & 0xffff for
// the slot, so record 65537 is slot 1 of segment 1.
const uint32_t kSegRecords = 65536;
// Lives in Node::flags between ScanStartTag and ParseElement and is not stored in a record.
const uint32_t kEmptyElement = 0x10000;

// ParseElement acts on start tags, end tags, bad nodes and the end of the text; the other kinds
// only move the scan forward.
enum NodeType {
  kNodeEndTag = 0,
  kNodeStartTag = 1,
  kNodeText = 2,
  kNodeWhitespace = 4,
  kNodeCdata = 8,
  kNodePi = 16,
  kNodeComment = 32,
  kNodeDeclaration = 64,
  kNodeBad = -1,
  kNodeEnd = -2,
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every byte above 0x60 passes: lower-case letters, signs such as '{' and '~', and all bytes of
// multi-byte UTF-8 characters. Digits, '-' and '.' do not, so a '<' followed by a digit becomes a
// bad node.
bool IsNameStart(char c) {
  unsigned char u = (unsigned char)c;
  return u > 0x60 || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

int Lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Appends code point v as UTF-8; false for 0, surrogates and beyond 0x10FFFF.
bool AppendUtf8(unsigned long v, std::string* pOut) {
  // NumericReference turns this refusal into length 0, and Unescape then leaves the reference in
  // the text as it was written.
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return false;
  if (v < 0x80) {
    pOut->push_back((char)v);
  } else if (v < 0x800) {
    // 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    pOut->push_back((char)(0xC0 | (v >> 6)));
    pOut->push_back((char)(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    // 0x20AC gives the bytes E2 82 AC.
    pOut->push_back((char)(0xE0 | (v >> 12)));
    pOut->push_back((char)(0x80 | ((v >> 6) & 0x3F)));
    pOut->push_back((char)(0x80 | (v & 0x3F)));
  } else {
    pOut->push_back((char)(0xF0 | (v >> 18)));
    pOut->push_back((char)(0x80 | ((v >> 12) & 0x3F)));
    pOut->push_back((char)(0x80 | ((v >> 6) & 0x3F)));
    pOut->push_back((char)(0x80 | (v & 0x3F)));
  }
  return true;
}

// "&#65;" or "&#x41;" at p (p[0] == '&'); the length consumed, 0 when it is none.
size_t NumericReference(const char* p, size_t uLeft, std::string* pOut) {
  // The shortest reference, such as "&#1;", has four characters; the length test also guards the
  // reads of p[1] and p[2].
  if (uLeft < 4 || p[1] != '#') return 0;
  bool bHex = p[2] == 'x';
  size_t i = bHex ? 3 : 2;
  size_t uDigits = 0;
  unsigned long v = 0;
  // An eighth digit is still read so that the test below can refuse it. Seven hex digits reach
  // 0xFFFFFFF at most, which fits a 32-bit unsigned long.
  while (i < uLeft && uDigits <= 7) {
    char c = p[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (bHex && Lower(c) >= 'a' && Lower(c) <= 'f') d = Lower(c) - 'a' + 10;
    if (d < 0) break;
    v = v * (bHex ? 16 : 10) + (unsigned long)d;
    ++uDigits;
    ++i;
  }
  // For "&#65;" the loop leaves v = 65 and i = 4 at the ';', so 5 characters are consumed. Without
  // the ';' nothing is appended.
  if (uDigits == 0 || uDigits > 7 || i >= uLeft || p[i] != ';') return 0;
  return AppendUtf8(v, pOut) ? i + 1 : 0;
}

}  // namespace

struct XmlDocument::Token {
  size_t next;
};

// What one scan step found. The name fields are set by ScanNode only, so they mean nothing for
// text and whitespace nodes.
struct XmlDocument::Node {
  int32_t type;
  size_t start;
  size_t length;
  uint32_t flags;
  size_t nameStart;
  size_t nameLen;
  // Set for kNodeBad only; a reused Node may still hold the text of an earlier bad node.
  std::string message;
};

// A stack entry of ParseElement: the record, and its name as a span of m_text for comparison with
// end tags.
struct XmlDocument::OpenElement {
  uint32_t record;
  size_t nameStart;
  size_t nameLen;
};

XmlDocument::XmlDocument()
    : m_text(nullptr), m_len(0), m_parent(0), m_elem(0), m_child(0), m_nextFree(0), m_nodeType(0),
      m_docFlags(0), m_segs(nullptr), m_segCap(0), m_allocated(0), m_oom(false), m_depthStop(false) {
  // Parses an empty text, so that a new object normally has record 0 and a terminated buffer. Its
  // error then reads "Empty document".
  SetText(nullptr, 0);
}

XmlDocument::~XmlDocument() {
  FreeAll();
  free(m_text);
}

// Leaves m_nextFree at 0, meaning that not even record 0 exists; Rec and Record must not be called
// until Parse has grown the index again. The text buffer stays.
void XmlDocument::FreeAll() {
  for (uint32_t i = 0; i < m_segCap; ++i) free(m_segs[i]);
  free(m_segs);
  m_segs = nullptr;
  m_segCap = 0;
  m_allocated = 0;
  m_nextFree = 0;
}

void XmlDocument::SetError(const char* pszFormat, ...) {
  char buf[256];
  va_list args;
  va_start(args, pszFormat);
  // Longer messages, for instance with a very long element name, are cut to 255 characters.
  vsnprintf(buf, sizeof(buf), pszFormat, args);
  va_end(args);
  m_error = buf;
}

bool XmlDocument::SetText(const char* pszText) { return SetText(pszText, pszText ? strlen(pszText) : 0); }

bool XmlDocument::SetText(const char* pszText, size_t uLen) {
  // The text may lack a terminator within uLen, hence strnlen. Cutting at a NUL lets the scanner
  // treat 0 as a character that cannot occur before m_len.
  size_t n = pszText ? strnlen(pszText, uLen) : 0;
  if (pszText && n < uLen) VQC_LOG(4, "VQC", "NUL at offset %zu of %zu ends the document", n, uLen);
  free(m_text);
  m_text = nullptr;
  m_len = 0;
  m_error.clear();
  FreeAll();
  // The cap also keeps each offset and length within the 32-bit fields of a record.
  if (n > kMaxText) {
    // The index is already freed here; SetPos accepts zeros even then, and IsWellFormed answers
    // false because m_nextFree is 0.
    ResetPos();
    m_error = "Document too large";
    return false;
  }
  m_text = (char*)malloc(n + 1);
  if (!m_text) {
    ResetPos();
    m_error = "Out of memory";
    return false;
  }
  if (n) memcpy(m_text, pszText, n);
  m_text[n] = 0;
  m_len = n;
  return Parse();
}

// Makes room for n records in total, or for about half as many again when n is 0: 8 used records
// lead to 13. Segments before the last are kept at full size. On failure m_allocated is unchanged
// and the existing records stay valid.
bool XmlDocument::Grow(uint32_t n) {
  if (n == 0) n = m_nextFree + m_nextFree / 2 + 1;
  if (n <= m_allocated) return true;
  uint32_t uLast = m_allocated ? (m_allocated - 1) >> 16 : 0;
  uint32_t uWanted = (n - 1) >> 16;
  // One call adds one segment at most, so a large request is cut. With nothing allocated, n =
  // 262152 asks for segment 4 and gets segments 0 and 1, that is 131072 records; NewRecord asks
  // for more later.
  if (uWanted > uLast + 1) {
    uWanted = uLast + 1;
    n = (uLast + 2) * kSegRecords;
  }
  if (uWanted >= m_segCap) {
    uint32_t uCap = uWanted * 2 + 4;
    XmlElementRecord** pSegs = (XmlElementRecord**)realloc(m_segs, uCap * sizeof(*pSegs));
    if (!pSegs) return false;
    // Clears the new slots, because realloc below and free in FreeAll need null for a segment that
    // has no memory yet.
    memset(pSegs + m_segCap, 0, (uCap - m_segCap) * sizeof(*pSegs));
    m_segs = pSegs;
    m_segCap = uCap;
  }
  // Fills the current last segment up to its full size before the next one begins; otherwise
  // indices between the old end and the segment boundary would have no memory.
  if (uWanted > uLast) {
    void* p = realloc(m_segs[uLast], kSegRecords * sizeof(XmlElementRecord));
    if (!p) return false;
    m_segs[uLast] = (XmlElementRecord*)p;
  }
  // This may move the segment, so a reference from Rec does not survive a call of Grow or
  // NewRecord.
  void* p = realloc(m_segs[uWanted], (size_t)(n - uWanted * kSegRecords) * sizeof(XmlElementRecord));
  if (!p) return false;
  m_segs[uWanted] = (XmlElementRecord*)p;
  m_allocated = n;
  return true;
}

// Index of a zeroed record, or 0 when memory runs out. 0 is free for this because Parse reserves
// record 0 for the document.
uint32_t XmlDocument::NewRecord() {
  if (m_nextFree == m_allocated && !Grow(0)) {
    m_oom = true;
    return 0;
  }
  uint32_t i = m_nextFree++;
  memset(&Rec(i), 0, sizeof(XmlElementRecord));
  return i;
}

bool XmlDocument::Parse() {
  ResetPos();
  FreeAll();
  m_oom = false;
  m_depthStop = false;
  m_nextFree = 1;
  // A first guess of one element per 64 bytes: a text of 6400 bytes starts with 108 records.
  if (!Grow((uint32_t)(m_len / 64 + 8))) {
    m_nextFree = 0;
    m_error = "Out of memory";
    return false;
  }
  memset(&Rec(0), 0, sizeof(XmlElementRecord));
  if (m_len == 0) {
    m_error = "Empty document";
  } else {
    Token token = {0};
    uint32_t uRoot = ParseElement(0, &token);
    Rec(0).length = (uint32_t)m_len;
    if (m_oom) {
      m_error = "Out of memory";
      // Elements that were open when memory ran out have not been closed, so the tree is marked
      // even if no syntax error was met.
      Rec(0).flags |= kIllFormedDocument;
    } else if (m_depthStop) {
      // Tested before the sibling case, so that the depth message stays: closing an unended root
      // turns its children into its siblings.
      Rec(0).firstChild = uRoot;
    } else if (uRoot) {
      Rec(0).firstChild = uRoot;
      if (Rec(uRoot).next) m_error = "Root element has sibling";
    } else {
      m_error = "No root element";
    }
  }
  ResetPos();
  return IsWellFormed();
}

// True needs a parsed index, no ill-formed mark on record 0 and exactly one top-level element.
// Siblings of the root set no flag, so they are looked up here.
bool XmlDocument::IsWellFormed() const {
  if (m_nextFree == 0) return false;
  const XmlElementRecord& doc = Record(0);
  if (doc.flags & kIllFormedDocument || doc.firstChild == 0) return false;
  return Record(doc.firstChild).next == 0;
}

// The scanner. Every loop stops at m_len; the text is NUL-terminated there.

size_t XmlDocument::ScanStartTag(Node* pNode) const {
  size_t i = pNode->nameStart + pNode->nameLen;
  while (i < m_len) {
    char c = m_text[i];
    if (c == '>') {
      size_t uSlash = i - 1;
      // A '/' makes the element empty only right after the name, a space or a quote. In "<a b=x/>"
      // it belongs to the unquoted value, and the element stays open.
      if (uSlash >= pNode->nameStart + pNode->nameLen && m_text[uSlash] == '/') {
        char b = m_text[uSlash - 1];
        if (uSlash == pNode->nameStart + pNode->nameLen || IsSpace(b) || b == '"' || b == '\'')
          pNode->flags |= kEmptyElement;
      }
      return i + 1;
    }
    // A quote counts only after '='. The closing one is searched at once, so a '>' inside a quoted
    // value does not end the tag.
    if (c == '=' && m_text[i - 1] != '=') {
      ++i;
      while (i < m_len && IsSpace(m_text[i])) ++i;
      if (i < m_len && (m_text[i] == '"' || m_text[i] == '\'')) {
        const char* pClose = (const char*)memchr(m_text + i + 1, m_text[i], m_len - i - 1);
        if (!pClose) return 0;
        i = (size_t)(pClose - m_text) + 1;
      }
      continue;
    }
    ++i;
  }
  return 0;
}

// The end of a node closed by `marker` ("?>", "-->", "]]>"), 0 when none.
static size_t FindMarker(const char* pText, size_t uLen, size_t uFrom, const char* pszMarker) {
  size_t m = strlen(pszMarker);
  for (size_t i = uFrom; i + m <= uLen; ++i) {
    const char* pGt = (const char*)memchr(pText + i, '>', uLen - i);
    if (!pGt) return 0;
    size_t g = (size_t)(pGt - pText);
    // Hops from one '>' to the next and compares backwards. The marker must lie wholly after
    // uFrom, so the dashes that open "<!-->" cannot also close it.
    if (g + 1 >= uFrom + m && memcmp(pText + g + 1 - m, pszMarker, m) == 0) return g + 1;
    i = g;
  }
  return 0;
}

// Classifies the node whose '<' is at p and finds its end. The length is at least 1 even for a bad
// node, which keeps the callers' loops moving.
void XmlDocument::ScanNode(size_t p, bool bInDoctype, Node* pNode) const {
  pNode->start = p;
  pNode->flags = 0;
  pNode->nameStart = pNode->nameLen = 0;
  size_t uEnd = 0;
  const char* pszUnterminated = "tag";
  auto bad = [&](const char* pszWhat) {
    pNode->type = kNodeBad;
    char buf[96];
    snprintf(buf, sizeof(buf), "Incorrect %s at offset %zu", pszWhat, p);
    pNode->message = buf;
    // Skips to the next '<' or past the next '>', so that parsing resumes after the faulty piece
    // instead of giving up.
    size_t i = p + 1;
    while (i < m_len && m_text[i] != '<' && m_text[i] != '>') ++i;
    pNode->length = (i < m_len && m_text[i] == '>' ? i + 1 : i) - p;
  };
  auto scanName = [&](size_t from) {
    size_t i = from;
    while (i < m_len && !IsSpace(m_text[i]) && m_text[i] != '/' && m_text[i] != '>') ++i;
    pNode->nameStart = from;
    pNode->nameLen = i - from;
  };
  // 0 stands for a character beyond the end and fits no branch below, so a lone '<' at the end is
  // a bad node.
  char c1 = p + 1 < m_len ? m_text[p + 1] : 0;
  char c2 = p + 2 < m_len ? m_text[p + 2] : 0;
  char c3 = p + 3 < m_len ? m_text[p + 3] : 0;
  if (IsNameStart(c1)) {
    pNode->type = kNodeStartTag;
    pszUnterminated = "Element tag";
    scanName(p + 1);
    uEnd = ScanStartTag(pNode);
    // tagLengths has 22 bits for this length: 4194303 still fits, 4194304 does not. The whole tag
    // is skipped, and its content goes to the enclosing element.
    if (uEnd && uEnd - p >= kMaxStartTag) {
      pNode->type = kNodeBad;
      char buf[96];
      snprintf(buf, sizeof(buf), "Element tag at offset %zu too long", p);
      pNode->message = buf;
      pNode->length = uEnd - p;
      return;
    }
  } else if (c1 == '/') {
    pNode->type = kNodeEndTag;
    pszUnterminated = "Element end tag";
    scanName(p + 2);
    const char* pGt = (const char*)memchr(m_text + p + 2, '>', m_len - (p + 2));
    uEnd = pGt ? (size_t)(pGt - m_text) + 1 : 0;
  } else if (c1 == '?') {
    pNode->type = kNodePi;
    pszUnterminated = "Processing instruction";
    scanName(p + 2);
    uEnd = FindMarker(m_text, m_len, p + 2, "?>");
  } else if (c1 == '!') {
    if (c2 == '-') {
      if (c3 != '-') return bad("comment tag");
      pNode->type = kNodeComment;
      pszUnterminated = "Comment";
      uEnd = FindMarker(m_text, m_len, p + 4, "-->");
    } else if (c2 == '[' && !bInDoctype) {
      if (c3 != 'C') return bad("tag");
      pNode->type = kNodeCdata;
      pszUnterminated = "CDATA Section";
      uEnd = FindMarker(m_text, m_len, p + 3, "]]>");
    } else if (c2 == 'D' && !bInDoctype) {
      pNode->type = kNodeDeclaration;
      pszUnterminated = "Doctype";
      size_t i = p + 3;
      while (i < m_len && m_text[i] != '>') {
        if (m_text[i] == '<') {
          // Scanning inner markup as a node hides its '>' from this loop: in "<!DOCTYPE a
          // [<!ENTITY b "c">]>" only the last '>' ends the declaration. With bInDoctype set this
          // branch is not entered again, so the recursion is one level deep.
          Node nested;
          ScanNode(i, true, &nested);
          if (nested.type == kNodeBad && nested.length == m_len - i) break;
          i += nested.length;
        } else {
          ++i;
        }
      }
      uEnd = i < m_len ? i + 1 : 0;
    } else if (c2 == 'E' || c2 == 'A' || c2 == 'N') {
      pNode->type = kNodeDeclaration;
      pszUnterminated = "Doctype";
      char q = 0;
      size_t i = p + 2;
      for (; i < m_len; ++i) {
        char c = m_text[i];
        // A '>' between quotes is part of the declaration's value and does not end it.
        if (q) {
          if (c == q) q = 0;
        } else if (c == '"' || c == '\'') {
          q = c;
        } else if (c == '>') {
          break;
        }
      }
      uEnd = i < m_len ? i + 1 : 0;
    } else {
      return bad("! tag");
    }
  } else {
    return bad("tag name character");
  }
  if (uEnd == 0) {
    pNode->type = kNodeBad;
    char buf[96];
    snprintf(buf, sizeof(buf), "%s at offset %zu unterminated", pszUnterminated, p);
    pNode->message = buf;
    // The node takes the rest of the text, so the next ParseNode reports the end.
    uEnd = m_len;
  }
  pNode->length = uEnd - p;
}

int32_t XmlDocument::ParseNode(Token* pToken, Node* pNode) const {
  size_t p = pToken->next;
  pNode->start = p;
  pNode->flags = 0;
  if (p >= m_len) {
    pNode->type = kNodeEnd;
    pNode->length = 0;
    return kNodeEnd;
  }
  if (m_text[p] != '<') {
    size_t i = p;
    while (i < m_len && IsSpace(m_text[i])) ++i;
    // Only spaces up to a '<' or the end make whitespace; in that case the next loop does not
    // move. A '>' in text ends the node, so "a>b" comes as two text nodes.
    pNode->type = (i >= m_len || m_text[i] == '<') ? kNodeWhitespace : kNodeText;
    while (i < m_len && m_text[i] != '<' && m_text[i] != '>') ++i;
    if (i < m_len && m_text[i] == '>') ++i;
    pNode->length = i - p;
  } else {
    ScanNode(p, false, pNode);
  }
  pToken->next = p + pNode->length;
  return pNode->type;
}

// Closes an open element that got no end tag: its children become its
// following siblings.
void XmlDocument::CloseNotEnded(uint32_t uRec) {
  XmlElementRecord& r = Rec(uRec);
  r.tagLengths &= 0x3fffff;
  r.flags |= kNotEnded;
  r.length = r.tagLengths;
  // The element keeps no content, so the mark moves to the parent that takes it over.
  if (r.flags & kIllFormedContent) {
    r.flags &= ~kIllFormedContent;
    Rec(r.parent).flags |= kIllFormedContent;
  }
  uint32_t uFirst = r.firstChild;
  if (!uFirst) return;
  // Read before the links change: the first child's previous is the last child, which becomes the
  // parent's last child below.
  uint32_t uLast = Rec(uFirst).previous;
  for (uint32_t c = uFirst; c; c = Rec(c).next) Rec(c).parent = r.parent;
  Rec(uFirst).flags &= ~kFirstChild;
  Rec(uFirst).previous = uRec;
  r.next = uFirst;
  r.firstChild = 0;
  XmlElementRecord& parent = Rec(r.parent);
  if (parent.firstChild) Rec(parent.firstChild).previous = uLast;
}

uint32_t XmlDocument::ParseElement(uint32_t uParent, Token* pToken) {
  m_error.clear();
  // On the heap because of its size; ParseElement itself does not recurse, so deep nesting costs
  // no call stack.
  OpenElement* pStack = new (std::nothrow) OpenElement[kMaxDepth + 1];
  if (!pStack) {
    m_oom = true;
    return 0;
  }
  uint32_t uDepth = 0;
  uint32_t uBase = Rec(uParent).flags & kLevelMask;
  uint32_t uCur = uParent;
  uint32_t uResult = 0;
  Node node;
  for (;;) {
    int32_t type = ParseNode(pToken, &node);
    uint32_t uMatch = 0;
    bool bEnd = type == kNodeEnd;
    if (type == kNodeStartTag) {
      if (uDepth >= kMaxDepth) {
        SetError("Element depth over %u at offset %zu", kMaxDepth, node.start);
        m_depthStop = true;
        Rec(uParent).flags |= kIllFormedDocument;
        // Handled from here on like the end of the text: all open elements are closed as not
        // ended, and the message just set is kept.
        bEnd = true;
      } else {
        uint32_t r = NewRecord();
        if (!r) break;
        // Both references are taken after NewRecord, which may have moved the records.
        XmlElementRecord& rec = Rec(r);
        XmlElementRecord& parent = Rec(uCur);
        rec.parent = uCur;
        // Appends without walking the siblings, since the first child's previous names the last
        // one. A sole child names itself.
        if (parent.firstChild) {
          uint32_t uLast = Rec(parent.firstChild).previous;
          Rec(uLast).next = r;
          Rec(parent.firstChild).previous = r;
          rec.previous = uLast;
        } else {
          parent.firstChild = r;
          rec.previous = r;
          rec.flags = kFirstChild;
        }
        rec.flags |= (uBase + uDepth) & kLevelMask;
        rec.start = (uint32_t)node.start;
        rec.tagLengths = (uint32_t)node.length;
        if (!uResult) uResult = r;
        if (node.flags & kEmptyElement) {
          // An empty element is complete here and is not pushed, so uCur and uDepth stay.
          rec.length = (uint32_t)node.length;
        } else {
          pStack[uDepth] = {r, node.nameStart, node.nameLen};
          uCur = r;
          ++uDepth;
        }
        continue;
      }
    } else if (type == kNodeEndTag) {
      size_t uNameStart = node.nameStart, uNameLen = node.nameLen;
      uint32_t m = uDepth;
      while (m > 0 && !SameName(pStack[m - 1].nameStart, pStack[m - 1].nameLen, uNameStart, uNameLen)) --m;
      if (m == 0) {
        Rec(uParent).flags |= kIllFormedDocument;
        Rec(uCur).flags |= kIllFormedContent;
        if (m_error.empty())
          SetError("No start tag for end tag '%.*s' at offset %zu", (int)uNameLen, m_text + uNameStart,
                   node.start);
        continue;
      }
      uMatch = m;  // the matched element is pStack[m - 1]
      XmlElementRecord& rec = Rec(pStack[m - 1].record);
      // For "<a>x</a>" the end tag starts at 4 and has 4 characters: length is 4 - 0 + 4 = 8, with
      // tag lengths 3 and 4.
      rec.length = (uint32_t)(node.start - rec.start + node.length);
      rec.tagLengths = (rec.tagLengths & 0x3fffff) | (uint32_t)(node.length << 22);
    } else if (type == kNodeBad) {
      Rec(uParent).flags |= kIllFormedDocument;
      Rec(uCur).flags |= kIllFormedContent;
      if (m_error.empty()) m_error = node.message;
      continue;
    } else if (!bEnd) {
      continue;
    }
    // A matched end tag (the element at stack depth uMatch) or the end of the
    // text: whatever is open deeper was not ended.
    uint32_t uKeep = bEnd ? 0 : uMatch;
    if (uDepth > uKeep) Rec(uParent).flags |= kIllFormedDocument;
    // Innermost first, as CloseNotEnded needs. Only the first problem gets a message, so one
    // missing end tag does not hide its cause behind later ones.
    for (; uDepth > uKeep; --uDepth) {
      const OpenElement& e = pStack[uDepth - 1];
      if (m_error.empty()) {
        if (bEnd)
          SetError("Element '%.*s' at offset %u not ended", (int)e.nameLen, m_text + e.nameStart,
                   Rec(e.record).start);
        else
          SetError("End tag '%.*s' at offset %zu does not match start tag '%.*s' at offset %u", (int)node.nameLen,
                   m_text + node.nameStart, node.start + 1, (int)e.nameLen, m_text + e.nameStart,
                   Rec(e.record).start);
      }
      uCur = Rec(e.record).parent;
      CloseNotEnded(e.record);
    }
    if (bEnd) break;
    // The matched element is closed too, and parsing goes on in its parent.
    uCur = Rec(pStack[uMatch - 1].record).parent;
    uDepth = uMatch - 1;
  }
  delete[] pStack;
  return uResult;
}

bool XmlDocument::SameName(size_t uA, size_t uALen, size_t uB, size_t uBLen) const {
  if (uALen != uBLen) return false;
  if (!(m_docFlags & kNoCase)) return memcmp(m_text + uA, m_text + uB, uALen) == 0;
  for (size_t i = 0; i < uALen; ++i)
    if (Lower(m_text[uA + i]) != Lower(m_text[uB + i])) return false;
  return true;
}

// The wanted name may go on after the token with one of " =/[]", so "item/x" matches the element
// "item" while "items" does not.
bool XmlDocument::NameMatches(const char* pTok, size_t uTokLen, const char* pszWanted) const {
  for (size_t i = 0; i < uTokLen; ++i) {
    char w = pszWanted[i];
    if (w == 0) return false;
    if (m_docFlags & kNoCase ? Lower(pTok[i]) != Lower(w) : pTok[i] != w) return false;
  }
  char w = pszWanted[uTokLen];
  return w == 0 || strchr(" =/[]", w) != nullptr;
}

// Navigation.

bool XmlDocument::SetPos(uint32_t uParent, uint32_t uElem, uint32_t uChild) {
  if (uParent >= m_nextFree && uParent != 0) return false;
  if (uElem >= m_nextFree && uElem != 0) return false;
  if (uChild >= m_nextFree && uChild != 0) return false;
  m_parent = uParent;
  m_elem = uElem;
  m_child = uChild;
  m_nodeType = uElem ? 1 : 0;
  return true;
}

// Reads the name from the text, since records hold none. It stops at more characters than the name
// scan of ScanNode does.
void XmlDocument::NameSpan(uint32_t uRec, size_t* pStart, size_t* pLen) const {
  size_t i = Record(uRec).start + 1;
  while (i < m_len && IsSpace(m_text[i])) ++i;
  size_t s = i;
  while (i < m_len && !IsSpace(m_text[i]) && !strchr("<>=\\/?!", m_text[i])) ++i;
  if (i == s && i < m_len) ++i;
  *pStart = s;
  *pLen = i - s;
}

std::string XmlDocument::ElementName(uint32_t uRec) const {
  if (uRec == 0 || uRec >= m_nextFree) return std::string();
  size_t s, n;
  NameSpan(uRec, &s, &n);
  return std::string(m_text + s, n);
}

bool XmlDocument::FindElem(const char* pszName) {
  if (m_nextFree == 0) return false;
  // Goes on behind the current element, or begins with the first child when there is none, so
  // repeated calls visit the matches in turn. A null or empty name takes the next element; a miss
  // keeps the position.
  uint32_t c = m_elem ? Record(m_elem).next : Record(m_parent).firstChild;
  for (; c; c = Record(c).next) {
    if (!pszName || !*pszName) break;
    size_t s, n;
    NameSpan(c, &s, &n);
    if (NameMatches(m_text + s, n, pszName)) break;
  }
  if (!c) return false;
  return SetPos(Record(c).parent, c, 0);
}

bool XmlDocument::EnterElement() {
  if (!m_elem || m_nodeType != 1) return false;
  // The current element becomes the parent and the remembered child becomes current. With no such
  // child, FindElem begins at the first one.
  return SetPos(m_elem, m_child, 0);
}

bool XmlDocument::LeaveElement() {
  if (!m_parent) return false;
  // Keeps the element just left as m_child, so that a following EnterElement returns to it.
  return SetPos(Record(m_parent).parent, m_parent, m_elem);
}

// Cuts the start tag into tokens and remembers whether a '=' came before. In "<a x y="1">" the
// token a is skipped as the element name; "x" gives "x" because y follows without '=', and "y"
// gives "1".
std::string XmlDocument::GetAttribute(const char* pszName) const {
  if (!m_elem || !pszName) return std::string();
  const XmlElementRecord& r = Record(m_elem);
  size_t i = r.start + 1;
  size_t uEnd = r.start + (r.tagLengths & 0x3fffff);
  if (uEnd > m_len) uEnd = m_len;
  bool bAfterEq = false, bFirstName = true, bFound = false, bValue = false;
  size_t uFoundStart = 0, uFoundLen = 0, uTokStart = 0, uTokLen = 0;
  for (;;) {
    while (i < uEnd && IsSpace(m_text[i])) ++i;
    if (i >= uEnd) break;
    bool bQuoted = m_text[i] == '"' || m_text[i] == '\'';
    if (bQuoted) {
      char q = m_text[i++];
      uTokStart = i;
      while (i < uEnd && m_text[i] != q) ++i;
      uTokLen = i - uTokStart;
      if (i < uEnd) ++i;
    } else {
      // A value without quotes may contain '/' and '=', which end a name.
      const char* pszStop = bAfterEq ? " \t\n\r>" : "= \t\n\r>/?";
      uTokStart = i++;
      if (!strchr(pszStop, m_text[uTokStart]))
        while (i < uEnd && !strchr(pszStop, m_text[i])) ++i;
      uTokLen = i - uTokStart;
    }
    if (!bQuoted && !bAfterEq) {
      char c = m_text[uTokStart];
      if (c == '=') {
        bAfterEq = true;
        continue;
      }
      if (c == '>' || c == '/' || c == '?') break;
      // Another name follows the wanted one, so the attribute has no value.
      if (bFound) break;
      if (bFirstName) {
        bFirstName = false;
        continue;
      }
      // NameMatches alone would accept a longer wanted name such as "x=1"; the second test demands
      // that it ends with the token.
      if (NameMatches(m_text + uTokStart, uTokLen, pszName) && pszName[uTokLen] == 0) {
        bFound = true;
        uFoundStart = uTokStart;
        uFoundLen = uTokLen;
      }
      continue;
    }
    if (bFound) {
      bValue = bAfterEq;
      break;
    }
    // This token was the value of some other attribute; a name comes next.
    bAfterEq = false;
  }
  if (!bFound) return std::string();
  if (bValue) return Unescape(m_text + uTokStart, (int)uTokLen);
  return std::string(m_text + uFoundStart, uFoundLen);
}

std::string XmlDocument::Unescape(const char* pText, int iLen) {
  std::string out;
  if (!pText) return out;
  size_t n = iLen < 0 ? strlen(pText) : (size_t)iLen;
  static const struct {
    const char* name;
    char c;
  } kNamed[] = {{"lt;", '<'}, {"amp;", '&'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'}};
  // Enough for the whole result, as a decoded reference is not longer than its source.
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    if (pText[i] != '&') {
      out.push_back(pText[i++]);
      continue;
    }
    size_t used = NumericReference(pText + i, n - i, &out);
    for (size_t k = 0; !used && k < sizeof(kNamed) / sizeof(kNamed[0]); ++k) {
      size_t m = strlen(kNamed[k].name);
      // Names are compared with case and with their ';'. The text is passed over once, so
      // "&amp;lt;" gives "&lt;" and not '<'.
      if (n - i - 1 >= m && memcmp(pText + i + 1, kNamed[k].name, m) == 0) {
        out.push_back(kNamed[k].c);
        used = m + 1;
      }
    }
    if (!used) {
      out.push_back('&');
      used = 1;
    }
    i += used;
  }
  return out;
}
