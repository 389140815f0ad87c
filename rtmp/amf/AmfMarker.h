// The type markers that open AMF0 and AMF3 values on the wire.
#pragma once

#include <stdint.h>

namespace Amf0Marker {

constexpr uint8_t kNumber = 0;
constexpr uint8_t kBoolean = 1;
constexpr uint8_t kString = 2;
constexpr uint8_t kObject = 3;
constexpr uint8_t kMovieClip = 4;
constexpr uint8_t kNull = 5;
constexpr uint8_t kUndefined = 6;
constexpr uint8_t kReference = 7;
constexpr uint8_t kEcmaArray = 8;
constexpr uint8_t kObjectEnd = 9;
constexpr uint8_t kStrictArray = 10;
constexpr uint8_t kDate = 11;
constexpr uint8_t kLongString = 12;
constexpr uint8_t kUnsupported = 13;
constexpr uint8_t kRecordSet = 14;
constexpr uint8_t kXmlDocument = 15;
constexpr uint8_t kTypedObject = 16;
constexpr uint8_t kAvmPlus = 17;  // an AMF3 value follows

}  // namespace Amf0Marker

namespace Amf3Marker {

constexpr uint8_t kUndefined = 0;
constexpr uint8_t kNull = 1;
constexpr uint8_t kFalse = 2;
constexpr uint8_t kTrue = 3;
constexpr uint8_t kInteger = 4;
constexpr uint8_t kDouble = 5;
constexpr uint8_t kString = 6;
constexpr uint8_t kXmlDocument = 7;
constexpr uint8_t kDate = 8;
constexpr uint8_t kObject = 10;
constexpr uint8_t kXml = 11;

}  // namespace Amf3Marker
