// Socket options the platform sets in its own form, for the shared option calls.
#pragma once

#include <stdint.h>

#include "zrt.h"

// Sets an int option; ZRT_OK or the runtime's code for the failure.
int ZrtSetIntOption(ZRT_SOCKET s, int iLevel, int iName, int iValue);
// Sets SO_SNDTIMEO or SO_RCVTIMEO to uMs (0: no limit).
int ZrtSetTimeOption(ZRT_SOCKET s, int iName, uint32_t uMs);
