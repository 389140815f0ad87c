/*
 * Decodes AMF0 data, and AMF3 objects embedded in it, into AmfValue trees. Decode fills m_values
 * with one top-level value after another; DecodeValue chooses by marker and recurses through the
 * object and array routines. The decoding routines return the number of bytes used or a negative
 * result, and their callers advance by that number. Strings and property names taken from the data
 * point into it, so the input must outlive the values. Objects are heap nodes: a PropertyList owns
 * their parts during decoding, then the value does, until Clear frees them.
 */
#include "rtmp/amf/AmfDecoder.h"

#include <string.h>

#include <new>

#include "rtmp/amf/AmfMarker.h"
#include "rtmp/amf/BigEndian.h"

namespace {

// Both names are static text, so properties that carry them do not point into the input.
const char kStrictArrayName[] = "Strict Temp";
const char kExternalizableName[] = "DEFAULT_ATTRIBUTE";

const char* Text(const uint8_t* pBytes) { return reinterpret_cast<const char*>(pBytes); }

// A string with a 2- or 4-byte length field at pData.
int32_t DecodeString(const uint8_t* pData, size_t iAvailable, size_t iFieldSize, AmfValue* pOut) {
  if (iAvailable < iFieldSize) return -1;
  uint32_t uLength = iFieldSize == 2 ? ReadBE16(pData) : ReadBE32(pData);
  // Comparing with the bytes left, instead of adding, keeps a length such as 0xFFFFFFFF from
  // overflowing.
  if (uLength > iAvailable - iFieldSize) return -3;
  pOut->uType = kAmfString;
  // Not copied and not null-terminated; uLength marks the end.
  pOut->pString = Text(pData + iFieldSize);
  pOut->uLength = uLength;
  return static_cast<int32_t>(iFieldSize + uLength);
}

}  // namespace

// The properties of an object being decoded. Until they are handed to the
// object, the list owns them and the objects their values hold.
class AmfDecoder::PropertyList {
 public:
  PropertyList() = default;
  PropertyList(const PropertyList&) = delete;
  PropertyList& operator=(const PropertyList&) = delete;

  // Does the cleanup for each early return in the decoding routines, nested objects included.
  ~PropertyList() {
    for (int32_t i = 0; i < m_iCount; ++i) {
      if (m_pProperties[i].value.uType == kAmfObject) FreeObject(m_pProperties[i].value.pObject);
    }
    delete[] m_pProperties;
  }

  int32_t Count() const { return m_iCount; }
  AmfProperty& At(int32_t i) { return m_pProperties[i]; }

  // A new property with a zeroed value; null when no memory is left.
  AmfProperty* Append(const char* pName, uint32_t uNameLength) {
    // Growing moves the array, so a pointer from an earlier Append or At is invalid after this
    // call.
    if (m_iCount == m_iCapacity && !Grow()) return nullptr;
    AmfProperty& property = m_pProperties[m_iCount++];
    // A zeroed value holds no object, so the destructor has nothing to free if decoding this value
    // fails.
    property = AmfProperty{};
    property.pName = pName;
    property.uNameLength = uNameLength;
    return &property;
  }

  // Hands the array over; the list is then empty.
  AmfProperty* Release(int32_t* piCount) {
    // From here on the caller owns the array and the nested objects, and the destructor finds
    // nothing.
    AmfProperty* pProperties = m_pProperties;
    *piCount = m_iCount;
    m_pProperties = nullptr;
    m_iCount = m_iCapacity = 0;
    return pProperties;
  }

 private:
  bool Grow() {
    // The capacity goes 8, 16, 32 and so on.
    int32_t iCapacity = m_iCapacity == 0 ? 8 : m_iCapacity * 2;
    AmfProperty* pProperties = new (std::nothrow) AmfProperty[iCapacity];
    if (pProperties == nullptr) return false;
    // The byte copy takes the object pointers along, so the old array is deleted without freeing
    // those objects.
    if (m_iCount > 0) memcpy(pProperties, m_pProperties, sizeof(AmfProperty) * m_iCount);
    delete[] m_pProperties;
    m_pProperties = pProperties;
    m_iCapacity = iCapacity;
    return true;
  }

