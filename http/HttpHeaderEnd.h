// Where an HTTP header block ends.
#pragma once

#include <stddef.h>

// The offset just after the first "\r\n\r\n" within uLen bytes, else after the
// first "\n\n"; 0 when neither is there.
size_t FindHeaderEnd(const char* pData, size_t uLen);
