// Helpers shared by the runtime's own files; not part of its interface.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

// Records the runtime's reason and the system's errno for ZRT_GetLastError and
// ZRT_GetSystemLastError (thread-local). Returns zrtErr for convenient returns.
int ZrtSetError(int zrtErr, int sysErr);

// Maps the public family numbers (2, 23) to AF_INET/AF_INET6 and back; -1 when unknown.
int ZrtToSystemFamily(int iFamily);
int ZrtFromSystemFamily(int iSysFamily);
// The system family and type of a new socket of the public numbering;
// ZRT_ERR_PARAM (recorded) for an unknown family or type.
int ZrtSocketKind(int iFamily, int iType, int* piSysFamily, int* piSysType);

// Fills the buffer from the system's random source; 0 or the system's error.
int ZrtFillRandom(uint8_t* pBuf, size_t nLen);

// The absolute CLOCK_MONOTONIC time uMs milliseconds from now.
timespec ZrtMonotonicDeadline(uint32_t uMs);
