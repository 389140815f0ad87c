// The AMF codec: what nginx and ffmpeg send, the commands the client sends,
// the AMF3 subset, every refusal, lookups and the big-endian routines.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "rtmp/RtmpCommands.h"
#include "rtmp/amf/AmfDecoder.h"
#include "rtmp/amf/AmfEncoder.h"
#include "rtmp/amf/BigEndian.h"

namespace {

// Bytes that may hold zeros.
std::string operator""_b(const char* p, size_t n) { return std::string(p, n); }

// AMF0 bytes.
std::string Be(uint64_t ullValue, int iBytes) {
  std::string str;
  // Shifts out the highest byte first, so Be(0x1234, 2) is 12 34 on any host. Bits above iBytes
  // are dropped without notice.
  for (int i = iBytes - 1; i >= 0; --i) str += static_cast<char>((ullValue >> (8 * i)) & 0xFF);
  return str;
}
std::string Num(double d) {
  uint64_t ull;
  // Copying the bits into an integer lets Be order them by shifting, independent of the host's
  // byte order.
  memcpy(&ull, &d, sizeof(ull));
  // The marker is added as a char. As the literal "\x00" it would be an empty C string and the
  // zero byte would be lost.
  return '\x00' + Be(ull, 8);
}
std::string Bool(bool b) { return std::string("\x01", 1) + (b ? '\x01' : '\x00'); }
// The length field has 16 bits, so the text must stay below 65536 bytes; a longer one would get a
// wrong length.
std::string Str(const std::string& s) { return '\x02' + Be(s.size(), 2) + s; }
std::string LongStr(const std::string& s) { return '\x0c' + Be(s.size(), 4) + s; }
// Property names carry a length but no type marker, which is the difference from Str.
std::string Name(const std::string& s) { return Be(s.size(), 2) + s; }
// An empty name followed by marker 9 ends an object. The size is given because the text starts
// with zero bytes.
const std::string kEnd("\x00\x00\x09", 3);
const std::string kNull("\x05");
std::string Obj(const std::string& strProperties) { return '\x03' + strProperties + kEnd; }
// The count is written as given and need not match the properties, which lets a row check that the
// decoder ignores it.
std::string Ecma(uint32_t uCount, const std::string& strProperties) {
  return '\x08' + Be(uCount, 4) + strProperties + kEnd;
}
// Elements have no names and there is no end marker, so here the count alone says where the array
// ends.
std::string Strict(uint32_t uCount, const std::string& strElements) { return '\x0a' + Be(uCount, 4) + strElements; }
// The substr drops the number marker, leaving the eight bytes of the double behind the date
// marker; the zone follows in two bytes.
std::string Date(double dMs, uint16_t uZone) { return '\x0b' + Num(dMs).substr(1) + Be(uZone, 2); }
std::string Times(const std::string& str, int n) {
  std::string strOut;
  for (int i = 0; i < n; ++i) strOut += str;
  return strOut;
}

// AMF3 bytes (after the switch marker 17).
std::string U29(uint32_t u) {
  // Seven bits go into a byte, and a set high bit says that another byte follows. 300 is 2 * 128 +
  // 44 and becomes 82 2C.
  if (u < 0x80) return std::string(1, static_cast<char>(u));
  if (u < 0x4000) return {static_cast<char>(0x80 | u >> 7), static_cast<char>(u & 0x7F)};
  if (u < 0x200000) {
    return {static_cast<char>(0x80 | u >> 14), static_cast<char>(0x80 | ((u >> 7) & 0x7F)),
            static_cast<char>(u & 0x7F)};
  }
  // The fourth byte carries eight bits and no continuation flag, which is why the shifts are 22,
  // 15 and 8 and not multiples of seven.
  return {static_cast<char>(0x80 | u >> 22), static_cast<char>(0x80 | ((u >> 15) & 0x7F)),
          static_cast<char>(0x80 | ((u >> 8) & 0x7F)), static_cast<char>(u & 0xFF)};
}
// The low bit of the header says that the text follows inline, and the length sits above it:
// "code" gets the header 4 * 2 + 1 = 9. A header with the low bit clear is a reference.
std::string A3Str(const std::string& s) { return U29(static_cast<uint32_t>(s.size()) << 1 | 1) + s; }
// An inline string of length 0. It serves both as the class name of an anonymous object and as the
// end of its dynamic members.
const std::string kA3Empty("\x01");
// An anonymous dynamic AMF3 object of name/value pairs.
std::string A3Dyn(const std::string& strMembers) { return "\x0a\x0b" + kA3Empty + strMembers + kA3Empty; }
// Marker 17 tells an AMF0 reader that an AMF3 value follows; the argument starts with the AMF3
// object marker.
std::string Switch(const std::string& strAmf3Object) { return '\x11' + strAmf3Object; }

std::string Printable(const char* p, uint32_t uLen) {
  std::string str;
  for (uint32_t i = 0; i < uLen; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    char sz[8];
    // The backslash is escaped as well, so a byte printed as \x00 cannot be confused with those
    // four characters in the text.
    snprintf(sz, sizeof(sz), c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02x", c);
    str += sz;
  }
  return str;
}

// A decoded value as text: 1.5, true, "text", {name:value,...}, null, ...
std::string Describe(const AmfValue& v) {
  char sz[64];
  switch (v.uType) {
    case kAmfNumber:
      // Seventeen digits tell any two doubles apart, which is why 4.08 appears as
      // 4.0800000000000001 in the expected texts.
      snprintf(sz, sizeof(sz), "%.17g", v.dNumber);
      return sz;
    case kAmfBoolean:
      return v.bBoolean ? "true" : "false";
    case kAmfString:
      return '"' + Printable(v.pString, v.uLength) + '"';
    case kAmfObject: {
      std::string str = "{";
      // Nested objects recurse through the property values. A strict array takes this path too,
      // since the decoder returns it as an object.
      for (int32_t i = 0; i < v.pObject->iCount; ++i) {
        const AmfProperty& p = v.pObject->pProperties[i];
        str += (i ? "," : "") + Printable(p.pName, p.uNameLength) + ":" + Describe(p.value);
      }
      return str + "}";
    }
    case kAmfNull:
      return "null";
    case kAmfUndefined:
      return "undefined";
    case kAmfUnsupported:
      return "unsupported";
    case kAmfDate:
      // A date keeps its milliseconds in dNumber and its zone in uLength. The zone is printed
      // unsigned, so 0xFFC4 shows as 65476.
      snprintf(sz, sizeof(sz), "date(%.17g,%u)", v.dNumber, v.uLength);
      return sz;
    // An unexpected type is printed by number, so a failing comparison names it.
    default:
      return "type " + std::to_string(v.uType);
  }
}

// Joins the top-level values with single spaces, in message order.
std::string Describe(const AmfDecoder& decoder) {
  std::string str;
  for (int32_t i = 0; i < decoder.Count(); ++i) {
    AmfValue v;
    EXPECT_EQ(decoder.GetValue(i, &v), 0);
    str += (i ? " " : "") + Describe(v);
  }
  return str;
}

// Decodes from its own copy of exactly the message's size, so that reading
// past it is seen by the address sanitizer; decoded strings point into it.
class TestDecoder : public AmfDecoder {
 public:
  // The next call replaces the copy, so a string value taken from an earlier decode must be used
  // before then.
  int32_t DecodeCopy(const std::string& strBytes) {
    m_bytes.assign(strBytes.begin(), strBytes.end());
    return Decode(m_bytes.data(), static_cast<int32_t>(m_bytes.size()));
  }

 private:
  std::vector<uint8_t> m_bytes;
};

std::string Lookup(const AmfDecoder& decoder, const std::string& strName) {
  AmfValue v;
  // Set beforehand, so a lookup that reports success without filling in the value prints a type
  // number and not a plausible value.
  v.uType = kAmfNoValue;
  int32_t iResult = decoder.FindProperty(strName.data(), static_cast<int32_t>(strName.size()), &v);
  // A failed lookup becomes text such as "result -3", so tables can hold found values and failures
  // in one column.
  return iResult == 0 ? Describe(v) : "result " + std::to_string(iResult);
}

std::string ReadCorpus(const std::string& strName) {
  std::ifstream in(std::string(VQC_AMF_CORPUS_DIR) + "/" + strName, std::ios::binary);
  // A missing file is recorded as a failure, but the function still returns, with an empty string;
  // the caller's own checks then fail too.
  EXPECT_TRUE(in.good()) << strName;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Also lists the messages of ffmpeg's client, which the table of decoded values does not cover;
// the cutting test walks through all of these.
std::vector<std::string> CorpusNames() {
  return {"nginx_connect_result", "nginx_create_stream_result", "nginx_play_start_live", "nginx_sample_access",
          "nginx_metadata_live", "nginx_play_start_vod", "nginx_metadata_vod", "nginx_play_complete",
          "nginx_play_stop", "nginx_publish_start", "nginx_unpublish_success", "ffmpeg_bwdone",
          "ffmpeg_play_start", "ffmpeg_set_data_frame", "ffmpeg_on_fcpublish", "ffmpeg_publish_start",
          "ffmpeg_delete_stream", "ffmpeg_client_connect", "ffmpeg_client_play", "ffmpeg_client_publish_connect",
          "ffmpeg_client_publish", "ffmpeg_client_release_stream", "ffmpeg_client_fcpublish",
          "ffmpeg_client_create_stream"};
}

AmfValue NumberValue(double d) {
  // The braces zero the remaining fields, so no value reaches the encoder with a stray pointer or
  // length.
  AmfValue v{};
  v.uType = kAmfNumber;
  v.dNumber = d;
  return v;
}
AmfValue BoolValue(bool b) {
  AmfValue v{};
  v.uType = kAmfBoolean;
  v.bBoolean = b;
  return v;
}
// Keeps a pointer into s and copies nothing, so s must outlive the value and must not change
// before encoding.
AmfValue StringValue(const std::string& s) {
  AmfValue v{};
  v.uType = kAmfString;
  v.pString = s.data();
  v.uLength = static_cast<uint32_t>(s.size());
  return v;
}
// Literals choose this overload, so the value points at the literal itself and not into a
// temporary string that dies with the expression.
AmfValue StringValue(const char* pszText) {
  // The pointer into the temporary is replaced on the next line and never read.
  AmfValue v = StringValue(std::string());
  v.pString = pszText;
  v.uLength = static_cast<uint32_t>(strlen(pszText));
  return v;
}
AmfValue TypeValue(uint32_t uType) {
  AmfValue v{};
  v.uType = uType;
  return v;
}
// The value refers to the caller's object without owning it; the object and its properties must
// stay alive until the encoding is done.
AmfValue ObjectValue(AmfObject* pObject) {
  AmfValue v{};
  v.uType = kAmfObject;
  v.pObject = pObject;
  return v;
}
AmfProperty Property(const char* pszName, const AmfValue& value) {
  // The name is not copied either, and its length comes from strlen, so it cannot contain a zero
  // byte.
  return AmfProperty{pszName, static_cast<uint32_t>(strlen(pszName)), value};
}

std::string Encode(const std::vector<AmfValue>& values, int32_t iRoom = 4096) {
  // The spare byte keeps data() from being null when the room is 0; otherwise the null check and
  // not the lack of room would decide the result.
  std::vector<uint8_t> out(static_cast<size_t>(iRoom) + 1);
  int32_t iSize = AmfEncoder::Encode(out.data(), iRoom, values.data(), static_cast<int32_t>(values.size()));
  // Errors come back as text, so a comparison with expected bytes fails with the code in its
  // message.
  if (iSize < 0) return "result " + std::to_string(iSize);
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(iSize));
}

// The value lists of an RTMP client's commands, with the texts they refer to.
struct Commands {
  // The value lists point into these strings, so change them before calling Connect, Play or the
  // others, and keep the object alive until the list is encoded.
  std::string strApp = "live";
  std::string strFlashVer = "WIN 10,0,12,36";
  std::string strTcUrl = "rtmp://127.0.0.1:1935/live";
  std::string strStream = "cam1";
  bool bFpad = true;
  std::string strConnect = "connect", strCreate = "createStream", strPlay = "play", strPublish = "publish";
  std::string strLive = "live";
  AmfProperty connectProperties[8];
  // Points into the array of this same object: a copied Commands would still refer to the
  // original's properties. The count 8 must agree with the array and with the list in Connect.
  AmfObject connectObject{8, connectProperties};

  std::vector<AmfValue> Connect() {
    AmfProperty properties[] = {Property("app", StringValue(strApp)),
                                Property("flashVer", StringValue(strFlashVer)),
                                Property("tcUrl", StringValue(strTcUrl)),
                                Property("fpad", BoolValue(bFpad)),
                                Property("capabilities", NumberValue(15)),
                                Property("audioCodecs", NumberValue(4071)),
                                Property("videoCodecs", NumberValue(252)),
                                Property("videoFunction", NumberValue(1))};
    // The list is built on the stack but the returned value refers to it, so it has to move into
    // the member array. Both arrays have eight entries; growing one without the other would
    // overrun or leave gaps.
    memcpy(connectProperties, properties, sizeof(properties));
    return {StringValue(strConnect), NumberValue(1), ObjectValue(&connectObject)};
  }
  // The transaction id is a parameter so that the comparison with ffmpeg's bytes can use its ids;
  // the default here is 2, after connect's 1.
  std::vector<AmfValue> CreateStream(double dTransaction = 2) {
    return {StringValue(strCreate), NumberValue(dTransaction), TypeValue(kAmfNull)};
  }
  std::vector<AmfValue> Play(double dTransaction = 0) {
    return {StringValue(strPlay), NumberValue(dTransaction), TypeValue(kAmfNull), StringValue(strStream)};
  }
  std::vector<AmfValue> Publish(double dTransaction = 0) {
    // The null fills the place of the command object, which publish does not use; stream name and
    // publishing type follow it.
    return {StringValue(strPublish), NumberValue(dTransaction), TypeValue(kAmfNull), StringValue(strStream),
            StringValue(strLive)};
  }
};

TEST(AmfDecoder, MessagesOfNginxAndFfmpeg) {
  // Lookups are written the way Describe prints them, so strings keep their quotes, zero bytes
  // appear as \x00, and an absent property is "result -3".
  struct Case {
    const char* pszFile;
    std::string strValues;  // empty: not compared
    int32_t iCount;
    std::vector<std::pair<std::string, std::string>> vLookups;
  } aCases[] = {
      {"nginx_connect_result",
       "\"_result\" 1 {fmsVer:\"FMS/3,0,1,123\",capabilities:31} "
       "{level:\"status\",code:\"NetConnection.Connect.Success\",description:\"Connection succeeded.\","
       "objectEncoding:0}",
       4,
       {{"code", "\"NetConnection.Connect.Success\""}, {"fmsVer", "\"FMS/3,0,1,123\""}, {"capabilities", "31"}}},
      {"nginx_create_stream_result", "\"_result\" 2 null 1", 4, {{"code", "result -3"}}},
      {"nginx_play_start_live",
       "\"onStatus\" 0 null {level:\"status\",code:\"NetStream.Play.Start\",description:\"Start live\"}", 4,
       {{"code", "\"NetStream.Play.Start\""}}},
      {"nginx_play_start_vod", "", 4, {{"description", "\"Start video on demand\""}}},
      {"nginx_sample_access", "\"|RtmpSampleAccess\" true true", 3, {}},
      {"nginx_metadata_live",
       "",
       2,
       {{"width", "320"},
        {"height", "180"},
        {"duration", "0"},
        {"framerate", "25"},
        {"videocodecid", "7"},
        {"audiocodecid", "10"},
        {"audiochannels", "result -3"},
        {"profile", '"' + Times("\\x00", 32) + '"'}}},
      {"nginx_metadata_vod",
       "",
       2,
       {{"duration", "4.0800000000000001"},
        {"audiosamplerate", "44100"},
        {"stereo", "true"},
        {"audiocodecid", "10"},
        {"encoder", "\"Lavf59.27.100\""}}},
      {"nginx_play_complete",
       "\"onPlayStatus\" {code:\"NetStream.Play.Complete\",level:\"status\",duration:0,bytes:0}", 2,
       {{"code", "\"NetStream.Play.Complete\""}}},
      {"nginx_play_stop", "", 4, {{"code", "\"NetStream.Play.Stop\""}}},
      {"nginx_publish_start", "", 4, {{"code", "\"NetStream.Publish.Start\""}}},
      {"nginx_unpublish_success", "", 4, {{"code", "\"NetStream.Unpublish.Success\""}}},
      {"ffmpeg_bwdone", "\"onBWDone\" 0 null 8192", 4, {}},
      {"ffmpeg_play_start", "", 4, {{"code", "\"NetStream.Play.Start\""}, {"description", "\"playing stream\""}}},
      {"ffmpeg_set_data_frame", "", 3, {{"width", "320"}, {"videocodecid", "7"}, {"audiosamplerate", "44100"}}},
      {"ffmpeg_on_fcpublish", "\"onFCPublish\"", 1, {}},
      {"ffmpeg_publish_start", "", 4, {{"code", "\"NetStream.Publish.Start\""}, {"details", "\"s\""}}},
      {"ffmpeg_delete_stream", "\"deleteStream\" 1 null 0", 4, {}},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszFile);
    std::string strBytes = ReadCorpus(c.pszFile);
    TestDecoder decoder;
    // Success is the number of bytes consumed, so this also proves that nothing was left over at
    // the end of the message.
    ASSERT_EQ(decoder.DecodeCopy(strBytes), static_cast<int32_t>(strBytes.size()));
    EXPECT_EQ(decoder.Count(), c.iCount);
    if (!c.strValues.empty()) {
      EXPECT_EQ(Describe(decoder), c.strValues);
    }
    for (const auto& lookup : c.vLookups) EXPECT_EQ(Lookup(decoder, lookup.first), lookup.second) << lookup.first;
  }
}

TEST(AmfDecoder, ValuesAndStructures) {
  const std::string strCodeDescription = Obj(Name("code") + Str("NetStream.Play.Start") + Name("description") +
                                             Str("Started"));
  // Thirty-two objects around one number are the deepest accepted nesting; one more level must be
  // refused.
  std::string strNested32 = Num(1), strNested33;
  for (int i = 0; i < 32; ++i) strNested32 = Obj(Name("a") + strNested32);
  strNested33 = Obj(Name("a") + strNested32);
  // Objects, ECMA arrays, strict arrays and AMF3 objects count together.
  std::string strMixed32 = Switch(A3Dyn(A3Str("x") + "\x04\x01"));
  for (int i = 0; i < 31; ++i) {
    // The turns alternate between object, ECMA array and strict array, so a separate depth counter
    // for any one kind would let the 33-deep row through.
    switch (i % 3) {
      case 0: strMixed32 = Obj(Name("o") + strMixed32); break;
      case 1: strMixed32 = Ecma(1, Name("e") + strMixed32); break;
      default: strMixed32 = Strict(1, strMixed32); break;
    }
  }
  // An AMF3 integer 7 forms the core; it adds no level of its own.
  std::string strA3Nested32 = "\x04\x07";
  for (int i = 0; i < 32; ++i) strA3Nested32 = A3Dyn(A3Str("n") + strA3Nested32);
  // The rows sit on both sides of the limits: 64 top-level values, 128 properties, 2048 strict
  // array elements and 32 levels. An object without properties decodes to a zeroed value, printed
  // as 0. Strict array elements become properties that share the name "Strict Temp". An empty
  // strValues on a successful row means that the values are not compared.
  struct Case {
    const char* pszWhat;
    std::string strBytes;
    int32_t iResult;  // 0: the whole message
    std::string strValues;
  } aCases[] = {
      {"_result, 1, null", Str("_result") + Num(1) + kNull, 0, "\"_result\" 1 null"},
      {"status object", strCodeDescription, 0, "{code:\"NetStream.Play.Start\",description:\"Started\"}"},
      {"64 values", Times(kNull, 64), 0, Times("null ", 63) + "null"},
      {"65 values", Times(kNull, 65), -3, ""},
      {"boolean 2", "\x01\x02", -3, ""},
      {"reference marker", Str("a") + "\x07\x00\x01"_b, -3, ""},
      {"empty object: no object, a zeroed value", Obj(""), 0, "0"},
      {"empty object then a string", Obj("") + Str("x"), 0, "0 \"x\""},
      {"booleans", Bool(true) + Bool(false), 0, "true false"},
      {"undefined and unsupported", "\x06\x0d", 0, "undefined unsupported"},
      {"negative zero and infinity", Num(-0.0) + Num(1.0 / 0.0), 0, "-0 inf"},
      {"date", Date(1.5e12, 0xFFC4), 0, "date(1500000000000,65476)"},
      {"long string", LongStr("long") + Num(3), 0, "\"long\" 3"},
      {"empty name and empty string", Obj(Name("") + Str("")), 0, "{:\"\"}"},
      {"ECMA array, count ignored", Ecma(7, Name("k") + Num(1)), 0, "{k:1}"},
      {"ECMA array of nothing", Ecma(0, ""), 0, "0"},
      {"object ending with the data", "\x03" + Name("a") + Num(1), 0, "{a:1}"},
      {"object cut after a name", "\x03" + Name("a"), -3, ""},
      {"object marker alone", "\x03", -3, ""},
      {"object end alone", kEnd.substr(2), -3, ""},
      {"strict array of two numbers", Strict(2, Num(1) + Num(2)), 0, "{Strict Temp:1,Strict Temp:2}"},
      {"strict array ending in null", Strict(2, Num(1) + kNull), 0, "{Strict Temp:1,Strict Temp:null}"},
      {"strict array ending in undefined", Strict(1, "\x06"), 0, "{Strict Temp:undefined}"},
      {"strict array of no elements", Strict(0, "") + Num(4), 0, "0 4"},
      {"strict array of 2048", Strict(2048, Times(kNull, 2048)), 0, ""},
      {"strict array of 2049", Strict(2049, Times(kNull, 2049)), -3, ""},
      {"strict array count beyond the data", Strict(3, Num(1) + Num(2)), -3, ""},
      {"strict array count 2^32-1", Strict(0xFFFFFFFF, kNull), -3, ""},
      {"128 properties", Obj(Times(Name("p") + kNull, 128)), 0, ""},
      {"129 properties", Obj(Times(Name("p") + kNull, 129)), -3, ""},
      {"objects 32 deep", strNested32, 0, ""},
      {"objects 33 deep", strNested33, -3, ""},
      {"objects and arrays 32 deep", strMixed32, 0, ""},
      {"objects and arrays 33 deep", Obj(Name("o") + strMixed32), -3, ""},
      {"AMF3 objects 32 deep", Switch(strA3Nested32), 0, ""},
      {"AMF3 objects 33 deep", Obj(Name("o") + Switch(strA3Nested32)), -3, ""},
      {"a nested object before a failure", Obj(Name("a") + Obj(Name("b") + Str("x"))) + "\x01\x05", -3, ""},
      {"a failure inside a nested object", Obj(Name("a") + Obj(Name("b") + Num(1) + Name("c") + "\x01\x07")), -3,
       ""},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    TestDecoder decoder;
    // Zero in the table stands for the size of the row's bytes, which saves working it out by
    // hand.
    int32_t iExpected = c.iResult == 0 ? static_cast<int32_t>(c.strBytes.size()) : c.iResult;
    int32_t iResult = decoder.DecodeCopy(c.strBytes);
    EXPECT_EQ(iResult, iExpected);
    // After a wrong result the checks below would only add misleading failures.
    if (iResult != iExpected) continue;
    if (c.iResult < 0) {
      // A failure leaves nothing behind, even when values before the bad one had decoded well, as
      // in the row with a finished nested object.
      EXPECT_EQ(decoder.Count(), 0);
      AmfValue v;
      EXPECT_EQ(decoder.GetValue(0, &v), -3);
    } else if (!c.strValues.empty()) {
      EXPECT_EQ(Describe(decoder), c.strValues);
    }
  }
}

TEST(AmfDecoder, ValueResults) {
  // The results fall into three groups: -1 for a scalar cut inside its fixed field, -2 for a type
  // that is recognised but not decoded, and -3 for malformed data. Lengths near 2^32 are there
  // because adding them to a position in 32 bits could wrap around and look valid.
  struct Case {
    const char* pszWhat;
    std::string strBytes;
    int32_t iResult;
  } aCases[] = {
      {"number", Num(2), 9},
      {"number cut", Num(2).substr(0, 8), -1},
      {"boolean without its byte", "\x01", -1},
      {"boolean 2", "\x01\x02", -3},
      {"string without its length", "\x02\x00"_b, -1},
      {"string beyond the data", Str("abc").substr(0, 5), -3},
      {"long string without its length", "\x0c\x00\x00\x00"_b, -1},
      {"long string of length 2^32-1", "\x0c\xff\xff\xff\xff" "abc", -3},
      {"long string of length 2^32-5", "\x0c\xff\xff\xff\xfb" "abc", -3},
      {"date cut", Date(1, 0).substr(0, 10), -1},
      {"movie clip", "\x04", -2},
      {"reference", "\x07\x00\x00"_b, -2},
      {"record set", "\x0e", -2},
      {"XML document", "\x0f\x00\x00\x00\x00"_b, -2},
      {"typed object", "\x10\x00\x01" "a"_b + kEnd, -2},
      {"object end marker", "\x09", -3},
      {"marker 18", "\x12", -3},
      {"marker 255", "\xff", -3},
      {"ECMA array of four bytes", "\x08\x00\x00\x00"_b, -3},
      {"strict array of four bytes", "\x0a\x00\x00\x00"_b, -3},
      {"switch not to an object", "\x11\x06\x03" "a", -3},
      {"switch at the end", "\x11", -3},
      {"unsupported marker inside an object", Obj(Name("a") + "\x04"), -2},
      {"AMF3 array", Switch(A3Dyn(A3Str("a") + "\x09\x01\x01")), -2},
      {"AMF3 byte array", Switch(A3Dyn(A3Str("a") + "\x0c\x03" "x")), -2},
      {"AMF3 U29 cut", "\x11\x0a\x8b", -3},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    std::vector<uint8_t> bytes(c.strBytes.begin(), c.strBytes.end());
    AmfValue v;
    int32_t iResult = AmfDecoder::DecodeValue(bytes.data(), static_cast<int32_t>(bytes.size()), &v);
    EXPECT_EQ(iResult, c.iResult);
    if (iResult < 0) {
      // A failed call leaves a plain number type, so the release below is skipped and no
      // half-built object is touched.
      EXPECT_EQ(v.uType, kAmfNumber);
    }
    // DecodeValue hands the object to its caller, who has to release it with FreeObject.
    if (v.uType == kAmfObject) AmfDecoder::FreeObject(v.pObject);
    TestDecoder decoder;
    // The message decoder does not pass on the three codes: whatever went wrong with a value, it
    // reports -3.
    EXPECT_EQ(decoder.Decode(bytes.data(), static_cast<int32_t>(bytes.size())),
              iResult < 0 ? -3 : static_cast<int32_t>(bytes.size()));
  }
  AmfValue v;
  const uint8_t byNull = 5;
  EXPECT_EQ(AmfDecoder::DecodeValue(nullptr, 1, &v), -1);
  EXPECT_EQ(AmfDecoder::DecodeValue(&byNull, 0, &v), -1);
  EXPECT_EQ(AmfDecoder::DecodeValue(&byNull, 1, nullptr), -1);
}

TEST(AmfDecoder, Amf3Subset) {
  // The object header packs flags below a count. 0x0B is an inline object with inline traits,
  // dynamic and without sealed members; 0x23 has two sealed members and is not dynamic; 0x1B has
  // one and is dynamic; 0x07 is externalizable. Integers are 29-bit two's complement, so C0 80 80
  // 00 is -268435456.
  struct Case {
    const char* pszWhat;
    std::string strAmf3;  // after the switch marker
    std::string strValue;  // empty: the decode fails
  } aCases[] = {
      {"one dynamic member", A3Dyn(A3Str("code") + "\x06" + A3Str("NetStream.Play.Start")),
       "{code:\"NetStream.Play.Start\"}"},
      {"scalars",
       A3Dyn(A3Str("u") + "\x00"_b + A3Str("n") + "\x01" + A3Str("f") + "\x02" + A3Str("t") + "\x03" + A3Str("i") +
             "\x04" + U29(300) + A3Str("d") + "\x05" + Num(2.5).substr(1) + A3Str("x") + "\x07" + A3Str("<a/>") + A3Str("y") + "\x0b" +
             A3Str("<b/>")),
       "{u:null,n:null,f:false,t:true,i:300,d:2.5,x:\"<a/>\",y:\"<b/>\"}"},
      {"integers of four bytes", A3Dyn(A3Str("max") + "\x04\xbf\xff\xff\xff" + A3Str("min") + "\x04\xc0\x80\x80\x00"_b +
                                       A3Str("m1") + "\x04\xff\xff\xff\xff"),
       "{max:268435455,min:-268435456,m1:-1}"},
      {"date inline and by reference",
       A3Dyn(A3Str("d") + "\x08\x01" + Num(1000).substr(1) + A3Str("r") + "\x08\x02" + A3Str("s") + "\x06\x03" "z"),
       "{d:date(1000,0),r:0,s:\"z\"}"},
      {"string by reference is empty", A3Dyn(A3Str("s") + "\x06\x00"_b), "{s:\"\"}"},
      {"dynamic name by reference reuses the previous", A3Dyn(A3Str("a") + "\x04\x01" "\x00" "\x04\x02"_b),
       "{a:1,a:2}"},
      {"first name by reference is the class name", "\x0a\x0b" + A3Str("Cls") + "\x00\x04\x05"_b + kA3Empty,
       "{Cls:5}"},
      {"sealed members", "\x0a\x23" + A3Str("Point") + A3Str("x") + A3Str("y") + "\x04\x03\x04\x04", "{x:3,y:4}"},
      {"sealed and dynamic", "\x0a\x1b" + kA3Empty + A3Str("s") + "\x02" + A3Str("d") + "\x03" + kA3Empty,
       "{s:false,d:true}"},
      {"externalizable", "\x0a\x07" + A3Str("demo.Wrapper") + "\x06" + A3Str("inner"),
       "{DEFAULT_ATTRIBUTE:\"inner\"}"},
      {"nested object", A3Dyn(A3Str("o") + A3Dyn(A3Str("k") + "\x05" + Num(7).substr(1))), "{o:{k:7}}"},
      {"object reference", "\x0a\x02", "0"},
      {"traits reference", "\x0a\x05", "0"},
      {"no members", A3Dyn(""), "0"},
      {"128 members", A3Dyn(Times(A3Str("m") + "\x01", 128)), ""},
      {"129 members", A3Dyn(Times(A3Str("m") + "\x01", 129)), ""},
      {"129 sealed members", "\x0a" + U29(129 << 4 | 3) + kA3Empty + Times(A3Str("m"), 129) + Times("\x01", 129),
       ""},
      {"dynamic without its end", A3Dyn(A3Str("a") + "\x04\x01").substr(0, 6), ""},
      {"string beyond the data", A3Dyn(A3Str("a") + "\x06\x09" "ab"), ""},
      {"double cut", A3Dyn(A3Str("a") + "\x05\x00\x00"_b), ""},
      {"date cut", A3Dyn(A3Str("a") + "\x08\x01\x00"_b), ""},
      {"negative string header", A3Dyn(A3Str("a") + "\x06\xff\xff\xff\xff"), ""},
      {"value missing", "\x0a\x0b\x01\x03" "a", ""},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    TestDecoder decoder;
    std::string strBytes = Switch(c.strAmf3);
    int32_t iResult = decoder.DecodeCopy(strBytes);
    if (c.strValue.empty()) {
      // The exception among the rows without a value: 128 members are the accepted limit, and
      // their text would be too long for the table. One member more must fail.
      if (strcmp(c.pszWhat, "128 members") == 0) {
        EXPECT_EQ(iResult, static_cast<int32_t>(strBytes.size()));
      } else {
        EXPECT_EQ(iResult, -3);
      }
    } else {
      EXPECT_EQ(iResult, static_cast<int32_t>(strBytes.size()));
      if (iResult > 0) {
        EXPECT_EQ(Describe(decoder), c.strValue);
      }
    }
  }
}

// Every cut of a real message either fails with nothing held or, cut at the
// end of a value, decodes the bytes it got; nothing is read past the cut.
TEST(AmfDecoder, EveryCutOfRealMessages) {
  for (const std::string& strName : CorpusNames()) {
    SCOPED_TRACE(strName);
    std::string strBytes = ReadCorpus(strName);
    // One decoder serves all cuts of a message, so values left from a shorter cut that succeeded
    // would be noticed after the next failure.
    TestDecoder decoder;
    // Starts at 1, because empty input counts as a bad argument, and stops before the full size,
    // which another test covers.
    for (size_t n = 1; n < strBytes.size(); ++n) {
      int32_t iResult = decoder.DecodeCopy(strBytes.substr(0, n));
      if (iResult < 0) {
        ASSERT_EQ(iResult, -3) << n;
        ASSERT_EQ(decoder.Count(), 0) << n;
        ASSERT_EQ(Lookup(decoder, "code"), "result -3");
      } else {
        ASSERT_EQ(iResult, static_cast<int32_t>(n));
      }
    }
  }
  // Cuts inside a fixed field or a string always fail.
  const std::string strResult = ReadCorpus("nginx_connect_result");
  TestDecoder decoder;
  // Here "_result" ends at byte 10 and the number at byte 19, so no cut falls on the end of a
  // value. 1 to 9 cut the string, 11 and 18 the number, 20 leaves a bare object marker, 23 cuts
  // the first name and 30 the length of its value.
  for (size_t n : {1u, 2u, 5u, 9u, 11u, 18u, 20u, 23u, 30u}) {
    EXPECT_EQ(decoder.DecodeCopy(strResult.substr(0, n)), -3) << n;
  }
}

TEST(AmfDecoder, ArgumentsAndReuse) {
  TestDecoder decoder;
  const uint8_t byNull = 5;
  EXPECT_EQ(decoder.Decode(nullptr, 4), -3);
  EXPECT_EQ(decoder.Decode(&byNull, 0), -3);
  EXPECT_EQ(decoder.Decode(&byNull, -1), -3);
  AmfValue v;
  EXPECT_EQ(decoder.GetValue(0, &v), -3);
  EXPECT_EQ(Lookup(decoder, "code"), "result -3");

  const std::string strFirst = Str("onStatus") + Obj(Name("code") + Str("first"));
  ASSERT_EQ(decoder.DecodeCopy(strFirst), static_cast<int32_t>(strFirst.size()));
  // Two values were decoded, so 0 and 1 are the valid indexes; both neighbours and a null output
  // give the same -3.
  EXPECT_EQ(decoder.GetValue(-1, &v), -3);
  EXPECT_EQ(decoder.GetValue(2, &v), -3);
  EXPECT_EQ(decoder.GetValue(1, nullptr), -3);
  // Bad arguments keep what was decoded; a failed decode holds nothing.
  EXPECT_EQ(decoder.Decode(nullptr, 1), -3);
  EXPECT_EQ(Lookup(decoder, "code"), "\"first\"");
  // The object before the bad boolean is complete, yet it must be dropped, and the values of the
  // earlier decode with it.
  EXPECT_EQ(decoder.DecodeCopy(Obj(Name("code") + Str("second")) + "\x01\x09"), -3);
  EXPECT_EQ(decoder.Count(), 0);
  EXPECT_EQ(Lookup(decoder, "code"), "result -3");
  const std::string strThird = Obj(Name("code") + Str("third"));
  // A failed decode does not spoil the decoder; the next good message is accepted without a call
  // to Clear.
  ASSERT_EQ(decoder.DecodeCopy(strThird), static_cast<int32_t>(strThird.size()));
  EXPECT_EQ(Lookup(decoder, "code"), "\"third\"");
  decoder.Clear();
  EXPECT_EQ(decoder.Count(), 0);
  EXPECT_EQ(Lookup(decoder, "code"), "result -3");
}

TEST(AmfDecoder, FindProperty) {
  // The leading string "code" is a value and not a property, so the search has to pass over it.
  // The trailing number shows that the last object need not be the last value.
  const std::string strBytes = Str("code") + Obj(Name("code") + Str("one") + Name("level") + Str("status")) +
                               Obj(Name("inner") + Obj(Name("deep") + Num(1)) + Name("codes") + Num(2)) +
                               Obj(Name("code") + Str("two") + Name("code") + Str("three")) + Num(5);
  TestDecoder decoder;
  ASSERT_EQ(decoder.DecodeCopy(strBytes), static_cast<int32_t>(strBytes.size()));
  // Names must match in full and in case, so neither cod nor Code is found. When several top-level
  // objects hold a name, the later object wins, but within that object the first property does.
  struct Case {
    std::string strName;
    std::string strFound;
  } aCases[] = {
      {"code", "\"two\""},  // the last object holding it, its first property of the name
      {"level", "\"status\""},
      {"codes", "2"},
      {"cod", "result -3"},
      {"Code", "result -3"},
      {"deep", "result -3"},  // nested objects are not searched
      {"inner", "{deep:1}"},
      {"", "result -3"},
  };
  for (const Case& c : aCases) EXPECT_EQ(Lookup(decoder, c.strName), c.strFound) << c.strName;
  AmfValue v;
  // Bad arguments give -1, which a caller can tell from the -3 of a name that was not found; an
  // empty name belongs to the second kind.
  EXPECT_EQ(decoder.FindProperty(nullptr, 4, &v), -1);
  EXPECT_EQ(decoder.FindProperty("code", -1, &v), -1);
  EXPECT_EQ(decoder.FindProperty("code", 4, nullptr), -1);
}

// What RtmpCommands writes, decoded value by value.
TEST(AmfEncoder, CommandsOfTheClient) {
  // The rows use lambdas without captures, because those alone convert to a plain function
  // pointer.
  typedef int32_t (*Writer)(uint8_t* pOut, int32_t nRoom);
  struct Case {
    const char* pszWhat;
    Writer pfnWrite;
    std::string strDecoded;
  } const aCases[] = {
      {"connect",
       [](uint8_t* p, int32_t n) { return RtmpCommands::Connect("live", "rtmp://127.0.0.1:1935/live", p, n); },
       "\"connect\" 1 {app:\"live\",flashVer:\"WIN 10,0,12,36\",tcUrl:\"rtmp://127.0.0.1:1935/live\",fpad:true,"
       "capabilities:15,audioCodecs:4071,videoCodecs:252,videoFunction:1}"},
      {"createStream", [](uint8_t* p, int32_t n) { return RtmpCommands::CreateStream(p, n); },
       "\"createStream\" 2 null"},
      {"play", [](uint8_t* p, int32_t n) { return RtmpCommands::Play("cam1", p, n); }, "\"play\" 0 null \"cam1\""},
      {"publish", [](uint8_t* p, int32_t n) { return RtmpCommands::Publish("cam1", p, n); },
       "\"publish\" 0 null \"cam1\" \"live\""},
      {"pause", [](uint8_t* p, int32_t n) { return RtmpCommands::Pause(true, 15000, p, n); },
       "\"pause\" 0 null true 15000"},
      {"resume", [](uint8_t* p, int32_t n) { return RtmpCommands::Pause(false, 4294967295.0, p, n); },
       "\"pause\" 0 null false 4294967295"},
      {"seek", [](uint8_t* p, int32_t n) { return RtmpCommands::Seek(15000, p, n); }, "\"seek\" 0 null 15000"},
  };
  auto write = [](Writer pfnWrite, int32_t iRoom) {
    // One byte more than the room, so that a room of 0 still comes with a valid pointer.
    std::vector<uint8_t> out(static_cast<size_t>(iRoom) + 1);
    const int32_t iSize = pfnWrite(out.data(), iRoom);
    if (iSize < 0) return "result " + std::to_string(iSize);
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(iSize));
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    const std::string strBytes = write(c.pfnWrite, 4096);
    TestDecoder decoder;
    ASSERT_EQ(decoder.DecodeCopy(strBytes), static_cast<int32_t>(strBytes.size())) << strBytes;
    EXPECT_EQ(Describe(decoder), c.strDecoded);
    // Exactly its size is room enough; every room below fails.
    const int32_t iSize = static_cast<int32_t>(strBytes.size());
    EXPECT_EQ(write(c.pfnWrite, iSize), strBytes);
    // Tries every smaller room, so that each step of the writer gets to be the one that runs out.
    for (int32_t iRoom = 0; iRoom < iSize; ++iRoom) {
      // Matches the start of the text because the code depends on which piece did not fit.
      ASSERT_EQ(write(c.pfnWrite, iRoom).rfind("result -", 0), 0u) << iRoom;
    }
  }
  EXPECT_EQ(write(aCases[0].pfnWrite, 100).rfind("result -", 0), 0u);
}

