// The handshake blocks a session sends: C0C1 (complex or simple) and C2.
#pragma once

#include <stdint.h>

class ErrorCodeReporter;

namespace RtmpHandshake {

constexpr int32_t kC0C1Len = 1537;
constexpr int32_t kC2Len = 1536;

// 0 or 0x80000008.
int32_t BuildComplexC0C1(uint8_t* pOut, ErrorCodeReporter* pReporter, int32_t iId);
int32_t BuildSimpleC0C1(uint8_t* pOut);
// C2 from S1 (1536 bytes): 0 or 0x80000008.
int32_t BuildC2(const uint8_t* pS1, uint8_t* pOut);

}  // namespace RtmpHandshake