  AmfProperty* m_pProperties = nullptr;
  int32_t m_iCount = 0;
  int32_t m_iCapacity = 0;
};

AmfDecoder::AmfDecoder() : m_values(), m_iCount(0) {}

AmfDecoder::~AmfDecoder() { Clear(); }

// All or nothing: if one value fails, the earlier ones are cleared too and the result is -3,
// whatever code the failure had. The bytes 02 00 01 61 05 give the string "a" (4 bytes used) and
// null (1 byte), result 5.
int32_t AmfDecoder::Decode(const uint8_t* pData, int32_t iLength) {
  if (pData == nullptr || iLength < 1) return -3;
  // Runs after the argument check, so a call with bad arguments keeps the earlier values.
  Clear();
  size_t iTotal = static_cast<size_t>(iLength);
  size_t iUsed = 0;
  while (iUsed < iTotal) {
    // Input with more than kMaxValues values fails as a whole; it is not cut short.
    int32_t iSize = m_iCount < kMaxValues ? DecodeValue(pData + iUsed, iTotal - iUsed, &m_values[m_iCount], 0) : -3;
    if (iSize < 0) {
      Clear();
      return -3;
    }
    ++m_iCount;
    iUsed += static_cast<size_t>(iSize);
  }
  return static_cast<int32_t>(iUsed);
}

int32_t AmfDecoder::GetValue(int32_t iIndex, AmfValue* pOut) const {
  // The copy handed out still points to objects this decoder owns, so it is valid only until the
  // next Decode or Clear.
  if (pOut == nullptr || iIndex < 0 || iIndex >= m_iCount) return -3;
  *pOut = m_values[iIndex];
  return 0;
}

// Looks at the direct properties of top-level objects, not at nested ones. Gives -1 for bad
// arguments and -3 when nothing matches.
int32_t AmfDecoder::FindProperty(const char* pName, int32_t iNameLength, AmfValue* pOut) const {
  if (pName == nullptr || iNameLength < 0 || pOut == nullptr) return -1;
  int32_t iResult = -3;
  for (int32_t i = 0; i < m_iCount; ++i) {
    if (m_values[i].uType != kAmfObject) continue;
    const AmfObject* pObject = m_values[i].pObject;
    for (int32_t k = 0; k < pObject->iCount; ++k) {
      const AmfProperty& property = pObject->pProperties[k];
      // Names have no terminator; the length test keeps memcmp inside both of them.
      if (property.uNameLength == static_cast<uint32_t>(iNameLength) &&
          memcmp(property.pName, pName, property.uNameLength) == 0) {
        *pOut = property.value;
        iResult = 0;
        // Leaves only the inner loop: the first match within an object counts, but a later object
        // with the same name replaces the result.
        break;
      }
    }
  }
  return iResult;
}

void AmfDecoder::Clear() {
  for (AmfValue& value : m_values) {
    if (value.uType == kAmfObject) FreeObject(value.pObject);
    // Resetting the value keeps the next Clear from freeing the same object again.
    value = AmfValue{};
  }
  m_iCount = 0;
}

// Frees nested objects first. The recursion goes no deeper than kMaxDepth let the decoding go.
void AmfDecoder::FreeObject(AmfObject* pObject) {
  if (pObject == nullptr) return;
  for (int32_t i = 0; i < pObject->iCount; ++i) {
    if (pObject->pProperties[i].value.uType == kAmfObject) FreeObject(pObject->pProperties[i].value.pObject);
  }
  delete[] pObject->pProperties;
  delete pObject;
}

// Decodes a single value without storing it in m_values, so Clear does not reach an object it
// holds; that object belongs to the caller.
int32_t AmfDecoder::DecodeValue(const uint8_t* pData, int32_t iAvailable, AmfValue* pOut) {
  if (pOut == nullptr) return -1;
  *pOut = AmfValue{};
  if (pData == nullptr || iAvailable < 1) return -1;
  return DecodeValue(pData, static_cast<size_t>(iAvailable), pOut, 0);
}

