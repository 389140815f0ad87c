// One decoded command or data message from the server, and the tests the
// session asks of it. A text matches only an AMF string of exactly its bytes.
#pragma once

#include <stdint.h>

class AmfDecoder;

class RtmpAnswer {
 public:
  RtmpAnswer();
  ~RtmpAnswer();
  RtmpAnswer(const RtmpAnswer&) = delete;
  RtmpAnswer& operator=(const RtmpAnswer&) = delete;

  // 0, or VQC_ERR_PROTOCOL when the bytes do not decode (or no decoder exists).
  // The bytes must stay while the answer is asked.
  int32_t Decode(const uint8_t* pData, int32_t nLen);
  // The decoded value at nIndex is a string of exactly this text.
  bool ValueIs(int32_t nIndex, const char* pszText) const;
  // A property of a top-level object is a string of exactly this text.
  bool PropertyIs(const char* pszName, const char* pszText) const;
  // A property that is a number.
  bool GetNumber(const char* pszName, double* pdValue) const;

 private:
  AmfDecoder* m_pDecoder;
};
