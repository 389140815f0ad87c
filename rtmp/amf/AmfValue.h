// AMF values as the decoder gives them and the encoder takes them. Strings
// and names are not terminated: they point into the decoded message, or into
// the caller's text when encoding.
#pragma once

#include <stdint.h>

enum AmfType : uint32_t {
  kAmfNumber = 0,
  kAmfBoolean = 1,
  kAmfString = 2,
  kAmfObject = 3,
  kAmfNull = 5,
  kAmfUndefined = 6,
  kAmfDate = 11,
  kAmfLongString = 12,  // taken by the encoder as a string; decoded as kAmfString
  kAmfUnsupported = 13,
  kAmfNoValue = 255,  // set by callers before a lookup
};

struct AmfObject;

struct AmfValue {
  uint32_t uType;
  union {
    double dNumber;  // a number, or a date in milliseconds
    int32_t bBoolean;  // 0 or 1
    const char* pString;
    AmfObject* pObject;
  };
  uint32_t uLength;  // a string's length; a date's time-zone field
};

struct AmfProperty {
  const char* pName;
  uint32_t uNameLength;
  AmfValue value;
};

// Owns its property array and, through values of kAmfObject, nested objects.
struct AmfObject {
  int32_t iCount;
  AmfProperty* pProperties;
};
