// Where the directory of a URL's path ends, for resolving relative references.
#pragma once

#include <stddef.h>

// The length of the URL up to and including the last '/' before its query
// ('?') or fragment ('#'): a signed URL's query may hold '/'. 0 when there
// is no such '/'.
size_t UrlDirectoryLength(const char* pszUrl, size_t nLen);
