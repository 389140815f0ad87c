/*
 * Resolves a URL reference against an absolute base. Split cuts both strings into UriParts,
 * Resolve picks each component from one or the other, with Merge and RemoveDotSegments shaping the
 * path, and Recompose joins the result. The helpers work on std::string copies, and the final text
 * goes into a new[] buffer that the caller releases.
 */
#include "foundation/util/UrlReference.h"

#include <ctype.h>
#include <string.h>

#include <new>
#include <string>

namespace {

// The flags tell an empty component from an absent one: "a?" has an empty query that replaces the
// base's, while "a" has none. A path needs no flag, as it may simply be empty.
struct UriParts {
  std::string strScheme, strAuthority, strPath, strQuery, strFragment;
  bool bScheme = false, bAuthority = false, bQuery = false, bFragment = false;
};

size_t SchemeLen(const char* psz) {
  if (!isalpha(static_cast<unsigned char>(psz[0]))) return 0;
  size_t n = 1;
  while (isalnum(static_cast<unsigned char>(psz[n])) || psz[n] == '+' || psz[n] == '-' || psz[n] == '.') ++n;
  return psz[n] == ':' ? n : 0;
}

UriParts Split(const char* psz) {
  UriParts stParts;
  if (size_t n = SchemeLen(psz)) {
    stParts.bScheme = true;
    stParts.strScheme.assign(psz, n);
    psz += n + 1;
  }
  if (psz[0] == '/' && psz[1] == '/') {
    psz += 2;
    size_t n = strcspn(psz, "/?#");
    stParts.bAuthority = true;
    stParts.strAuthority.assign(psz, n);
    psz += n;
  }
  size_t n = strcspn(psz, "?#");
  stParts.strPath.assign(psz, n);
  psz += n;
  if (*psz == '?') {
    n = strcspn(++psz, "#");
    stParts.bQuery = true;
    stParts.strQuery.assign(psz, n);
    psz += n;
  }
  if (*psz == '#') {
    stParts.bFragment = true;
    stParts.strFragment = psz + 1;
  }
  return stParts;
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string strIn) {
  std::string strOut;
  // Each pass shortens the input or ends in a form that a later pass consumes. "/a/b/../c" moves
  // "/a" and "/b" to the output, drops "/b" at "/../", then appends "/c", giving "/a/c".
  while (!strIn.empty()) {
    if (strIn.compare(0, 3, "../") == 0) {
      strIn.erase(0, 3);
    } else if (strIn.compare(0, 2, "./") == 0 || strIn.compare(0, 3, "/./") == 0) {
      // Removing two characters from "/./" keeps its second slash as the start of the next
      // segment.
      strIn.erase(0, 2);
    } else if (strIn == "/.") {
      strIn = "/";
    } else if (strIn.compare(0, 4, "/../") == 0 || strIn == "/..") {
      strIn = strIn.size() == 3 ? "/" : strIn.substr(3);
      // Drops the last output segment together with its slash; with no slash left, the output
      // becomes empty, so ".." cannot climb above the root.
      size_t nSlash = strOut.rfind('/');
      strOut.erase(nSlash == std::string::npos ? 0 : nSlash);
    } else if (strIn == "." || strIn == "..") {
      strIn.clear();
    } else {
      // The search skips a leading slash, so a segment is moved with the slash before it and
      // without the one after.
      size_t nEnd = strIn.find('/', strIn[0] == '/' ? 1 : 0);
      if (nEnd == std::string::npos) nEnd = strIn.size();
      strOut += strIn.substr(0, nEnd);
      strIn.erase(0, nEnd);
    }
  }
  return strOut;
}

// RFC 3986, 5.2.3.
std::string Merge(const UriParts& stBase, const std::string& strRefPath) {
  if (stBase.bAuthority && stBase.strPath.empty()) return "/" + strRefPath;
  size_t nSlash = stBase.strPath.rfind('/');
  // Replaces what follows the last slash of the base path: "/a/b" and "c" give "/a/c".
  return nSlash == std::string::npos ? strRefPath : stBase.strPath.substr(0, nSlash + 1) + strRefPath;
}

// RFC 3986, 5.2.2.
UriParts Resolve(const UriParts& stBase, const UriParts& stRef) {
  // Starting from the reference means the fragment comes from there; the base's fragment is never
  // used.
  UriParts stTarget = stRef;
  if (!stRef.bScheme) {
    stTarget.bScheme = true;
    stTarget.strScheme = stBase.strScheme;
    if (!stRef.bAuthority) {
      stTarget.bAuthority = stBase.bAuthority;
      stTarget.strAuthority = stBase.strAuthority;
      if (stRef.strPath.empty()) {
        stTarget.strPath = stBase.strPath;
        // The base query is inherited only when the reference has neither a path nor a query.
        if (!stRef.bQuery) {
          stTarget.bQuery = stBase.bQuery;
          stTarget.strQuery = stBase.strQuery;
        }
      } else {
        stTarget.strPath = stRef.strPath[0] == '/' ? stRef.strPath : Merge(stBase, stRef.strPath);
      }
    }
  }
  stTarget.strPath = RemoveDotSegments(stTarget.strPath);
  return stTarget;
}

// RFC 3986, 5.3.
std::string Recompose(const UriParts& stParts) {
  std::string strOut = stParts.strScheme + ":";
  if (stParts.bAuthority) strOut += "//" + stParts.strAuthority;
  strOut += stParts.strPath;
  if (stParts.bQuery) strOut += "?" + stParts.strQuery;
  if (stParts.bFragment) strOut += "#" + stParts.strFragment;
  return strOut;
}

}  // namespace

bool HasUrlScheme(const char* pszReference) { return pszReference && SchemeLen(pszReference) != 0; }

// The function-level try turns exceptions from the string work, such as a failed allocation, into
// a null result.
char* ResolveUrlReference(const char* pszBase, const char* pszReference) try {
  if (!pszBase || !pszReference || !HasUrlScheme(pszBase)) return nullptr;
  const std::string strTarget = Recompose(Resolve(Split(pszBase), Split(pszReference)));
  char* pszOut = new (std::nothrow) char[strTarget.size() + 1];
  if (pszOut) memcpy(pszOut, strTarget.c_str(), strTarget.size() + 1);
  return pszOut;
} catch (...) {
  return nullptr;
}
