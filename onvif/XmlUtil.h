// A small XML writer into a caller's fixed buffer, and a small tag-tree reader
// for SOAP answers: elements hold either text or child elements.
#pragma once

#include <stdint.h>

#include "zrt_format.h"

// ---- writer ----
struct XmlWriter {
  char* pBuf;
  int32_t iCap;
  int32_t iLen;
  int32_t iFailed;  // set once a piece did not fit; later pieces are dropped
};

// A piece of 512 characters or more, or one that does not fit, is dropped whole
// and marks the writer failed: 0 or VQC_ERR_PARAM.
int32_t util_xadd(XmlWriter* pW, const char* pszFormat, ...) ZRT_PRINTF_FORMAT(2, 3);
int32_t util_xadd_start(XmlWriter* pW, const char* pszName);
int32_t util_xadd_end(XmlWriter* pW, const char* pszName);
int32_t util_xadd_start_attr(XmlWriter* pW, const char* pszName, const char* pszAttrFormat, ...)
    ZRT_PRINTF_FORMAT(3, 4);
int32_t util_xadd_elem(XmlWriter* pW, const char* pszName, const char* pszText);
int32_t util_xadd_elem_attr(XmlWriter* pW, const char* pszName, const char* pszText, const char* pszAttrFormat,
                            ...) ZRT_PRINTF_FORMAT(4, 5);
void util_xml_writer_init(XmlWriter* pW, char* pBuf, int32_t iCap);

// Writes psz with & < > " ' replaced by their entities: 0, or -1 when the
// result and its zero do not fit uSize.
int32_t util_xml_escape(const char* psz, char* pszOut, uint32_t uSize);

// ---- reader ----
struct XmlTag {
  char aMagic[4];  // "TGAT" while the node is live
  int32_t iTagNo;
  uint32_t uEmpty;  // closed by "/>"
  char* pszName;
  char* pszText;  // entities decoded
  char* pszAttr;  // raw attribute text
  XmlTag* pChild;
  XmlTag* pNext;
  XmlTag* pParent;
};

struct XmlDoc {
  XmlTag* pDecl;
  XmlTag* pRoot;
  int32_t iTagCount;
  char szError[128];
};

// Deepest element nesting the reader accepts.
const int32_t kXmlMaxDepth = 64;

void util_xml_init(XmlDoc* pDoc);
void util_xml_free(XmlDoc* pDoc);
// Builds the tree from iLen bytes of pszText (no zero needed): -1 on a missing
// argument, a refused tag or no named root (szError says which tag and why);
// else 0 or more.
int32_t util_xml_validate(XmlDoc* pDoc, const char* pszText, int32_t iLen);
// The first child of the envelope's Body, or null.
XmlTag* GetSoapBodyFirstTag(XmlTag* pRoot);
// Names compared on their part after ':' when either has one; a wanted name
// ending in ':' matches any prefixed name. 1 or 0.
int32_t util_xml_name_equal(const char* pszTagName, const char* pszWanted);
// The value of name="..." in raw attribute text, its entities and numeric
// references decoded: 0, VQC_ERR_PARAM (argument) or VQC_ERR_STATE (not found, or
// the decoded value and zero longer than uSize).
int32_t util_xml_get_attr(const char* pszAttr, const char* pszName, char* pszOut, uint32_t uSize);
// The first child of pTag whose name equals pszWanted, or null.
XmlTag* util_xml_find_child(XmlTag* pTag, const char* pszWanted);
void util_xml_free_tags(XmlTag* pTag);
