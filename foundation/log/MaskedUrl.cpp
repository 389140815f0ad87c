/*
 * Masks a private copy of the URL in place; the object owns that copy.
 */
#include "foundation/log/MaskedUrl.h"

#include "foundation/log/Log.h"

#include <string.h>

namespace {

const char kRtmpScheme[] = "rtmp://";

void MaskRtmpStreamName(char* pszUrl) {
  char* pszScheme = strstr(pszUrl, kRtmpScheme);
  if (!pszScheme || !strchr(pszScheme + strlen(kRtmpScheme), '/')) return;
  char* pszName = strrchr(pszUrl, '/') + 1;
  if (*pszName == '\0') return;
  pszName[0] = '*';
  pszName[1] = '\0';
}

}  // namespace

MaskedUrl::MaskedUrl(const char* pszUrl) : m_pszMasked(MaskUrlCredentials(pszUrl)) {
  if (m_pszMasked) MaskRtmpStreamName(m_pszMasked);
}

MaskedUrl::~MaskedUrl() { delete[] m_pszMasked; }
