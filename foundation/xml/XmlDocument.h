// An XML text and an index of its elements: records of offsets into the text
// with tree links. Tolerant: always builds a tree, keeps the first problem as
// an error text and marks the document ill-formed. Pure over its own buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "zrt_format.h"

struct XmlElementRecord {
  uint32_t start;       // offset of '<'
  uint32_t length;      // start tag to the end of the end tag
  uint32_t tagLengths;  // start-tag length (low 22 bits), end-tag length above
  uint32_t flags;       // level (low 16 bits) and the kFlag bits
  uint32_t parent;
  uint32_t firstChild;
  uint32_t next;
  uint32_t previous;  // the first child's previous is the last child
};

class XmlDocument {
 public:
  static const uint32_t kNoCase = 8;  // document flag: names compared without case
  static const uint32_t kFirstChild = 0x80000;
  static const uint32_t kNotEnded = 0x100000;
  static const uint32_t kIllFormedContent = 0x200000;
  static const uint32_t kIllFormedDocument = 0x800000;
  static const uint32_t kLevelMask = 0xffff;

  static const size_t kMaxText = 16u << 20;
  static const uint32_t kMaxDepth = 1024;
  static const uint32_t kMaxStartTag = 1u << 22;

  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Copies the text (null: empty), parses it and answers IsWellFormed. A NUL
  // before uLen ends the document.
  bool SetText(const char* pszText, size_t uLen);
  bool SetText(const char* pszText);
  bool Parse();
  bool IsWellFormed() const;
  const std::string& GetError() const { return m_error; }
  void SetDocFlags(uint32_t uFlags) { m_docFlags = uFlags; }

  // Navigation.
  bool SetPos(uint32_t uParent, uint32_t uElem, uint32_t uChild);
  void ResetPos() { SetPos(0, 0, 0); }
  // The next FindElem searches the current level from its first child.
  void RestartLevel() { SetPos(m_parent, 0, 0); }
  bool FindElem(const char* pszName);
  bool EnterElement();
  bool LeaveElement();
  // The unescaped value of an attribute of the current element; "" when absent.
  // An attribute without '=' and value gives its own name.
  std::string GetAttribute(const char* pszName) const;
  // Decodes the five named references and numeric ones (as UTF-8); iLen -1
  // means up to the terminating NUL.
  static std::string Unescape(const char* pText, int iLen);

  // The index, for walks and tests.
  uint32_t RecordCount() const { return m_nextFree; }
  const XmlElementRecord& Record(uint32_t i) const { return m_segs[i >> 16][i & 0xffff]; }
  std::string ElementName(uint32_t i) const;
  uint32_t CurrentElement() const { return m_elem; }
  const char* Text() const { return m_text; }

 private:
  struct Token;
  struct Node;
  struct OpenElement;

  XmlElementRecord& Rec(uint32_t i) { return m_segs[i >> 16][i & 0xffff]; }
  void FreeAll();
  bool Grow(uint32_t n);
  uint32_t NewRecord();
  uint32_t ParseElement(uint32_t uParent, Token* pToken);
  int32_t ParseNode(Token* pToken, Node* pNode) const;
  void ScanNode(size_t p, bool bInDoctype, Node* pNode) const;
  size_t ScanStartTag(Node* pNode) const;
  void CloseNotEnded(uint32_t uRec);
  void NameSpan(uint32_t uRec, size_t* pStart, size_t* pLen) const;
  bool SameName(size_t uA, size_t uALen, size_t uB, size_t uBLen) const;
  bool NameMatches(const char* pTok, size_t uTokLen, const char* pszWanted) const;
  void SetError(const char* pszFormat, ...) ZRT_PRINTF_FORMAT(2, 3);

  char* m_text;
  size_t m_len;
  std::string m_error;
  uint32_t m_parent;
  uint32_t m_elem;
  uint32_t m_child;
  uint32_t m_nextFree;
  uint32_t m_nodeType;
  uint32_t m_docFlags;
  XmlElementRecord** m_segs;
  uint32_t m_segCap;
  uint32_t m_allocated;
  bool m_oom;
  bool m_depthStop;  // the depth cap stopped the parse; its text stands
};
