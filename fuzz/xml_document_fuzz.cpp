// XmlDocument over any text, checked against itself: the same text followed
// by junk past its stated length gives the same records and error; a walk
// of the tree by navigation meets every record once, in document order, each
// under the parent it records, and finds each element again by its name;
// Unescape undoes the escaping of the five characters and stops at its
// length.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "foundation/xml/XmlDocument.h"
#include "fuzz/FuzzInput.h"

namespace {

const char kJunk[] = "<junk a='1'>&amp;</junk>\0<x/>";
// Siblings per level whose names are looked up again (the lookup is linear).
const int kNamesChecked = 16;

void CheckSameRecords(const XmlDocument& a, const XmlDocument& b) {
  FUZZ_CHECK(a.RecordCount() == b.RecordCount());
  FUZZ_CHECK(a.IsWellFormed() == b.IsWellFormed());
  FUZZ_CHECK(a.GetError() == b.GetError());
  for (uint32_t i = 0; i < a.RecordCount(); ++i) {
    FUZZ_CHECK(memcmp(&a.Record(i), &b.Record(i), sizeof(XmlElementRecord)) == 0);
  }
}

// Walks the children of the current level; *pNext is the record expected next.
void Walk(XmlDocument* pDoc, uint32_t uParent, uint32_t* pNext) {
  int iSibling = 0;
  while (pDoc->FindElem(nullptr)) {
    uint32_t uElem = pDoc->CurrentElement();
    FUZZ_CHECK(uElem == *pNext);
    ++*pNext;
    FUZZ_CHECK(pDoc->Record(uElem).parent == uParent);
    std::string strName = pDoc->ElementName(uElem);
    if (iSibling++ < kNamesChecked && !strName.empty()) {
      pDoc->RestartLevel();
      FUZZ_CHECK(pDoc->FindElem(strName.c_str()));
      FUZZ_CHECK(pDoc->CurrentElement() <= uElem);
      FUZZ_CHECK(pDoc->Record(pDoc->CurrentElement()).parent == uParent);
      FUZZ_CHECK(pDoc->SetPos(uParent, uElem, 0));
    }
    pDoc->GetAttribute("id");
    if (pDoc->EnterElement()) {
      Walk(pDoc, uElem, pNext);
      FUZZ_CHECK(pDoc->LeaveElement());
      FUZZ_CHECK(pDoc->CurrentElement() == uElem);
    }
  }
}

std::string Escaped(const std::string& str) {
  std::string strOut;
  for (char c : str) {
    switch (c) {
      case '&': strOut += "&amp;"; break;
      case '<': strOut += "&lt;"; break;
      case '>': strOut += "&gt;"; break;
      case '"': strOut += "&quot;"; break;
      case '\'': strOut += "&apos;"; break;
      default: strOut += c;
    }
  }
  return strOut;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
  const char* pText = reinterpret_cast<const char*>(pData);
  uint32_t uFlags = uSize && (pData[0] & 1) ? XmlDocument::kNoCase : 0;
  XmlDocument doc;
  doc.SetDocFlags(uFlags);
  doc.SetText(pText, uSize);

  std::string strLonger(pText, uSize);
  strLonger.append(kJunk, sizeof(kJunk));
  XmlDocument longer;
  longer.SetDocFlags(uFlags);
  longer.SetText(strLonger.data(), uSize);
  CheckSameRecords(doc, longer);

  uint32_t uNext = 1;
  doc.ResetPos();
  Walk(&doc, 0, &uNext);
  if (doc.RecordCount() > 0) FUZZ_CHECK(uNext == doc.RecordCount());

  size_t uPiece = uSize > 4096 ? 4096 : uSize;
  std::string strPiece(pText, uPiece);
  FUZZ_CHECK(XmlDocument::Unescape(strPiece.c_str(), static_cast<int>(uPiece)) ==
             XmlDocument::Unescape(strLonger.c_str(), static_cast<int>(uPiece)));
  std::string strPlain = strPiece.substr(0, strnlen(strPiece.c_str(), uPiece));
  FUZZ_CHECK(XmlDocument::Unescape(Escaped(strPlain).c_str(), -1) == strPlain);
  return 0;
}
