// Start-up: POSIX needs none.
#include "zrt.h"

int ZRT_Init(void) { return ZRT_OK; }