// iDepth counts the objects and arrays around the value.
int32_t AmfDecoder::DecodeValue(const uint8_t* pData, size_t iAvailable, AmfValue* pOut, int32_t iDepth) {
  *pOut = AmfValue{};
  if (iAvailable < 1) return -1;
  const uint8_t* pBody = pData + 1;
  size_t iLeft = iAvailable - 1;
  int32_t iSize;
  // Cases that return give the full size with the marker byte. Those that break leave the size
  // without it, and the last line adds 1.
  switch (pData[0]) {
    case Amf0Marker::kNumber:
      if (iLeft < 8) return -1;
      pOut->uType = kAmfNumber;
      pOut->dNumber = ReadBEDouble(pBody);
      return 9;
    case Amf0Marker::kBoolean:
      if (iLeft < 1) return -1;
      // A boolean byte other than 0 or 1 is refused.
      if (pBody[0] > 1) return -3;
      pOut->uType = kAmfBoolean;
      pOut->bBoolean = pBody[0];
      return 2;
    case Amf0Marker::kString:
      iSize = DecodeString(pBody, iLeft, 2, pOut);
      break;
    case Amf0Marker::kObject:
      iSize = DecodeObject(pBody, iLeft, pOut, iDepth);
      break;
    case Amf0Marker::kMovieClip:
    case Amf0Marker::kReference:
    case Amf0Marker::kRecordSet:
    case Amf0Marker::kXmlDocument:
    case Amf0Marker::kTypedObject:
      // Known markers that are not decoded give -2, which sets them apart from malformed data.
      return -2;
    case Amf0Marker::kNull:
      pOut->uType = kAmfNull;
      return 1;
    case Amf0Marker::kUndefined:
      pOut->uType = kAmfUndefined;
      return 1;
    case Amf0Marker::kUnsupported:
      pOut->uType = kAmfUnsupported;
      return 1;
    case Amf0Marker::kEcmaArray:
      // The count of an ECMA array is only a hint: the properties end with the end marker.
      if (iLeft < 4) return -3;
      iSize = DecodeObject(pBody + 4, iLeft - 4, pOut, iDepth);
      // The 5 bytes are the marker and the 4-byte count.
      return iSize < 0 ? iSize : 5 + iSize;
    case Amf0Marker::kStrictArray:
      if (iLeft < 4) return -3;
      iSize = DecodeStrictArray(pBody + 4, iLeft - 4, ReadBE32(pBody), pOut, iDepth);
      return iSize < 0 ? iSize : 5 + iSize;
    case Amf0Marker::kDate:
      if (iLeft < 10) return -1;
      pOut->uType = kAmfDate;
      pOut->dNumber = ReadBEDouble(pBody);
      // The two bytes after the time value, the time zone, are kept in uLength.
      pOut->uLength = ReadBE16(pBody + 8);
      return 11;
    case Amf0Marker::kLongString:
      iSize = DecodeString(pBody, iLeft, 4, pOut);
      break;
    case Amf0Marker::kAvmPlus:
      // Of the AMF3 values, only an object may follow this marker here. pBody stays on the object
      // marker, where DecodeAmf3Object expects it.
      if (iLeft < 1 || pBody[0] != Amf3Marker::kObject) return -3;
      iSize = DecodeAmf3Object(pBody, iLeft, pOut, iDepth);
      break;
    default:
      return -3;
  }
  return iSize < 0 ? iSize : 1 + iSize;
}

