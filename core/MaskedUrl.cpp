/*
 * Holds the text made by MaskUrlCredentials and frees it with delete[].
 */
#include "core/MaskedUrl.h"

#include "core/Log.h"

MaskedUrl::MaskedUrl(const char* pszUrl) : m_pszMasked(MaskUrlCredentials(pszUrl)) {}

MaskedUrl::~MaskedUrl() { delete[] m_pszMasked; }
