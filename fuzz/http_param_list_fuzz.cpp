// HttpParamList::Parse on any text: no item holds a blank or a comma, no key
// an '=', and every key parsed is found again with its first value.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/FuzzInput.h"
#include "mmsh/HttpParamList.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  const std::string strText(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
  HttpParamList list;
  list.Parse(strText.c_str());
  for (size_t i = 0; i < list.Count(); ++i) {
    const std::string& strKey = list.Item(i).first;
    const std::string& strValue = list.Item(i).second;
    if (strKey.find_first_of(" ,=") != std::string::npos) abort();
    if (strValue.find_first_of(" ,") != std::string::npos) abort();
    if (strKey.empty()) continue;
    size_t j = 0;
    while (list.Item(j).first != strKey) ++j;
    if (list.Item(j).second != list.GetValue(strKey.c_str())) abort();
  }
  return 0;
}