// ffmpeg's own client sends the same connect object, createStream and
// publish; with its texts, fpad and transaction ids the bytes are the same.
TEST(AmfEncoder, SameBytesAsFfmpegClient) {
  // The texts are set before Connect is called, since the returned values point at them.
  Commands commands;
  commands.strFlashVer = "LNX 9,0,124,2";
  commands.strTcUrl = "rtmp://127.0.0.1:42473/live";
  commands.bFpad = false;
  EXPECT_EQ(Encode(commands.Connect()), ReadCorpus("ffmpeg_client_connect"));
  EXPECT_EQ(Encode(commands.CreateStream()), ReadCorpus("ffmpeg_client_create_stream"));
  EXPECT_EQ(Encode(commands.Publish(5)), ReadCorpus("ffmpeg_client_publish"));
  // ffmpeg adds a start time to play.
  const std::string strPlay = ReadCorpus("ffmpeg_client_play");
  // The extra number is appended by hand, so the rest of the message can still be compared byte
  // for byte.
  EXPECT_EQ(Encode(commands.Play(4)) + Num(-2000), strPlay);
}

TEST(AmfEncoder, StringsObjectsAndResults) {
  // The switch to the long form comes one byte early: 65535 would still fit a 16-bit length but is
  // already written with 32 bits.
  const std::string str65534(65534, 'a'), str65535(65535, 'b');
  EXPECT_EQ(Encode({StringValue(str65534)}, 70000), '\x02' + Be(65534, 2) + str65534);
  EXPECT_EQ(Encode({StringValue(str65535)}, 70000), '\x0c' + Be(65535, 4) + str65535);
  const std::string strXy = "xy";
  AmfValue longValue = StringValue(strXy);
  // The length and not the type picks the form, so a two-byte text marked as long is written as a
  // short string.
  longValue.uType = kAmfLongString;
  EXPECT_EQ(Encode({longValue}), Str("xy"));
  {
    const std::string strBytes = Encode({StringValue(str65535), NumberValue(1)}, 70000);
    TestDecoder decoder;
    ASSERT_EQ(decoder.DecodeCopy(strBytes), static_cast<int32_t>(strBytes.size()));
    AmfValue v;
    ASSERT_EQ(decoder.GetValue(0, &v), 0);
    // The decoder reports both string forms as kAmfString, so a reader needs one case for text.
    // The number behind it makes sure that decoding went on at the right byte.
    EXPECT_EQ(v.uType, kAmfString);
    EXPECT_EQ(std::string(v.pString, v.uLength), str65535);
  }

  // An empty object keeps its place, also among the properties of its parent.
  AmfObject empty{0, nullptr};
  AmfProperty inner[] = {Property("empty", ObjectValue(&empty)), Property("n", NumberValue(1))};
  AmfObject parent{2, inner};
  const std::string strNested = Encode({ObjectValue(&parent), ObjectValue(&empty), TypeValue(kAmfNull)});
  // An empty object is written as its marker and the end marker, four bytes in all, and does not
  // shift what follows.
  EXPECT_EQ(strNested, Obj(Name("empty") + Obj("") + Name("n") + Num(1)) + Obj("") + kNull);
  TestDecoder decoder;
  ASSERT_EQ(decoder.DecodeCopy(strNested), static_cast<int32_t>(strNested.size()));
  // The round trip is not exact: the empty object comes back as the number 0, although it keeps
  // its position.
  EXPECT_EQ(Describe(decoder), "{empty:0,n:1} 0 null");

  uint8_t out[64];
  AmfValue values[] = {NumberValue(1), TypeValue(kAmfUndefined)};
  EXPECT_EQ(AmfEncoder::Encode(nullptr, 64, values, 1), -1);
  EXPECT_EQ(AmfEncoder::Encode(out, 64, nullptr, 1), -1);
  EXPECT_EQ(AmfEncoder::Encode(out, -1, values, 1), -1);
  // No values is a valid request that writes nothing, unlike a null pointer or a negative room.
  EXPECT_EQ(AmfEncoder::Encode(out, 64, values, 0), 0);
  EXPECT_EQ(AmfEncoder::Encode(out, 64, values, 2), -4);  // undefined is not written
  // A number needs 9 bytes, a boolean 2 and "abc" 6, so the rooms are one byte short. A string
  // that fails as the last value gives -1, but with another value after it the result is -4.
  struct Case {
    const char* pszWhat;
    std::vector<AmfValue> values;
    int32_t iRoom;
    int32_t iResult;
  } aCases[] = {
      {"no room for a number", {NumberValue(1)}, 8, -4},
      {"no room for a boolean", {BoolValue(true)}, 1, -4},
      {"no room for null", {TypeValue(kAmfNull)}, 0, -4},
      {"no room for a string", {StringValue("abc")}, 5, -1},
      {"no room for a string before the last value", {StringValue("abc"), TypeValue(kAmfNull)}, 5, -4},
      {"a null string with a length", {[] {
                                          // StringValue cannot produce a null pointer with a
                                          // length, so the fields are overwritten after it has set
                                          // the type.
                                          AmfValue v = StringValue("");
                                          v.pString = nullptr;
                                          v.uLength = 3;
                                          return v;
                                        }()},
       64, -1},
      {"date", {TypeValue(kAmfDate)}, 64, -4},
      {"unsupported", {TypeValue(kAmfUnsupported)}, 64, -4},
      {"no value", {TypeValue(kAmfNoValue)}, 64, -4},
  };
  for (const Case& c : aCases) {
    EXPECT_EQ(AmfEncoder::Encode(out, c.iRoom, c.values.data(), static_cast<int32_t>(c.values.size())), c.iResult)
        << c.pszWhat;
  }
  // A name without room, or too long for its 16-bit length.
  std::string strLongName(65536, 'n');
  // 65536 is the first length that 16 bits cannot hold. The output is larger than that, so the
  // refusal comes from the length and not from the room.
  AmfProperty badName[] = {{strLongName.data(), 65536, NumberValue(1)}};
  AmfObject badObject{1, badName};
  std::vector<uint8_t> big(70000);
  AmfValue badValue = ObjectValue(&badObject);
  EXPECT_EQ(AmfEncoder::Encode(big.data(), 70000, &badValue, 1), -1);
  AmfProperty name[] = {Property("name", NumberValue(1))};
  AmfObject object{1, name};
  AmfValue objectValue = ObjectValue(&object);
  // After the object marker and the two length bytes one byte is left for the four letters of the
  // name.
  EXPECT_EQ(AmfEncoder::Encode(out, 4, &objectValue, 1), -1);
  // Marker 1, name 2 + 4 and number 9 fit; the two bytes left are one short of the three-byte end
  // marker.
  EXPECT_EQ(AmfEncoder::Encode(out, 1 + 6 + 9 + 2, &objectValue, 1), -4);  // no room for the end marker
}

