// ResolveUrlReference and UrlDirectoryLength on any reference. The first byte
// picks the base, the rest (up to a NUL) is the reference. Against the base
// of RFC 3986 section 5.4, its examples must give the section's results. For
// every input: a base with a scheme always gives a target; the target has the
// reference's scheme, else the base's; the reference's query and fragment
// stand in the target; resolving the target again gives it unchanged. The
// directory of any URL ends at its last '/' before the query or fragment.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "foundation/util/UrlPath.h"
#include "foundation/util/UrlReference.h"
#include "fuzz/FuzzInput.h"

namespace {

const char kRfcBase[] = "http://a/b/c/d;p?q";
const char* const kBases[] = {kRfcBase,  "https://127.0.0.1:8443/dir/x?y=/z#f", "g:h",      "http:",
                              "rtsp://u:p@h:554/a/b/", "noscheme/x",      "HTTP://A/B", "http://h"};

struct Example {
  const char* pszReference;
  const char* pszTarget;
};

// RFC 3986, 5.4.1 and 5.4.2 (the strict reading of "http:g").
const Example kExamples[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ':' (RFC 3986, 3.1).
size_t SchemeLength(const std::string& str) {
  auto bAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (str.empty() || !bAlpha(str[0])) return 0;
  size_t n = 1;
  while (n < str.size() && (bAlpha(str[n]) || (str[n] >= '0' && str[n] <= '9') || strchr("+-.", str[n]))) ++n;
  return n < str.size() && str[n] == ':' ? n : 0;
}

std::string Resolved(const char* pszBase, const std::string& strReference) {
  char* psz = ResolveUrlReference(pszBase, strReference.c_str());
  std::string str = psz ? psz : "<null>";
  delete[] psz;
  return str;
}

// The query ("?..." before any '#') and the fragment ("#...") of a reference.
std::string QueryOf(const std::string& str) {
  std::string strHead = str.substr(0, str.find('#'));
  size_t nQuery = strHead.find('?');
  return nQuery == std::string::npos ? std::string() : strHead.substr(nQuery);
}

std::string FragmentOf(const std::string& str) {
  size_t nHash = str.find('#');
  return nHash == std::string::npos ? std::string() : str.substr(nHash);
}

bool EndsWith(const std::string& str, const std::string& strTail) {
  return str.size() >= strTail.size() && str.compare(str.size() - strTail.size(), strTail.size(), strTail) == 0;
}

void CheckDirectory(const std::string& strUrl) {
  size_t nLen = UrlDirectoryLength(strUrl.c_str(), strUrl.size());
  std::string strPath = strUrl.substr(0, strUrl.find_first_of("?#"));
  size_t nSlash = strPath.rfind('/');
  FUZZ_CHECK(nLen == (nSlash == std::string::npos ? 0 : nSlash + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 1) return 0;
  const char* pszBase = kBases[pData[0] % (sizeof(kBases) / sizeof(kBases[0]))];
  const char* pszReference = reinterpret_cast<const char*>(pData + 1);
  const std::string strReference(pszReference, strnlen(pszReference, nSize - 1));
  const std::string strBase = pszBase;
  CheckDirectory(strReference);
  CheckDirectory(strBase);

  FUZZ_CHECK(HasUrlScheme(strReference.c_str()) == (SchemeLength(strReference) != 0));
  const std::string strTarget = Resolved(pszBase, strReference);
  if (strBase == kRfcBase) {
    for (const Example& stExample : kExamples) {
      if (strReference == stExample.pszReference) FUZZ_CHECK(strTarget == stExample.pszTarget);
    }
  }
  if (SchemeLength(strBase) == 0) {
    FUZZ_CHECK(strTarget == "<null>");
    return 0;
  }
  FUZZ_CHECK(strTarget != "<null>");
  size_t nRefScheme = SchemeLength(strReference);
  const std::string strScheme = nRefScheme ? strReference.substr(0, nRefScheme + 1)
                                           : strBase.substr(0, SchemeLength(strBase) + 1);
  FUZZ_CHECK(strTarget.compare(0, strScheme.size(), strScheme) == 0);
  FUZZ_CHECK(FragmentOf(strTarget) == FragmentOf(strReference));
  const std::string strQuery = QueryOf(strReference);
  if (!strQuery.empty()) FUZZ_CHECK(EndsWith(strTarget.substr(0, strTarget.find('#')), strQuery));
  FUZZ_CHECK(Resolved(pszBase, strTarget) == strTarget);
  CheckDirectory(strTarget);
  return 0;
}
