// The text of the messages that end an HTTP body.
#pragma once

#include <stdint.h>

extern const char kHttpBodyEndText[];
extern const uint32_t kHttpBodyEndTextLen;