TEST(BigEndian, ReadsAndWrites) {
  const uint8_t in[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(ReadBE16(in), 0x1234u);
  EXPECT_EQ(ReadBE24(in), 0x123456u);
  EXPECT_EQ(ReadBE32(in), 0x12345678u);
  // Reads from an odd offset, as fields in a message are not aligned.
  EXPECT_EQ(ReadBE32(in + 1), 0x3456789Au);
  const uint8_t ff[] = {0xFF, 0xFF, 0xFF, 0xFF};
  // With the top bit set, a shift done in a signed type could change the result.
  EXPECT_EQ(ReadBE32(ff), 0xFFFFFFFFu);
  struct Case {
    int32_t (*pfnWrite)(uint8_t*, int32_t, uint32_t);
    int32_t iBytes;
    std::string strWritten;
  } aCases[] = {
      {&WriteBE16, 2, "\xBC\xDE"},
      {&WriteBE24, 3, "\x9A\xBC\xDE"},
      {&WriteBE32, 4, "\x78\x9A\xBC\xDE"},
  };
  for (const Case& c : aCases) {
    // The fifth byte is a guard that the four-byte writer must not touch.
    uint8_t out[5] = {0, 0, 0, 0, 0xEE};
    // The value has four different bytes, so the two- and three-byte writers show that they keep
    // the low end: BC DE and 9A BC DE.
    EXPECT_EQ(c.pfnWrite(out, c.iBytes, 0x789ABCDE), c.iBytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(c.iBytes)), c.strWritten);
    EXPECT_EQ(out[4], 0xEE);
    // One byte too little room is refused, and so is a null output even when the stated room would
    // do.
    EXPECT_EQ(c.pfnWrite(out, c.iBytes - 1, 1), -4);
    EXPECT_EQ(c.pfnWrite(nullptr, 8, 1), -4);
  }
  uint8_t dbl[8];
  WriteBEDouble(dbl, 1.0);
  // Compared with the test's own encoder first, since a round trip alone would also pass if both
  // routines used the same wrong order.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dbl), 8), Num(1.0).substr(1));
  EXPECT_EQ(ReadBEDouble(dbl), 1.0);
}

}  // namespace