// Properties up to the end marker, or up to the end of the data after a value.
int32_t AmfDecoder::DecodeObject(const uint8_t* pData, size_t iAvailable, AmfValue* pOut, int32_t iDepth) {
  // Bounds the recursion, so deeply nested input cannot exhaust the stack.
  if (iDepth >= kMaxDepth) return -3;
  PropertyList list;
  size_t iUsed = 0;
  for (;;) {
    const uint8_t* pAt = pData + iUsed;
    size_t iLeft = iAvailable - iUsed;
    // Tested before a name is read, because the end marker begins like an empty name. An empty
    // name followed by another marker is still a property.
    if (iLeft >= 3 && pAt[0] == 0 && pAt[1] == 0 && pAt[2] == Amf0Marker::kObjectEnd) {
      iUsed += 3;
      break;
    }
    if (iLeft < 2 || list.Count() >= kMaxProperties) return -3;
    uint32_t uNameLength = ReadBE16(pAt);
    if (uNameLength > iLeft - 2) return -3;
    // Appended before its value is decoded, so the list already owns a nested object if a later
    // property fails. The nested call builds its own list, so pProperty stays valid.
    AmfProperty* pProperty = list.Append(Text(pAt + 2), uNameLength);
    if (pProperty == nullptr) return -3;
    iUsed += 2 + uNameLength;
    int32_t iSize = DecodeValue(pData + iUsed, iAvailable - iUsed, &pProperty->value, iDepth + 1);
    if (iSize < 0) return iSize;
    iUsed += static_cast<size_t>(iSize);
    // Input that ends right after a value is accepted without the end marker. The bytes 00 01 61
    // 05 give the property "a" with null, result 4; with 00 00 09 behind them the result is 7.
    if (iUsed == iAvailable) break;
  }
  int32_t iResult = SetObject(pOut, list);
  return iResult < 0 ? iResult : static_cast<int32_t>(iUsed);
}

// uCount elements, each a property named "Strict Temp".
int32_t AmfDecoder::DecodeStrictArray(const uint8_t* pData, size_t iAvailable, uint32_t uCount, AmfValue* pOut,
                                      int32_t iDepth) {
  if (iDepth >= kMaxDepth) return -3;
  PropertyList list;
  size_t iUsed = 0;
  for (uint32_t i = 0; i < uCount; ++i) {
    // The count comes from the input and reserves no memory. One larger than the data fails when
    // the bytes run out, one above kMaxStrictArray when the loop gets there.
    if (iUsed == iAvailable || i == static_cast<uint32_t>(kMaxStrictArray)) return -3;
    AmfProperty* pProperty = list.Append(kStrictArrayName, sizeof(kStrictArrayName) - 1);
    if (pProperty == nullptr) return -3;
    int32_t iSize = DecodeValue(pData + iUsed, iAvailable - iUsed, &pProperty->value, iDepth + 1);
    if (iSize < 0) return iSize;
    iUsed += static_cast<size_t>(iSize);
  }
  int32_t iResult = SetObject(pOut, list);
  return iResult < 0 ? iResult : static_cast<int32_t>(iUsed);
}

// Without properties the value stays as it was (a zeroed value is the number 0).
int32_t AmfDecoder::SetObject(AmfValue* pOut, PropertyList& list) {
  if (list.Count() == 0) return 0;
  // Allocated before Release, so on failure the list still owns the properties and frees them.
  AmfObject* pObject = new (std::nothrow) AmfObject;
  if (pObject == nullptr) return -3;
  pObject->pProperties = list.Release(&pObject->iCount);
  pOut->uType = kAmfObject;
  pOut->pObject = pObject;
  pOut->uLength = 0;
  return 0;
}

// A 29-bit integer of one to four bytes, signed when it takes four.
int32_t AmfDecoder::DecodeU29(const uint8_t* pData, size_t iAvailable, int32_t* piValue) {
  uint32_t uValue = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (i == iAvailable) return -3;
    // Seven bits per byte, highest first, while the top bit announces another byte: 81 00 is 1 *
    // 128 + 0 = 128, size 2.
    uValue = uValue << 7 | (pData[i] & 0x7Fu);
    if ((pData[i] & 0x80) == 0) {
      *piValue = static_cast<int32_t>(uValue);
      return static_cast<int32_t>(i + 1);
    }
  }
  if (iAvailable < 4) return -3;
  // The fourth byte gives all its eight bits, 29 in total. Values above 0x0FFFFFFF have the sign
  // bit set: FF FF FF FF is 0x1FFFFFFF, and minus 0x20000000 that is -1.
  uValue = uValue << 8 | pData[3];
  *piValue = uValue > 0x0FFFFFFF ? static_cast<int32_t>(uValue) - 0x20000000 : static_cast<int32_t>(uValue);
  return 4;
}

