/*
 * Masks a URL's credentials, then replaces control bytes so that the text stays on one log line.
 */
#include "http/HttpLogUrl.h"

#include "foundation/log/Log.h"

HttpLogUrl::HttpLogUrl(const char* pszUrl) : m_pszText(MaskUrlCredentials(pszUrl)) {
  if (!m_pszText) return;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(m_pszText); *p != '\0'; ++p) {
    if (*p < 0x20 || *p == 0x7F) *p = '?';
  }
}

HttpLogUrl::~HttpLogUrl() { delete[] m_pszText; }
