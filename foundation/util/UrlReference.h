// Resolution of a URI reference (a redirect's Location, a playlist entry)
// against the absolute URI it came from, as RFC 3986 section 5.2 describes.
#pragma once

// The target URI as a new string (delete[]); null when the base has no scheme
// or memory runs out. A reference that has a scheme is taken as it stands.
char* ResolveUrlReference(const char* pszBase, const char* pszReference);

// True when the reference begins with a scheme ("http:", "rtsp:").
bool HasUrlScheme(const char* pszReference);
