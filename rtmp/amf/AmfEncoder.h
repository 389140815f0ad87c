// Writes AMF0 values: numbers, booleans, strings, objects and null.
#pragma once

#include <stdint.h>

#include "rtmp/amf/AmfValue.h"

class AmfEncoder {
 public:
  // Writes iCount values into pOut and returns the bytes written. -1 for a
  // null pOut or pValues, a negative room or no room for a string or name;
  // -4 for no room or a type it cannot write. A failed encode leaves pOut
  // partly written.
  static int32_t Encode(uint8_t* pOut, int32_t iRoom, const AmfValue* pValues, int32_t iCount);

  // One value at pOut with iRoom bytes left: its size, or -1 or -4 as above.
  static int32_t EncodeValue(uint8_t* pOut, int64_t iRoom, const AmfValue& value);

 private:
  static int32_t EncodeNumber(uint8_t* pOut, int64_t iRoom, double dValue);
  static int32_t EncodeString(uint8_t* pOut, int64_t iRoom, const char* pText, uint32_t uLength);
  static int32_t EncodeObject(uint8_t* pOut, int64_t iRoom, const AmfObject* pObject);
  static int32_t EncodePropertyName(uint8_t* pOut, int64_t iRoom, const char* pName, uint32_t uLength);
};