// An inline string, or a reference, which gives an empty string.
int32_t AmfDecoder::DecodeAmf3String(const uint8_t* pData, size_t iAvailable, const char** ppText,
                                     uint32_t* puLength, bool* pbReference) {
  int32_t iHeader = 0;
  int32_t iSize = DecodeU29(pData, iAvailable, &iHeader);
  // A negative header cannot be a length and is refused, and each failure of the integer becomes
  // -3.
  if (iSize < 0 || iHeader < 0) return -3;
  *ppText = Text(pData + iSize);
  *puLength = 0;
  *pbReference = (iHeader & 1) == 0;
  // Only the header is used up, as a reference has no bytes of its own.
  if (*pbReference) return iSize;
  // The low bit marks an inline string and the rest is its length: header 07 means 3 bytes, result
  // 4.
  uint32_t uLength = static_cast<uint32_t>(iHeader) >> 1;
  if (uLength > iAvailable - static_cast<size_t>(iSize)) return -3;
  *puLength = uLength;
  return iSize + static_cast<int32_t>(uLength);
}

int32_t AmfDecoder::DecodeAmf3Value(const uint8_t* pData, size_t iAvailable, AmfValue* pOut, int32_t iDepth) {
  *pOut = AmfValue{};
  if (iAvailable < 1) return -3;
  const uint8_t* pBody = pData + 1;
  size_t iLeft = iAvailable - 1;
  int32_t iSize = 0;
  int32_t iHeader = 0;
  bool bReference = false;
  switch (pData[0]) {
    case Amf3Marker::kUndefined:
    case Amf3Marker::kNull:
      // AMF3 undefined is reported as null too, while AMF0 undefined keeps a type of its own.
      pOut->uType = kAmfNull;
      return 1;
    case Amf3Marker::kFalse:
    case Amf3Marker::kTrue:
      pOut->uType = kAmfBoolean;
      pOut->bBoolean = pData[0] == Amf3Marker::kTrue;
      return 1;
    case Amf3Marker::kInteger:
      iSize = DecodeU29(pBody, iLeft, &iHeader);
      if (iSize < 0) return iSize;
      pOut->uType = kAmfNumber;
      pOut->dNumber = iHeader;
      return 1 + iSize;
    case Amf3Marker::kDouble:
      if (iLeft < 8) return -3;
      pOut->uType = kAmfNumber;
      pOut->dNumber = ReadBEDouble(pBody);
      return 9;
    case Amf3Marker::kString:
    case Amf3Marker::kXmlDocument:
    case Amf3Marker::kXml:
      // The XML types share the layout of a string, so they decode to one.
      iSize = DecodeAmf3String(pBody, iLeft, &pOut->pString, &pOut->uLength, &bReference);
      if (iSize < 0) return iSize;
      pOut->uType = kAmfString;
      return 1 + iSize;
    case Amf3Marker::kDate:
      iSize = DecodeU29(pBody, iLeft, &iHeader);
      if (iSize < 0) return iSize;
      // A reference to an earlier date has no time value behind it; the value stays zeroed, which
      // is the number 0.
      if ((iHeader & 1) == 0) return 1 + iSize;
      if (iLeft - static_cast<size_t>(iSize) < 8) return -3;
      pOut->uType = kAmfDate;
      pOut->dNumber = ReadBEDouble(pBody + iSize);
      return 1 + iSize + 8;
    case Amf3Marker::kObject:
      return DecodeAmf3Object(pData, iAvailable, pOut, iDepth);
    default:
      // AMF3 arrays and byte arrays end here. Their size is not worked out, so the decoding cannot
      // step over them and fails.
      return -2;
  }
}

// pData is at the object marker.
int32_t AmfDecoder::DecodeAmf3Object(const uint8_t* pData, size_t iAvailable, AmfValue* pOut, int32_t iDepth) {
  if (iDepth >= kMaxDepth) return -3;
  int32_t iHeader = 0;
  // Both callers have already seen the marker byte, so iAvailable - 1 cannot wrap.
  int32_t iSize = DecodeU29(pData + 1, iAvailable - 1, &iHeader);
  if (iSize < 0) return iSize;
  size_t iUsed = 1 + static_cast<size_t>(iSize);
  // An object or traits reference: an object without members.
  if ((iHeader & 1) == 0 || (iHeader & 2) == 0) return static_cast<int32_t>(iUsed);
  PropertyList list;
  iSize = DecodeAmf3Members(pData + iUsed, iAvailable - iUsed, iHeader, list, iDepth);
  if (iSize < 0) return iSize;
  iUsed += static_cast<size_t>(iSize);
  int32_t iResult = SetObject(pOut, list);
  return iResult < 0 ? iResult : static_cast<int32_t>(iUsed);
}

