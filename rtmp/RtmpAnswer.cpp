/*
 * Decodes one server message and answers yes-or-no questions about its values; Decode must succeed
 * before the questions mean anything.
 */
#include "rtmp/RtmpAnswer.h"

#include <string.h>

#include <new>

#include "rtmp/amf/AmfDecoder.h"
#include "vqc.h"

namespace {

bool IsText(const AmfValue& value, const char* pszText) {
  const size_t uLen = strlen(pszText);
  // The lengths are compared first, so "status" matches only a 6-byte string, not a longer one
  // that begins with it. An empty text skips memcmp and never touches the pointer.
  return value.uType == kAmfString && value.uLength == uLen && (uLen == 0 || memcmp(value.pString, pszText, uLen) == 0);
}

}  // namespace

RtmpAnswer::RtmpAnswer() : m_pDecoder(new (std::nothrow) AmfDecoder()) {}

RtmpAnswer::~RtmpAnswer() { delete m_pDecoder; }

int32_t RtmpAnswer::Decode(const uint8_t* pData, int32_t nLen) {
  if (!m_pDecoder || m_pDecoder->Decode(pData, nLen) < 0) return VQC_ERR_PROTOCOL;
  return 0;
}

bool RtmpAnswer::ValueIs(int32_t nIndex, const char* pszText) const {
  AmfValue value{};
  return m_pDecoder && m_pDecoder->GetValue(nIndex, &value) == 0 && IsText(value, pszText);
}

bool RtmpAnswer::PropertyIs(const char* pszName, const char* pszText) const {
  AmfValue value{};
  // Preset so that a value the lookup leaves unwritten does not pass as a string.
  value.uType = kAmfNoValue;
  return m_pDecoder && m_pDecoder->FindProperty(pszName, static_cast<int32_t>(strlen(pszName)), &value) == 0 &&
         IsText(value, pszText);
}

// On false, *pdValue keeps what the caller had put there.
bool RtmpAnswer::GetNumber(const char* pszName, double* pdValue) const {
  AmfValue value{};
  value.uType = kAmfNoValue;
  if (!m_pDecoder || m_pDecoder->FindProperty(pszName, static_cast<int32_t>(strlen(pszName)), &value) != 0 ||
      value.uType != kAmfNumber) {
    return false;
  }
  *pdValue = value.dNumber;
  return true;
}

