#include "foundation/log/MaskedUrl.h"

#include "foundation/log/Log.h"

MaskedUrl::MaskedUrl(const char* pszUrl) : m_pszMasked(MaskUrlCredentials(pszUrl)) {}

MaskedUrl::~MaskedUrl() { delete[] m_pszMasked; }
