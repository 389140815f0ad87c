// Parses the input, walks the whole tree and reads every element's name and a
// few attributes: no overrun, no hang.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/FuzzInput.h"
#include "foundation/xml/XmlDocument.h"

static void Walk(XmlDocument* pDoc, int iDepth) {
  while (pDoc->FindElem(nullptr)) {
    pDoc->ElementName(pDoc->CurrentElement());
    pDoc->GetAttribute("id");
    pDoc->GetAttribute("t");
    if (iDepth < 64 && pDoc->EnterElement()) {
      Walk(pDoc, iDepth + 1);
      pDoc->LeaveElement();
    }
  }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
  XmlDocument doc;
  doc.SetDocFlags(uSize && (pData[0] & 1) ? XmlDocument::kNoCase : 0);
  doc.SetText((const char*)pData, uSize);
  Walk(&doc, 0);
  XmlDocument::Unescape((const char*)pData, (int)(uSize > 4096 ? 4096 : uSize));
  return 0;
}
