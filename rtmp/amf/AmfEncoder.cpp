#include "rtmp/amf/AmfEncoder.h"

#include <string.h>

#include "rtmp/amf/AmfMarker.h"
#include "rtmp/amf/BigEndian.h"

namespace {

const uint8_t kObjectEnd[3] = {0x00, 0x00, Amf0Marker::kObjectEnd};
// A text of 65535 bytes already takes the long form, although its length would still fit 16 bits;
// 65534 is the longest with the 3-byte header.
const uint32_t kLongStringFrom = 65535;

}  // namespace

int32_t AmfEncoder::Encode(uint8_t* pOut, int32_t iRoom, const AmfValue* pValues, int32_t iCount) {
  if (pOut == nullptr || pValues == nullptr || iRoom < 0) return -1;
  int64_t iWritten = 0;
  for (int32_t i = 0; i < iCount; ++i) {
    int32_t iSize = EncodeValue(pOut + iWritten, iRoom - iWritten, pValues[i]);
    // Only the last value's failure keeps its own code.
    if (iSize < 0) return i == iCount - 1 ? iSize : -4;
    iWritten += iSize;
  }
  // The total cannot pass iRoom, itself an int32_t, so the cast loses nothing. A zero or negative
  // iCount writes nothing and returns 0.
  return static_cast<int32_t>(iWritten);
}

int32_t AmfEncoder::EncodeValue(uint8_t* pOut, int64_t iRoom, const AmfValue& value) {
  switch (value.uType) {
    case kAmfNumber:
      return EncodeNumber(pOut, iRoom, value.dNumber);
    case kAmfBoolean:
      if (iRoom < 2) return -4;
      pOut[0] = Amf0Marker::kBoolean;
      pOut[1] = value.bBoolean ? 1 : 0;
      return 2;
    case kAmfString:
    case kAmfLongString:
      return EncodeString(pOut, iRoom, value.pString, value.uLength);
    case kAmfObject:
      return EncodeObject(pOut, iRoom, value.pObject);
    case kAmfNull:
      if (iRoom < 1) return -4;
      pOut[0] = Amf0Marker::kNull;
      return 1;
    default:
      return -4;
  }
}

int32_t AmfEncoder::EncodeNumber(uint8_t* pOut, int64_t iRoom, double dValue) {
  if (iRoom < 9) return -4;
  pOut[0] = Amf0Marker::kNumber;
  WriteBEDouble(pOut + 1, dValue);
  return 9;
}

int32_t AmfEncoder::EncodeString(uint8_t* pOut, int64_t iRoom, const char* pText, uint32_t uLength) {
  if (pText == nullptr && uLength > 0) return -1;
  bool bLong = uLength >= kLongStringFrom;
  int64_t iHeader = bLong ? 5 : 3;
  if (iRoom < iHeader + uLength) return -1;
  if (bLong) {
    pOut[0] = Amf0Marker::kLongString;
    WriteBE32(pOut + 1, 4, uLength);
  } else {
    pOut[0] = Amf0Marker::kString;
    WriteBE16(pOut + 1, 2, uLength);
  }
  if (uLength > 0) memcpy(pOut + iHeader, pText, uLength);
  return static_cast<int32_t>(iHeader + uLength);
}

// An object without properties is written as an empty object, so that it
// keeps its place in a command or among the properties of its parent.
int32_t AmfEncoder::EncodeObject(uint8_t* pOut, int64_t iRoom, const AmfObject* pObject) {
  int32_t iCount = pObject ? pObject->iCount : 0;
  if (iCount > 0 && pObject->pProperties == nullptr) return -1;
  if (iRoom < 1) return -4;
  pOut[0] = Amf0Marker::kObject;
  int64_t iWritten = 1;
  for (int32_t i = 0; i < iCount; ++i) {
    const AmfProperty& property = pObject->pProperties[i];
    int32_t iSize = EncodePropertyName(pOut + iWritten, iRoom - iWritten, property.pName, property.uNameLength);
    if (iSize < 0) return iSize;
    iWritten += iSize;
    iSize = EncodeValue(pOut + iWritten, iRoom - iWritten, property.value);
    if (iSize < 0) return iSize;
    iWritten += iSize;
  }
  if (iRoom - iWritten < 3) return -4;
  memcpy(pOut + iWritten, kObjectEnd, sizeof(kObjectEnd));
  return static_cast<int32_t>(iWritten + 3);
}

int32_t AmfEncoder::EncodePropertyName(uint8_t* pOut, int64_t iRoom, const char* pName, uint32_t uLength) {
  // Names have no long form, which makes 65535 bytes the limit. They carry no type marker either,
  // just two length bytes and the text.
  if ((pName == nullptr && uLength > 0) || uLength > 0xFFFF) return -1;
  if (iRoom < 2 + static_cast<int64_t>(uLength)) return -1;
  WriteBE16(pOut, 2, uLength);
  if (uLength > 0) memcpy(pOut + 2, pName, uLength);
  return static_cast<int32_t>(2 + uLength);
}
