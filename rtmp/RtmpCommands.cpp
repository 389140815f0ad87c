/*
 * Builds each command as an array of AMF values on the stack and passes it to AmfEncoder::Encode,
 * whose result goes back to the caller unchanged. The small helpers fill in one value each,
 * starting from a zeroed AmfValue so that unused fields hold no leftovers. The commands share no
 * state and can be built in any order.
 */
#include "rtmp/RtmpCommands.h"

#include <string.h>

#include "rtmp/amf/AmfEncoder.h"

namespace {

// The value keeps only the pointer, so the text has to stay alive until the encoding is done.
AmfValue String(const char* pszText, uint32_t uLength) {
  AmfValue value{};
  value.uType = kAmfString;
  value.pString = pszText;
  value.uLength = uLength;
  return value;
}

AmfValue String(const char* pszText) { return String(pszText, static_cast<uint32_t>(strlen(pszText))); }

// Taken by reference because the value points into strText itself; a copy made here would be gone
// before Encode reads it.
AmfValue String(const std::string& strText) {
  return String(strText.c_str(), static_cast<uint32_t>(strText.size()));
}

AmfValue Number(double dValue) {
  AmfValue value{};
  value.uType = kAmfNumber;
  value.dNumber = dValue;
  return value;
}

AmfValue Boolean(bool bValue) {
  AmfValue value{};
  value.uType = kAmfBoolean;
  value.bBoolean = bValue ? 1 : 0;
  return value;
}

AmfValue Null() {
  AmfValue value{};
  value.uType = kAmfNull;
  return value;
}

AmfProperty Property(const char* pszName, const AmfValue& value) {
  return AmfProperty{pszName, static_cast<uint32_t>(strlen(pszName)), value};
}

// N comes from the array type, so the count passed on cannot drift from the values listed in a
// command.
template <int32_t N>
int32_t Encode(const AmfValue (&values)[N], uint8_t* pOut, int32_t nRoom) {
  return AmfEncoder::Encode(pOut, nRoom, values, N);
}

}  // namespace

namespace RtmpCommands {

int32_t Connect(const std::string& strAppName, const std::string& strTcUrl, uint8_t* pOut, int32_t nRoom) {
  AmfProperty aProperties[] = {
      Property("app", String(strAppName)),         Property("flashVer", String("WIN 10,0,12,36")),
      Property("tcUrl", String(strTcUrl)),         Property("fpad", Boolean(true)),
      Property("capabilities", Number(15.0)),      Property("audioCodecs", Number(4071.0)),
      Property("videoCodecs", Number(252.0)),      Property("videoFunction", Number(1.0)),
  };
  // The object points at aProperties and objectValue points at the object. All three are locals of
  // this function, which works because Encode runs before it returns.
  AmfObject object{static_cast<int32_t>(sizeof(aProperties) / sizeof(aProperties[0])), aProperties};
  AmfValue objectValue{};
  objectValue.uType = kAmfObject;
  objectValue.pObject = &object;
  // The second value is the transaction number: 1 here and 2 in CreateStream, which lets the two
  // replies be told apart. The other commands send 0.
  const AmfValue values[] = {String("connect"), Number(1.0), objectValue};
  return Encode(values, pOut, nRoom);
}

int32_t CreateStream(uint8_t* pOut, int32_t nRoom) {
  const AmfValue values[] = {String("createStream"), Number(2.0), Null()};
  return Encode(values, pOut, nRoom);
}

int32_t Play(const std::string& strStreamName, uint8_t* pOut, int32_t nRoom) {
  // Null fills the place where Connect puts its object, so the stream name stays the fourth value.
  const AmfValue values[] = {String("play"), Number(0.0), Null(), String(strStreamName)};
  return Encode(values, pOut, nRoom);
}

int32_t Publish(const std::string& strStreamName, uint8_t* pOut, int32_t nRoom) {
  const AmfValue values[] = {String("publish"), Number(0.0), Null(), String(strStreamName), String("live")};
  return Encode(values, pOut, nRoom);
}

int32_t Pause(bool bPause, double dPositionMs, uint8_t* pOut, int32_t nRoom) {
  const AmfValue values[] = {String("pause"), Number(0.0), Null(), Boolean(bPause), Number(dPositionMs)};
  return Encode(values, pOut, nRoom);
}

int32_t Seek(double dTime, uint8_t* pOut, int32_t nRoom) {
  const AmfValue values[] = {String("seek"), Number(0.0), Null(), Number(dTime)};
  return Encode(values, pOut, nRoom);
}

}  // namespace RtmpCommands
