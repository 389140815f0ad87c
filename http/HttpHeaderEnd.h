// The end of an HTTP header block in received bytes.
#pragma once

#include <stddef.h>

// Searches the n bytes at p (no terminating zero needed; zero bytes are
// searched like any other) for the first "\r\n\r\n" and, when there is none,
// for the first "\n\n". Returns the position just after the blank line that
// was found, or null (also for a null p or n 0).
const char* FindHeaderEnd(const char* p, size_t n);
