// The '$' framing of the MMSH body: delivery, expected types, bad frames, and
// the same bytes whatever the receive sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mmsh/MmshData.h"

namespace {

typedef MmshData::Result R;

// A frame: flag, letter, the length of what follows, then the body.
std::string Frame(uint8_t byFlag, char cId, const std::string& strBody, int iLength = -1) {
  // A negative iLength means the body's own size. A test passes a value to declare a length the
  // body doesn't have, such as 0xFFFF with an empty body.
  const uint32_t uLen = iLength < 0 ? static_cast<uint32_t>(strBody.size()) : static_cast<uint32_t>(iLength);
  std::string str;
  str += static_cast<char>(byFlag);
  str += cId;
  // The length goes low byte first: 40000 is 0x9C40, so 0x40 comes before 0x9C. Two bytes hold at
  // most 65535.
  str += static_cast<char>(uLen & 0xFF);
  str += static_cast<char>(uLen >> 8);
  return str + strBody;
}

// A data-carrying frame: the 8-byte data header and the payload.
std::string DataFrame(char cId, const std::string& strPayload, uint8_t byAF = 0, uint8_t byFlag = '$') {
  // Only bytes 5 to 7 are set, and the rest stay zero. The last two repeat the frame's length,
  // which counts this header too: a 30-byte payload gives 38, and the whole frame is 4 + 8 + 30 =
  // 42 bytes.
  std::string strHead(8, '\0');
  strHead[5] = static_cast<char>(byAF);
  strHead[6] = static_cast<char>((strPayload.size() + 8) & 0xFF);
  strHead[7] = static_cast<char>((strPayload.size() + 8) >> 8);
  return Frame(byFlag, cId, strHead + strPayload);
}

std::string Payload(char c, size_t n) { return std::string(n, c); }

// Records what the parser delivers. The parser gets this object's address as its user pointer, so
// a Collector must not be copied or moved once it is built.
struct Collector {
  MmshData data{&Collector::Sink, this};
  std::vector<std::string> vPayloads;
  // With SIZE_MAX the sink doesn't ask to stop. A test lowers it to end the parse after that many
  // payloads.
  size_t nStopAfter = SIZE_MAX;

