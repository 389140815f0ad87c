// The record handed to the data callback as data type 4: the status and
// framing of an HTTP response header.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct HTTP_HEAD_T {
  uint32_t nStatusCode;
  uint32_t nBodyLen;  // Content-Length, 0xFFFFFFFF when the header has none
  uint32_t nHeadLen;  // header bytes, blank line included
  uint8_t aReserved[4];
  char* pszHead;  // the header text, followed by the body bytes that came with it; valid during the call
};
static_assert(sizeof(HTTP_HEAD_T) == 24, "HTTP_HEAD_T is 24 bytes");
static_assert(offsetof(HTTP_HEAD_T, nHeadLen) == 8, "HTTP_HEAD_T.nHeadLen");
static_assert(offsetof(HTTP_HEAD_T, pszHead) == 16, "HTTP_HEAD_T.pszHead");

const uint32_t kHttpBodyLenUnknown = 0xFFFFFFFFu;
