// The HTTP response header parser over any header block; parsing the same
// block again with the same parser gives the same answer.
#include <string.h>

#include <memory>

#include "fuzz/FuzzInput.h"
#include "http/HTTPParser.h"

namespace {

const char* const kReadHeaders[] = {"Content-Length", "Transfer-Encoding", "Content-Type", "Location",
                                    "WWW-Authenticate"};

std::string Parse(HTTPParser* pParser, const char* pData, uint32_t uLen) {
  pParser->ClearHeaders();
  std::string strOut = std::to_string(static_cast<int>(pParser->ParseRecvMsg(pData, uLen)));
  FUZZ_CHECK(strlen(pParser->GetVersion()) <= HTTPParser::kVersionLen);
  FUZZ_CHECK(strlen(pParser->GetReason()) <= HTTPParser::kReasonLen);
  strOut += " " + std::to_string(*pParser->GetStatusCode()) + " " + pParser->GetVersion() + " " +
            pParser->GetReason() + " " + std::to_string(pParser->GetHeaderCount());
  for (const char* pszName : kReadHeaders) {
    const char* pszValue = pParser->GetHeaderValue(pszName);
    strOut += std::string("\n") + pszName + ": " + (pszValue ? pszValue : "(none)");
  }
  return strOut;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize > UINT32_MAX) return 0;
  // An exact copy, so that a read past the end is caught.
  std::unique_ptr<char[]> block(new char[nSize]);
  memcpy(block.get(), pData, nSize);
  HTTPParser* pParser = HTTPParser::CreateNew(nullptr);
  FUZZ_CHECK(pParser != nullptr);
  std::string strFirst = Parse(pParser, block.get(), static_cast<uint32_t>(nSize));
  FUZZ_CHECK(Parse(pParser, block.get(), static_cast<uint32_t>(nSize)) == strFirst);
  HTTPParser::Destroy(pParser);
  return 0;
}