  // Copies the bytes out, so the record doesn't depend on the parser's buffer after the call. The
  // current payload is stored before the count is tested, so the one that reaches nStopAfter is
  // kept and false is returned for it.
  static bool Sink(void* pUser, uint8_t* p, uint32_t uLen) {
    Collector* pSelf = static_cast<Collector*>(pUser);
    pSelf->vPayloads.emplace_back(reinterpret_cast<char*>(p), uLen);
    return pSelf->vPayloads.size() < pSelf->nStopAfter;
  }
  R Feed(const std::string& str) { return data.Input(reinterpret_cast<const uint8_t*>(str.data()), str.size()); }
  std::string All() const {
    std::string str;
    for (const std::string& s : vPayloads) str += s;
    return str;
  }
};

// Each row starts from the expected types, feeds its pieces in order and checks four things: the
// result of each piece, the payloads, the types expected next and the bytes left over. In the
// header rows, flag 4 opens a header in parts and 8 closes it, and 12 is both at once. Once a
// header is complete only data and end frames are expected, so a repeated header is dropped.
TEST(MmshData, Cases) {
  // With 12 bytes of framing these frames are 32, 42 and 52 bytes long. The buffered counts in the
  // table build on that: the '#' row leaves its own 20-byte frame and the 52 bytes of strD2.
  const std::string strH = DataFrame('H', Payload('h', 20), 12);
  const std::string strD1 = DataFrame('D', Payload('1', 30));
  const std::string strD2 = DataFrame('D', Payload('2', 40));
  struct Case {
    const char* pszWhat;
    uint32_t uExpected;
    std::vector<std::string> vPieces;
    // One result for each piece, in the same order.
    std::vector<R> vResults;
    std::vector<std::string> vPayloads;
    uint32_t uExpectedAfter;
    uint32_t uBufferedAfter;
  } aCases[] = {
      {"a 5000-byte header, flags 12", MmshData::kTypeH, {DataFrame('H', Payload('h', 5000), 12)}, {R::kOk},
       {Payload('h', 5000)}, MmshData::kTypeD | MmshData::kTypeE, 0},
      {"two data frames in one piece", MmshData::kTypeAll, {strD1 + strD2}, {R::kOk}, {Payload('1', 30), Payload('2', 40)},
       MmshData::kTypeAll, 0},
      {"a frame split over two pieces", MmshData::kTypeAll, {strD1.substr(0, 7), strD1.substr(7)}, {R::kOk, R::kOk},
       {Payload('1', 30)}, MmshData::kTypeAll, 0},
      {"data while a header is expected", MmshData::kTypeH, {strD1 + strH + strD2}, {R::kOk},
       {Payload('h', 20), Payload('2', 40)}, MmshData::kTypeD | MmshData::kTypeE, 0},
      {"top bit of the flag ignored", MmshData::kTypeAll, {DataFrame('D', "abcdefgh", 0, 0xA4)}, {R::kOk}, {"abcdefgh"},
       MmshData::kTypeAll, 0},
      {"flag '#' stops and keeps the frame", MmshData::kTypeAll, {strD1 + DataFrame('D', "abcdefgh", 0, '#') + strD2},
       {R::kBadFrame}, {Payload('1', 30)}, MmshData::kTypeAll, 20 + 52},
      {"end with reason 0 keeps what follows", MmshData::kTypeAll, {strD1 + Frame('$', 'E', std::string(4, '\0')) + strD2},
       {R::kEnd}, {Payload('1', 30)}, MmshData::kTypeAll, 52},
      {"a 4-byte end at the end", MmshData::kTypeAll, {strD1 + Frame('$', 'E', "")}, {R::kEnd}, {Payload('1', 30)},
       MmshData::kTypeAll, 0},
      {"data frames of sLength 4 to 15 dropped", MmshData::kTypeAll,
       {Frame('$', 'D', Payload('x', 12)) + Frame('$', 'D', Payload('x', 4)) + Frame('$', 'D', Payload('x', 15)) + strD1},
       {R::kOk}, {Payload('1', 30)}, MmshData::kTypeAll, 0},
      {"sLength 0xFFFF is a framing error", MmshData::kTypeAll, {Frame('$', 'D', "", 0xFFFF)}, {R::kBadFrame}, {},
       MmshData::kTypeAll, 4},
      {"a 40000-byte frame is a framing error", MmshData::kTypeAll, {Frame('$', 'D', Payload('x', 100), 40000)},
       {R::kBadFrame}, {}, MmshData::kTypeAll, 104},
      {"the largest frame that fits", MmshData::kTypeAll, {DataFrame('D', Payload('m', MmshData::kMaxFrameLen - 8))},
       {R::kOk}, {Payload('m', MmshData::kMaxFrameLen - 8)}, MmshData::kTypeAll, 0},
      {"unknown letters dropped", MmshData::kTypeAll, {DataFrame('Z', "abcdefgh") + DataFrame('d', "abcdefgh") + strD1},
       {R::kOk}, {Payload('1', 30)}, MmshData::kTypeAll, 0},
      {"header flags 3", MmshData::kTypeH, {DataFrame('H', Payload('h', 8), 3)}, {R::kBadHeaderFlags}, {},
       MmshData::kTypeH, 20},
      {"a header in parts is delivered whole, once", MmshData::kTypeH,
       {DataFrame('H', "part-one", 4) + DataFrame('H', "part-two", 0) + DataFrame('H', "part-end", 8) + strH + strD1},
       {R::kOk}, {"part-one", "part-two", "part-end", Payload('1', 30)}, MmshData::kTypeD | MmshData::kTypeE, 0},
      {"a change, then its header", MmshData::kTypeC, {strD1 + Frame('$', 'C', "") + strD1 + strH + strD2}, {R::kOk},
       {Payload('h', 20), Payload('2', 40)}, MmshData::kTypeD | MmshData::kTypeE, 0},
      {"the header of the play answer is not delivered again", MmshData::kTypeH, {strH, strH + strD1},
       {R::kOk, R::kOk}, {Payload('h', 20), Payload('1', 30)}, MmshData::kTypeD | MmshData::kTypeE, 0},
  };
  for (const Case& c : aCases) {
    // A new parser for each row, so neither leftover bytes nor expected types pass from one case
    // to the next.
    Collector collector;
    collector.data.SetExpectedTypes(c.uExpected);
    std::vector<R> vResults;
    for (const std::string& strPiece : c.vPieces) vResults.push_back(collector.Feed(strPiece));
    EXPECT_EQ(vResults, c.vResults) << c.pszWhat;
    EXPECT_EQ(collector.vPayloads, c.vPayloads) << c.pszWhat;
    EXPECT_EQ(collector.data.ExpectedTypes(), c.uExpectedAfter) << c.pszWhat;
    EXPECT_EQ(collector.data.Buffered(), c.uBufferedAfter) << c.pszWhat;
  }
}

TEST(MmshData, RefusedInput) {
  Collector collector;
  const uint8_t aByte[1] = {'$'};
  // A null pointer and a zero length both report kNoRoom, so a caller has to skip empty receives.
  EXPECT_EQ(collector.data.Input(nullptr, 4), R::kNoRoom);
  EXPECT_EQ(collector.data.Input(aByte, 0), R::kNoRoom);
  // Three bytes are less than the 4-byte start of a frame, so they are held and the result is kOk.
  EXPECT_EQ(collector.Feed(std::string(3, '$')), R::kOk);
  std::string strBig(MmshData::kBufferSize, 'x');
  // The 3 bytes held and kBufferSize - 2 more come to one byte over the buffer. The input is
  // refused whole, as the count below still shows 3.
  EXPECT_EQ(collector.data.Parse(reinterpret_cast<const uint8_t*>(strBig.data()), MmshData::kBufferSize - 2), R::kNoRoom);
  EXPECT_EQ(collector.data.Buffered(), 3u);
}

TEST(MmshData, ExactlyOneBufferOfFrames) {
  // 32768 bytes: 7 frames of 4104 + one of 4040, fed as one receive.
  std::string str;
  // Each frame is 4096 + 12 = 4108 bytes, so the seven take 28756.
  for (int i = 0; i < 7; ++i) str += DataFrame('D', Payload(static_cast<char>('a' + i), 4096));
  // The last frame fills the rest: 32768 - 28756 - 12 leaves a payload of 4000 bytes.
  str += DataFrame('D', Payload('z', 32768 - str.size() - 12));
  ASSERT_EQ(str.size(), MmshData::kBufferSize);
  Collector collector;
  EXPECT_EQ(collector.Feed(str), R::kOk);
  EXPECT_EQ(collector.vPayloads.size(), 8u);
  EXPECT_EQ(collector.data.Buffered(), 0u);
}

TEST(MmshData, SinkStopEndsTheParse) {
  Collector collector;
  collector.nStopAfter = 1;
  const std::string strD = DataFrame('D', "abcdefgh");
  // The sink refuses more after the first payload. That frame is already consumed, so only the
  // second one, 20 bytes, stays buffered.
  EXPECT_EQ(collector.Feed(strD + strD), R::kStopped);
  EXPECT_EQ(collector.vPayloads.size(), 1u);
  EXPECT_EQ(collector.data.Buffered(), strD.size());
}

// A stream cut into two pieces at every offset gives what one piece gives.
TEST(MmshData, EverySplitGivesTheSameBytes) {
  std::string str = DataFrame('H', Payload('h', 791), 12);
  for (int i = 0; i < 6; ++i) str += DataFrame('D', Payload(static_cast<char>('0' + i), 100 + 301 * i));
  // The length 4 is given because the text holds zeros, which would otherwise end the string after
  // its first byte.
  str += Frame('$', 'E', std::string("\x01\0\0\0", 4));
  Collector whole;
  whole.data.SetExpectedTypes(MmshData::kTypeH);
  // The uncut stream is the reference, so the test stops here if it fails.
  ASSERT_EQ(whole.Feed(str), R::kEnd);
  // Cuts run from 1 to size - 1, which keeps both pieces non-empty; an empty one would return
  // kNoRoom. The first piece lacks at least the last byte of the end frame, so it must give kOk
  // and the second kEnd.
  for (size_t nCut = 1; nCut < str.size(); ++nCut) {
    Collector split;
    split.data.SetExpectedTypes(MmshData::kTypeH);
    R eFirst = split.Feed(str.substr(0, nCut));
    R eSecond = split.Feed(str.substr(nCut));
    ASSERT_EQ(eFirst, R::kOk) << nCut;
    ASSERT_EQ(eSecond, R::kEnd) << nCut;
    ASSERT_EQ(split.All(), whole.All()) << nCut;
    // Equal joined bytes could still hide a payload delivered in two parts, so the number of
    // payloads is compared as well.
    ASSERT_EQ(split.vPayloads.size(), whole.vPayloads.size()) << nCut;
  }
}

// VLC's play answer body (its '$H' and three '$D'), recorded; the fuzz seed
// carries three bytes of run settings in front.
TEST(MmshData, VlcCaptureAtEverySplit) {
  const std::string strFile = __FILE__;
  // The seed is found relative to this source file. If __FILE__ is a relative path, it is resolved
  // from the directory the test runs in.
  const std::string strPath = strFile.substr(0, strFile.rfind('/')) + "/../../fuzz/corpus/mmsh_data/vlc_play";
  std::ifstream in(strPath, std::ios::binary);
  ASSERT_TRUE(in.good()) << strPath;
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  const std::string strSeed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(strSeed.size(), 3u);
  const std::string str = strSeed.substr(3);
  Collector whole;
  whole.data.SetExpectedTypes(MmshData::kTypeH);
  // The recording holds no end frame, so the whole of it gives kOk, as does each piece below.
  ASSERT_EQ(whole.Feed(str), R::kOk);
  ASSERT_EQ(whole.vPayloads.size(), 4u);
  EXPECT_EQ(whole.vPayloads[0].size(), 783u);
  EXPECT_EQ(whole.vPayloads[0].substr(0, 8), std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8));
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(whole.vPayloads[i].size(), 4096u);
  for (size_t nCut = 1; nCut < str.size(); ++nCut) {
    Collector split;
    split.data.SetExpectedTypes(MmshData::kTypeH);
    ASSERT_EQ(split.Feed(str.substr(0, nCut)), R::kOk) << nCut;
    ASSERT_EQ(split.Feed(str.substr(nCut)), R::kOk) << nCut;
    // Compares the payloads one by one, so the boundaries between them must match too.
    ASSERT_EQ(split.vPayloads, whole.vPayloads) << nCut;
  }
}

}  // namespace
