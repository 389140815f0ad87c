// A server challenge read into the credentials of a connection, then the
// Authorization line built from it. The input is a flag byte (bit 0: the
// password is an HA1 digest), then up to five texts split at zero bytes:
// challenge, user, password, method, URI. A missing user or password stays
// null.
#include <string.h>

#include "fuzz/FuzzInput.h"
#include "rtsp/Authentic.h"

namespace {

bool IsLowerHex(const char* psz) {
  for (; *psz; ++psz) {
    if (!((*psz >= '0' && *psz <= '9') || (*psz >= 'a' && *psz <= 'f'))) return false;
  }
  return true;
}

// The line, or "" when none was built; checked for its form on the way.
std::string BuildLine(const Authentic& auth, const char* pszMethod, const char* pszUri) {
  char* pszLine = nullptr;
  uint32_t uSize = 0;
  auth.BuildAuthorizationLine(pszMethod, pszUri, &pszLine, &uSize);
  if (!pszLine) return "";
  std::string strLine(pszLine);
  delete[] pszLine;
  FUZZ_CHECK(strLine.size() < uSize);
  FUZZ_CHECK(strLine.compare(0, 15, "Authorization: ") == 0);
  FUZZ_CHECK(strLine.size() >= 2 && strLine.compare(strLine.size() - 2, 2, "\r\n") == 0);
  return strLine;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize == 0) return 0;
  std::string strInput(reinterpret_cast<const char*>(pData + 1), nSize - 1);
  std::vector<std::string> fields;
  for (size_t nPos = 0; fields.size() < 5 && nPos <= strInput.size();) {
    size_t nEnd = strInput.find('\0', nPos);
    if (nEnd == std::string::npos) nEnd = strInput.size();
    fields.push_back(strInput.substr(nPos, nEnd - nPos));
    nPos = nEnd + 1;
  }
  fields.resize(5);
  const char* pszUser = !fields[1].empty() ? fields[1].c_str() : nullptr;
  const char* pszPassword = !fields[2].empty() ? fields[2].c_str() : nullptr;

  Authentic auth;
  auth.SetUserAndPassword(pszUser, pszPassword, pData[0] & 1);
  auth.ApplyChallenge(fields[0].c_str());

  char* pszResponse = auth.ComputeDigestResponse(fields[3].c_str(), fields[4].c_str());
  if (pszResponse) {
    FUZZ_CHECK(strlen(pszResponse) == 32 && IsLowerHex(pszResponse));
    Authentic::FreeDigestResponse(pszResponse);
  }
  std::string strLine = BuildLine(auth, fields[3].c_str(), fields[4].c_str());
  Authentic copy(auth);
  FUZZ_CHECK(BuildLine(copy, fields[3].c_str(), fields[4].c_str()) == strLine);
  return 0;
}
