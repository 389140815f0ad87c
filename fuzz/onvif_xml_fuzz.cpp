// The ONVIF tag-tree reader, then the three answer readers on the same text:
// no overrun, no hang, and a tree whose every node is named.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/FuzzInput.h"
#include "onvif/OnvifSoap.h"
#include "onvif/XmlUtil.h"

static void CheckNamed(const XmlTag* pTag, int iDepth) {
  for (; pTag; pTag = pTag->pNext) {
    FUZZ_CHECK(pTag->pszName && pTag->pszName[0] && iDepth <= kXmlMaxDepth);
    CheckNamed(pTag->pChild, iDepth + 1);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
  SilenceLogs();
  std::string text(reinterpret_cast<const char*>(pData), uSize);
  XmlDoc doc;
  util_xml_init(&doc);
  if (util_xml_validate(&doc, text.data(), (int32_t)text.size()) >= 0) {
    CheckNamed(doc.pRoot, 1);
    char szToken[64];
    for (XmlTag* p = GetSoapBodyFirstTag(doc.pRoot); p; p = p->pNext)
      util_xml_get_attr(p->pszAttr, "token", szToken, sizeof(szToken));
  }
  util_xml_free(&doc);
  OnvifSoap soap;
  soap.ProcSrvUrl(text.c_str(), (int32_t)text.size());
  soap.ProcProfilesInfo(text.c_str(), (int32_t)text.size());
  soap.ProcStreamUrl(text.c_str(), (int32_t)text.size());
  FUZZ_CHECK(strlen(soap.MediaAddr()) < OnvifSoap::kAddrSize);
  return 0;
}
