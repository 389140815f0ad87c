// Start-up (POSIX needs none) and the system's error number.
#include <errno.h>

#include "zrt.h"

int ZRT_Init(void) { return ZRT_OK; }

uint32_t ZRT_GetOsLastError(void) { return static_cast<uint32_t>(errno); }
