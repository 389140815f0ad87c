// A command or data message body as the RTMP session decodes it: the decode,
// the lookups of its answer checks, then, when every value can be written,
// encoding the values and decoding them again gives the same values.
#include <string.h>

#include <vector>

#include "fuzz/FuzzInput.h"
#include "rtmp/amf/AmfDecoder.h"
#include "rtmp/amf/AmfEncoder.h"

namespace {

// Bounds of the bytes being decoded, set before each Decode; Walk checks string and name pointers
// against them.
const uint8_t* g_pBegin = nullptr;
const uint8_t* g_pEnd = nullptr;

// Compares uLength with the bytes left instead of forming p + uLength, which could run past the
// buffer. An empty string may point at the end itself.
bool InInput(const char* p, uint32_t uLength) {
  const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(p);
  return pBytes >= g_pBegin && pBytes <= g_pEnd && uLength <= static_cast<size_t>(g_pEnd - pBytes);
}

// Two property names may come from literals instead of the input. The length is tested first, so
// memcmp reads no further than the name reaches.
bool Constant(const char* p, uint32_t uLength) {
  return (uLength == 11 && memcmp(p, "Strict Temp", 11) == 0) || (uLength == 17 && memcmp(p, "DEFAULT_ATTRIBUTE", 17) == 0);
}

// Checks where strings and names point; the size the encoder needs, or -1
// when a value cannot be written.
int64_t Walk(const AmfValue& value, int32_t iDepth) {
  FUZZ_CHECK(iDepth <= AmfDecoder::kMaxDepth);
  switch (value.uType) {
    case kAmfNumber:
      return 9;
    case kAmfBoolean:
      FUZZ_CHECK(value.bBoolean == 0 || value.bBoolean == 1);
      return 2;
    case kAmfString:
      FUZZ_CHECK(InInput(value.pString, value.uLength));
      // A marker and a 2-byte length, or a 4-byte length from 65535 bytes on: "abc" needs 6 bytes.
      return (value.uLength < 65535 ? 3 : 5) + static_cast<int64_t>(value.uLength);
    case kAmfObject: {
      const AmfObject* pObject = value.pObject;
      FUZZ_CHECK(pObject->iCount >= 1 && pObject->iCount <= AmfDecoder::kMaxStrictArray);
      // One byte for the marker and three for the end of the object. With a single number property
      // named "a" the size is 4 + 2 + 1 + 9 = 16.
      int64_t iSize = 4;
      for (int32_t i = 0; i < pObject->iCount; ++i) {
        const AmfProperty& property = pObject->pProperties[i];
        FUZZ_CHECK(InInput(property.pName, property.uNameLength) || Constant(property.pName, property.uNameLength));
        int64_t iValue = Walk(property.value, iDepth + 1);
        if (iValue < 0 || iSize < 0) {
          // -1 sticks for the object, but the loop goes on so that the remaining names and values
          // are still checked.
          iSize = -1;
        } else {
          iSize += 2 + property.uNameLength + iValue;
        }
      }
      return iSize;
    }
    case kAmfNull:
      return 1;
    case kAmfUndefined:
    case kAmfUnsupported:
      return -1;
    case kAmfDate:
      FUZZ_CHECK(value.uLength <= 0xFFFF);
      return -1;
    default:
      // The negated literal is false, so reaching this line aborts and prints the text.
      FUZZ_CHECK(!"type out of range");
      return -1;
  }
}

bool Same(const AmfValue& a, const AmfValue& b) {
  if (a.uType != b.uType) return false;
  switch (a.uType) {
    case kAmfNumber:
      // Bytes are compared because NaN differs from itself under ==, and because 0 and -0 should
      // count as different.
      return memcmp(&a.dNumber, &b.dNumber, sizeof(double)) == 0;
    case kAmfBoolean:
      return a.bBoolean == b.bBoolean;
    case kAmfString:
      return a.uLength == b.uLength && memcmp(a.pString, b.pString, a.uLength) == 0;
    case kAmfObject:
      // Properties must agree in order as well as in content.
      if (a.pObject->iCount != b.pObject->iCount) return false;
      for (int32_t i = 0; i < a.pObject->iCount; ++i) {
        const AmfProperty& pa = a.pObject->pProperties[i];
        const AmfProperty& pb = b.pObject->pProperties[i];
        if (pa.uNameLength != pb.uNameLength || memcmp(pa.pName, pb.pName, pa.uNameLength) != 0) return false;
        if (!Same(pa.value, pb.value)) return false;
      }
      return true;
    default:
      // No content to compare for null. Types that cannot be written do not get here, as the
      // caller returns before encoding them.
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  // Keeps runs short, and the size fits the int32_t that Decode takes.
  if (nSize > 1 << 20) return 0;
  g_pBegin = pData;
  g_pEnd = pData + nSize;
  AmfDecoder decoder;
  int32_t iUsed = decoder.Decode(pData, static_cast<int32_t>(nSize));
  AmfValue found;
  for (const char* pszName : {"code", "description", "videocodecid", "audiocodecid", "width"}) {
    // Preset so that a lookup which reports success without filling in the value is noticed.
    found.uType = kAmfNoValue;
    // Also run after a failed decode, where it must still answer 0 or -3.
    int32_t iFound = decoder.FindProperty(pszName, static_cast<int32_t>(strlen(pszName)), &found);
    FUZZ_CHECK(iFound == 0 || iFound == -3);
    if (iFound == 0) FUZZ_CHECK(found.uType != kAmfNoValue);
  }
  if (iUsed < 0) {
    // A failed decode must leave no values behind.
    FUZZ_CHECK(iUsed == -3 && decoder.Count() == 0);
    return 0;
  }
  // Success means that the whole input was used and gave at least one value, so empty input has to
  // fail.
  FUZZ_CHECK(static_cast<size_t>(iUsed) == nSize);
  FUZZ_CHECK(decoder.Count() >= 1 && decoder.Count() <= AmfDecoder::kMaxValues);
  std::vector<AmfValue> values(static_cast<size_t>(decoder.Count()));
  int64_t iNeeded = 0;
  for (int32_t i = 0; i < decoder.Count(); ++i) {
    FUZZ_CHECK(decoder.GetValue(i, &values[i]) == 0);
    int64_t iSize = Walk(values[i], 0);
    // One value that cannot be written makes the total -1 for good, while the later values are
    // still walked.
    iNeeded = iSize < 0 || iNeeded < 0 ? -1 : iNeeded + iSize;
  }
  // Encode takes its buffer size as int32_t.
  if (iNeeded < 0 || iNeeded > INT32_MAX) return 0;
  // The encoded copy, in a buffer of exactly its size.
  std::vector<uint8_t> encoded(static_cast<size_t>(iNeeded));
  int32_t iWritten =
      AmfEncoder::Encode(encoded.data(), static_cast<int32_t>(iNeeded), values.data(), decoder.Count());
  // The size worked out by Walk and the encoder must agree to the byte.
  FUZZ_CHECK(iWritten == iNeeded);
  AmfDecoder again;
  g_pBegin = encoded.data();
  g_pEnd = encoded.data() + encoded.size();
  // The strings in values still point into pData, so both buffers are needed until the comparison
  // is done.
  FUZZ_CHECK(again.Decode(encoded.data(), iWritten) == iWritten);
  FUZZ_CHECK(again.Count() == decoder.Count());
  for (int32_t i = 0; i < again.Count(); ++i) {
    AmfValue value;
    FUZZ_CHECK(again.GetValue(i, &value) == 0);
    FUZZ_CHECK(Same(values[i], value));
  }
  return 0;
}
