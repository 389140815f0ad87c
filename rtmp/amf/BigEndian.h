// Big-endian reads and writes of the RTMP chunk headers and AMF fields.
#pragma once

#include <stdint.h>

// Unsigned reads of 2, 3 and 4 bytes; the caller has checked that they exist.
uint32_t ReadBE16(const uint8_t* pIn);
uint32_t ReadBE24(const uint8_t* pIn);
uint32_t ReadBE32(const uint8_t* pIn);

// Write the low 2, 3 or 4 bytes of uValue and return that count; -4 for a
// null pOut or less room.
int32_t WriteBE16(uint8_t* pOut, int32_t iRoom, uint32_t uValue);
int32_t WriteBE24(uint8_t* pOut, int32_t iRoom, uint32_t uValue);
int32_t WriteBE32(uint8_t* pOut, int32_t iRoom, uint32_t uValue);

// An IEEE 754 double in 8 bytes, most significant first (no checks).
double ReadBEDouble(const uint8_t* pIn);
void WriteBEDouble(uint8_t* pOut, double dValue);
