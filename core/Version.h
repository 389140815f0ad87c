// The library's version text: "V2.6.1 build<yyyymmdd>" of the build date.
#pragma once

#include <stdint.h>

// Fills the buffer (zero-filled over iLen, always terminated): 0, or
// VQC_ERR_PARAM for a null buffer or a length below 8.
int32_t FormatVersion(char* pszBuf, int32_t iLen);
