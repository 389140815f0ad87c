// Reference resolution against the examples of RFC 3986 section 5.4.
#include <gtest/gtest.h>

#include <string>

#include "foundation/util/UrlReference.h"

namespace {

struct Case {
  const char* pszReference;
  const char* pszTarget;
};

// Copies the result into a std::string and gives the array back with delete[], so
// ResolveUrlReference has to return memory from new[] that the caller owns. A null result becomes
// the text "<null>", which lets a refusal be compared like any other target; delete[] on null does
// nothing.
std::string Resolve(const char* pszBase, const char* pszReference) {
  char* psz = ResolveUrlReference(pszBase, pszReference);
  std::string str = psz ? psz : "<null>";
  delete[] psz;
  return str;
}

TEST(UrlReferenceTest, Rfc3986Examples) {
  const char* pszBase = "http://a/b/c/d;p?q";
  const Case aCases[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
      {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
  };
  for (const Case& c : aCases) EXPECT_EQ(Resolve(pszBase, c.pszReference), c.pszTarget) << c.pszReference;
}

TEST(UrlReferenceTest, RedirectLocations) {
  // "b.bin?x=1" replaces "page?q=1" but keeps the port and "/dir/"; "//cdn.test/seg.ts" takes over
  // nothing but the scheme.
  const Case aCases[] = {
      {"/files/a.bin", "https://127.0.0.1:8443/files/a.bin"},
      {"b.bin?x=1", "https://127.0.0.1:8443/dir/b.bin?x=1"},
      {"http://other:80/c", "http://other:80/c"},
      {"//cdn.test/seg.ts", "https://cdn.test/seg.ts"},
  };
  for (const Case& c : aCases) {
    EXPECT_EQ(Resolve("https://127.0.0.1:8443/dir/page?q=1", c.pszReference), c.pszTarget) << c.pszReference;
  }
  // A base without authority path: the reference gets a root.
  EXPECT_EQ(Resolve("http://host", "a.bin"), "http://host/a.bin");
  // Without a scheme in the base there is nothing to resolve against, and the null result shows up
  // as "<null>".
  EXPECT_EQ(Resolve("no-scheme/path", "a"), "<null>");
}

}  // namespace