// The inline traits (class name, sealed member names) and the members.
int32_t AmfDecoder::DecodeAmf3Members(const uint8_t* pData, size_t iAvailable, int32_t iHeader, PropertyList& list,
                                      int32_t iDepth) {
  // The two lowest header bits were tested by the caller. Header 2B (binary 101011) means an
  // inline object with inline traits, not externalizable, dynamic, with 2 sealed members.
  bool bExternalizable = (iHeader & 4) != 0;
  bool bDynamic = (iHeader & 8) != 0;
  uint32_t uSealed = static_cast<uint32_t>(iHeader) >> 4;
  // Bounds the count before the loops below use it.
  if (uSealed > static_cast<uint32_t>(kMaxProperties)) return -3;
  const char* pName = nullptr;
  uint32_t uNameLength = 0;
  bool bReference = false;
  int32_t iSize = DecodeAmf3String(pData, iAvailable, &pName, &uNameLength, &bReference);
  if (iSize < 0) return iSize;
  size_t iUsed = static_cast<size_t>(iSize);
  const char* pPreviousName = pName;
  uint32_t uPreviousLength = uNameLength;
  // All sealed names come first and their values follow in the same order, so the names are stored
  // now and matched by index later.
  for (uint32_t i = 0; i < uSealed; ++i) {
    iSize = DecodeAmf3String(pData + iUsed, iAvailable - iUsed, &pName, &uNameLength, &bReference);
    if (iSize < 0) return iSize;
    iUsed += static_cast<size_t>(iSize);
    // Sealed names of an externalizable object are read only to step over them.
    if (!bExternalizable && list.Append(pName, uNameLength) == nullptr) return -3;
  }
  if (bExternalizable) {
    // An externalizable object becomes an object with this one property, whose value is the next
    // AMF3 value.
    AmfProperty* pProperty = list.Append(kExternalizableName, sizeof(kExternalizableName) - 1);
    if (pProperty == nullptr) return -3;
    iSize = DecodeAmf3Value(pData + iUsed, iAvailable - iUsed, &pProperty->value, iDepth + 1);
    return iSize < 0 ? iSize : static_cast<int32_t>(iUsed) + iSize;
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    // The count does not change in this loop, because a nested object appends to its own list; the
    // address into the array stays valid.
    iSize = DecodeAmf3Value(pData + iUsed, iAvailable - iUsed, &list.At(i).value, iDepth + 1);
    if (iSize < 0) return iSize;
    iUsed += static_cast<size_t>(iSize);
  }
  // Dynamic members end only with an empty inline name. Unlike in DecodeObject, data that ends
  // earlier is an error.
  while (bDynamic) {
    iSize = DecodeAmf3String(pData + iUsed, iAvailable - iUsed, &pName, &uNameLength, &bReference);
    if (iSize < 0) return iSize;
    iUsed += static_cast<size_t>(iSize);
    // A reference also comes back with length 0, so it must be told apart before the test for the
    // empty name that ends the members.
    if (bReference) {
      pName = pPreviousName;
      uNameLength = uPreviousLength;
    } else if (uNameLength == 0) {
      break;
    }
    // Sealed and dynamic members share this limit.
    if (list.Count() >= kMaxProperties) return -3;
    AmfProperty* pProperty = list.Append(pName, uNameLength);
    if (pProperty == nullptr) return -3;
    iSize = DecodeAmf3Value(pData + iUsed, iAvailable - iUsed, &pProperty->value, iDepth + 1);
    if (iSize < 0) return iSize;
    iUsed += static_cast<size_t>(iSize);
    pPreviousName = pName;
    uPreviousLength = uNameLength;
  }
  return static_cast<int32_t>(iUsed);
}
