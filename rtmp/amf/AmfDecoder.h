// Decodes one AMF0 command or data message into at most 64 top-level values,
// with an AMF3 object subset behind the AMF0 switch marker. Strings and names
// point into the message bytes, which must outlive the decoded values; the
// decoder owns the objects its values reach.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rtmp/amf/AmfValue.h"

class AmfDecoder {
 public:
  static const int32_t kMaxValues = 64;
  static const int32_t kMaxProperties = 128;
  static const int32_t kMaxStrictArray = 2048;
  static const int32_t kMaxDepth = 32;  // objects and arrays of both encodings together

  AmfDecoder();
  ~AmfDecoder();
  AmfDecoder(const AmfDecoder&) = delete;
  AmfDecoder& operator=(const AmfDecoder&) = delete;

  // Replaces what was decoded with the values of the message; returns the
  // bytes consumed, or -3 for null or empty bytes, malformed data or an
  // exceeded limit (nothing is then held).
  int32_t Decode(const uint8_t* pData, int32_t iLength);

  int32_t Count() const { return m_iCount; }

  // 0, or -3 for an index outside the decoded values or a null pOut.
  int32_t GetValue(int32_t iIndex, AmfValue* pOut) const;

  // The property of that name in the top-level objects; when several hold it,
  // the last of them wins. Nested objects are not searched. 0, -1 for a null
  // argument or a negative length, -3 when no top-level object has the name.
  int32_t FindProperty(const char* pName, int32_t iNameLength, AmfValue* pOut) const;

  // Frees every object and empties the slots.
  void Clear();

  // One AMF0 value at its marker, iAvailable bytes in all; its size, or -1 for
  // too few bytes for a fixed-size field, -2 for an unsupported marker, -3 for
  // malformed data or an exceeded limit. An object in *pOut then belongs to
  // the caller (FreeObject); on failure nothing is held.
  static int32_t DecodeValue(const uint8_t* pData, int32_t iAvailable, AmfValue* pOut);

  // Frees nested objects first, then the property array and the object.
  static void FreeObject(AmfObject* pObject);

 private:
  class PropertyList;

  static int32_t DecodeValue(const uint8_t* pData, size_t iAvailable, AmfValue* pOut, int32_t iDepth);
  static int32_t DecodeObject(const uint8_t* pData, size_t iAvailable, AmfValue* pOut, int32_t iDepth);
  static int32_t DecodeStrictArray(const uint8_t* pData, size_t iAvailable, uint32_t uCount, AmfValue* pOut,
                                   int32_t iDepth);
  static int32_t SetObject(AmfValue* pOut, PropertyList& list);

  static int32_t DecodeU29(const uint8_t* pData, size_t iAvailable, int32_t* piValue);
  static int32_t DecodeAmf3String(const uint8_t* pData, size_t iAvailable, const char** ppText, uint32_t* puLength,
                                  bool* pbReference);
  static int32_t DecodeAmf3Value(const uint8_t* pData, size_t iAvailable, AmfValue* pOut, int32_t iDepth);
  static int32_t DecodeAmf3Object(const uint8_t* pData, size_t iAvailable, AmfValue* pOut, int32_t iDepth);
  static int32_t DecodeAmf3Members(const uint8_t* pData, size_t iAvailable, int32_t iHeader, PropertyList& list,
                                   int32_t iDepth);

  AmfValue m_values[kMaxValues];
  int32_t m_iCount;
};
