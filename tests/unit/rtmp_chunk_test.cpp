// The RTMP chunk stream: headers of the four formats, extended timestamps,
// chunks split over receives, interleaved chunk streams, the bounds on
// chunk sizes and lengths; the writer; and DataBuffer.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/ReportCodes.h"
#include "rtmp/DataBuffer.h"
#include "rtmp/RtmpChunkReader.h"
#include "rtmp/RtmpChunkWriter.h"
#include "rtmp/RtmpMessageType.h"
#include "rtmp/RtmpReceiveResult.h"
#include "vqc.h"

namespace {

// Wire images are built as byte vectors, so expected and received bytes compare with one
// EXPECT_EQ, and several fragments can be joined with insert.
typedef std::vector<uint8_t> Bytes;

struct Message {
  RtmpChunkHeader stHeader;
  Bytes data;
};

class Collector : public RtmpMessageSink {
 public:
  int32_t OnRtmpMessage(const RtmpChunkHeader& stHeader, uint8_t* pData, int32_t nLen) override {
    // The payload is copied, so the checks that run after Feed has returned do not depend on what
    // the reader does with its buffer afterwards. Returning 0 tells the reader that the message
    // was taken.
    messages.push_back({stHeader, Bytes(pData, pData + nLen)});
    return 0;
  }
  std::vector<Message> messages;
};

// Big-endian, highest byte first, as RTMP wants for times and lengths: Put(300, 3) writes 00 01
// 2C. Bits above nBytes bytes are cut off without notice, so callers have to keep the value in
// range.
void Put(Bytes* pOut, uint32_t uValue, int32_t nBytes) {
  for (int32_t i = nBytes - 1; i >= 0; --i) pOut->push_back(static_cast<uint8_t>(uValue >> (8 * i)));
}

// A basic header of any form.
void Basic(Bytes* pOut, uint8_t nFmt, uint32_t nCsId) {
  // One byte holds ids 2 to 63 in its low six bits. The values 0 and 1 there select the two longer
  // forms, so an id below 2 must not be passed in.
  if (nCsId < 64) {
    pOut->push_back(static_cast<uint8_t>(nFmt << 6 | nCsId));
  } else if (nCsId < 320) {
    pOut->push_back(static_cast<uint8_t>(nFmt << 6));
    pOut->push_back(static_cast<uint8_t>(nCsId - 64));
  } else {
    // The three-byte form puts the low byte of id - 64 first. Id 592 gives 528, or 0x210, and so
    // the bytes 01 10 02. The largest id that fits is 64 + 65535.
    pOut->push_back(static_cast<uint8_t>(nFmt << 6 | 1));
    pOut->push_back(static_cast<uint8_t>((nCsId - 64) & 0xFF));
    pOut->push_back(static_cast<uint8_t>((nCsId - 64) >> 8));
  }
}

// 12 bytes with a one-byte basic header, 16 with the extended timestamp. A time of exactly
// 0xFFFFFF needs the extended field too, because that value in the 3-byte field is the mark that
// announces it.
void Fmt0(Bytes* pOut, uint32_t nCsId, uint32_t uTime, uint32_t uLen, uint8_t uType, uint32_t nMsId = 1) {
  Basic(pOut, 0, nCsId);
  Put(pOut, uTime >= 0xFFFFFF ? 0xFFFFFF : uTime, 3);
  Put(pOut, uLen, 3);
  pOut->push_back(uType);
  // The message stream id is the one little-endian field of the header, so Put can't write it.
  for (int32_t i = 0; i < 4; ++i) pOut->push_back(static_cast<uint8_t>(nMsId >> (8 * i)));
  if (uTime >= 0xFFFFFF) Put(pOut, uTime, 4);
}

// Has no extended form: uDelta must stay below 0xFFFFFF. The message stream id is left out, and
// the reader takes it from the chunk stream's earlier header.
void Fmt1(Bytes* pOut, uint32_t nCsId, uint32_t uDelta, uint32_t uLen, uint8_t uType) {
  Basic(pOut, 1, nCsId);
  Put(pOut, uDelta, 3);
  Put(pOut, uLen, 3);
  pOut->push_back(uType);
}

// Carries a time delta only; length, type and message stream id come from the chunk stream's
// previous header. A delta from 0xFFFFFF up goes into the 4 bytes after the header, as in Fmt0.
void Fmt2(Bytes* pOut, uint32_t nCsId, uint32_t uDelta) {
  Basic(pOut, 2, nCsId);
  Put(pOut, uDelta >= 0xFFFFFF ? 0xFFFFFF : uDelta, 3);
  if (uDelta >= 0xFFFFFF) Put(pOut, uDelta, 4);
}

void Payload(Bytes* pOut, uint32_t uLen, uint8_t uFill) { pOut->insert(pOut->end(), uLen, uFill); }

class RtmpChunkTest : public ::testing::Test {
 protected:
  // The reader is a fixture member, so its chunk stream state carries over from one Feed to the
  // next within a test, while each test starts with a new one.
  int32_t Feed(const Bytes& bytes) { return m_reader.Feed(bytes.data(), static_cast<int32_t>(bytes.size()), &m_sink); }
  // Feeds in pieces of nStep bytes; the last piece's result.
  int32_t FeedInPieces(const Bytes& bytes, size_t uStep) {
    int32_t nRet = 0;
    // uStep must be above 0, or the loop would not advance. Empty input skips the loop and gives
    // 0.
    for (size_t i = 0; i < bytes.size(); i += uStep) {
      const size_t uLen = std::min(uStep, bytes.size() - i);
      nRet = m_reader.Feed(bytes.data() + i, static_cast<int32_t>(uLen), &m_sink);
      // Needing more bytes is the normal answer in the middle of a header or payload, so feeding
      // goes on. Another nonzero code ends the loop at once and reaches the caller, rather than
      // being overwritten by the next piece.
      if (nRet != 0 && nRet != kRtmpNeedMoreCode) return nRet;
    }
    return nRet;
  }

  // No reporter is attached here; the test of refused lengths passes one in.
  RtmpChunkReader m_reader{nullptr, 1};
  Collector m_sink;
};

TEST_F(RtmpChunkTest, FourFormatsAndTimestamps) {
  Bytes bytes;
  Fmt0(&bytes, 4, 1000, 3, 20);  // command
  Payload(&bytes, 3, 'a');
  Fmt1(&bytes, 4, 40, 2, 18);  // delta 40, new length and type
  Payload(&bytes, 2, 'b');
  Fmt2(&bytes, 4, 10);  // delta 10, same length
  Payload(&bytes, 2, 'c');
  Basic(&bytes, 3, 4);  // a new message: adds the last delta again
  Payload(&bytes, 2, 'd');
  // One byte per Feed puts a receive boundary inside each multi-byte header field and payload.
  ASSERT_EQ(0, FeedInPieces(bytes, 1));
  ASSERT_EQ(4u, m_sink.messages.size());
  // Format 0 sets the absolute time 1000; then 1000 + 40 = 1040, 1040 + 10 = 1050, and the
  // format-3 header repeats the 10 for 1060.
  const uint32_t kTimes[] = {1000, 1040, 1050, 1060};
  const uint8_t kTypes[] = {20, 18, 18, 18};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(kTimes[i], m_sink.messages[i].stHeader.nTimeStamp) << i;
    EXPECT_EQ(kTypes[i], m_sink.messages[i].stHeader.nMsgTypeId) << i;
    EXPECT_EQ(1u, m_sink.messages[i].stHeader.nMsId) << i;
  }
  EXPECT_EQ(Bytes(2, 'd'), m_sink.messages[3].data);
}

TEST_F(RtmpChunkTest, ExtendedTimestampsAlsoOnFormat3) {
  // 300 bytes of video at chunk size 128: three chunks, the format-3 ones
  // with the 4-byte extended timestamp too.
  Bytes bytes;
  // 0x1000000 does not fit the 3-byte field, so the header grows from 12 to 16 bytes, which
  // uFirstHeader confirms below.
  Fmt0(&bytes, 6, 0x1000000, 300, 9);
  const size_t uFirstHeader = bytes.size();
  Payload(&bytes, 128, 'v');
  for (int32_t i = 0; i < 2; ++i) {
    Basic(&bytes, 3, 6);
    Put(&bytes, 0x1000000, 4);
    // 128 + 128 + 44 = 300. The last chunk is short because only the rest of the message is left.
    Payload(&bytes, i == 0 ? 128 : 44, 'v');
  }
  ASSERT_EQ(0, FeedInPieces(bytes, 7));
  ASSERT_EQ(1u, m_sink.messages.size());
  EXPECT_EQ(0x1000000u, m_sink.messages[0].stHeader.nTimeStamp);
  // Media arrive as the chunk sequence, headers included.
  EXPECT_EQ(bytes, m_sink.messages[0].data);
  EXPECT_EQ(16u, uFirstHeader);
  // A format-2 delta past 0xFFFFFF on the next message.
  Bytes next;
  // Length 300 and type 9 are inherited, so this message again needs three chunks. Its time is
  // 0x1000000 + 0x1000001 = 0x2000001.
  Fmt2(&next, 6, 0x1000001);
  Payload(&next, 128, 'w');
  Basic(&next, 3, 6);
  // The continuation chunks repeat the extended delta of the header that began the message. The
  // reader must consume these 4 bytes without adding them to the time again.
  Put(&next, 0x1000001, 4);
  Payload(&next, 128, 'w');
  Basic(&next, 3, 6);
  Put(&next, 0x1000001, 4);
  Payload(&next, 44, 'w');
  ASSERT_EQ(0, Feed(next));
  ASSERT_EQ(2u, m_sink.messages.size());
  EXPECT_EQ(0x2000001u, m_sink.messages[1].stHeader.nTimeStamp);
}

TEST_F(RtmpChunkTest, SplitHeaderCountsItsDeltaOnce) {
  Bytes bytes;
  Fmt0(&bytes, 7, 100, 4, 8);
  Payload(&bytes, 4, 'a');
  Fmt2(&bytes, 7, 23);
  Payload(&bytes, 4, 'b');
  Fmt2(&bytes, 7, 23);
  Payload(&bytes, 4, 'c');
  // The wire is 32 bytes: 12 + 4, then twice 4 + 4. Steps 1 to 5 cut headers at different places,
  // and 64 delivers it all at once as the reference. Adding a delta before its header is complete
  // would count 23 more than once and miss 123 and 146.
  for (size_t uStep : {1u, 2u, 3u, 5u, 64u}) {
    RtmpChunkReader reader(nullptr, 1);
    Collector sink;
    for (size_t i = 0; i < bytes.size(); i += uStep) {
      const int32_t nRet =
          reader.Feed(bytes.data() + i, static_cast<int32_t>(std::min(uStep, bytes.size() - i)), &sink);
      ASSERT_TRUE(nRet == 0 || nRet == kRtmpNeedMoreCode) << uStep;
    }
    ASSERT_EQ(3u, sink.messages.size()) << uStep;
    EXPECT_EQ(100u, sink.messages[0].stHeader.nTimeStamp);
    EXPECT_EQ(123u, sink.messages[1].stHeader.nTimeStamp) << uStep;
    EXPECT_EQ(146u, sink.messages[2].stHeader.nTimeStamp) << uStep;
  }
}

// Format 1 to 3 headers continue the state of their own chunk stream, also
// when two chunk streams carry messages of one kind.
TEST(RtmpChunkStreamsTest, EachChunkStreamKeepsItsOwnState) {
  // uLen is the number of bytes the sink gets. Commands and data messages arrive as bare payload,
  // so it equals the message length, unlike for audio and video, where chunk headers are counted
  // in.
  struct Expected {
    uint32_t nCsId;
    uint8_t uType;
    uint32_t uTime;
    uint32_t nMsId;
    uint32_t uLen;
  };
  // A command on chunk stream 3 (message stream 0), then data on 5 (message stream 1).
  Bytes twoStreams;
  Fmt0(&twoStreams, 3, 100, 3, RtmpMessageType::kAmf0Command, 0);
  Payload(&twoStreams, 3, 'a');
  Fmt0(&twoStreams, 5, 200, 2, RtmpMessageType::kAmf0Data, 1);
  Payload(&twoStreams, 2, 'b');
  const Expected kFirstTwo[] = {{3, RtmpMessageType::kAmf0Command, 100, 0, 3},
                                {5, RtmpMessageType::kAmf0Data, 200, 1, 2}};

  // The last header before this one belongs to chunk stream 5. A reader with one shared state
  // would give 200 + 10 = 210 and message stream 1; the right answer is 100 + 10 = 110 and message
  // stream 0.
  Bytes format1 = twoStreams;
  Fmt1(&format1, 3, 10, 4, RtmpMessageType::kAmf0Command);
  Payload(&format1, 4, 'c');
  Bytes format2 = twoStreams;
  // The length is inherited here as well: 3 from chunk stream 3, not the 2 of chunk stream 5. The
  // time is 100 + 5 = 105.
  Fmt2(&format2, 3, 5);
  Payload(&format2, 3, 'c');
  // Each stream's own last delta, for a format-3 chunk that starts a message.
  Bytes format3 = twoStreams;
  Fmt1(&format3, 3, 10, 1, RtmpMessageType::kAmf0Command);
  Payload(&format3, 1, 'c');
  Fmt1(&format3, 5, 50, 1, RtmpMessageType::kAmf0Data);
  Payload(&format3, 1, 'd');
  // Chunk stream 3 adds its own 10 again, 110 + 10 = 120, and chunk stream 5 below adds its own
  // 50, 250 + 50 = 300, although their headers alternate.
  Basic(&format3, 3, 3);
  Payload(&format3, 1, 'e');
  Basic(&format3, 3, 5);
  Payload(&format3, 1, 'f');
  // A message cut by a message of its kind on another chunk stream is
  // dropped whole; the next message of that stream arrives.
  Bytes cut;
  // 200 bytes need chunks of 128 and 72. The data message on chunk stream 5 comes between them,
  // and commands and data count as one kind for assembly.
  Fmt0(&cut, 3, 0, 200, RtmpMessageType::kAmf0Command, 0);
  Payload(&cut, 128, 'a');
  Fmt0(&cut, 5, 20, 2, RtmpMessageType::kAmf0Data, 1);
  Payload(&cut, 2, 'b');
  // The remaining 72 bytes still have to be read off the wire as part of the dropped message;
  // otherwise they would be taken for headers.
  Basic(&cut, 3, 3);
  Payload(&cut, 72, 'a');
  // The dropped message still counts for the header state: the delta gives 0 + 30 = 30, and the
  // length of 200 is inherited from it.
  Fmt2(&cut, 3, 30);
  Payload(&cut, 128, 'c');
  Basic(&cut, 3, 3);
  Payload(&cut, 72, 'c');

  struct Case {
    const char* pszWhat;
    Bytes wire;
    std::vector<Expected> expected;
  } const kCases[] = {
      {"format 1", format1, {kFirstTwo[0], kFirstTwo[1], {3, RtmpMessageType::kAmf0Command, 110, 0, 4}}},
      {"format 2", format2, {kFirstTwo[0], kFirstTwo[1], {3, RtmpMessageType::kAmf0Command, 105, 0, 3}}},
      {"format 3",
       format3,
       {kFirstTwo[0], kFirstTwo[1], {3, RtmpMessageType::kAmf0Command, 110, 0, 1},
        {5, RtmpMessageType::kAmf0Data, 250, 1, 1}, {3, RtmpMessageType::kAmf0Command, 120, 0, 1},
        {5, RtmpMessageType::kAmf0Data, 300, 1, 1}}},
      {"cut", cut, {{5, RtmpMessageType::kAmf0Data, 20, 1, 2}, {3, RtmpMessageType::kAmf0Command, 30, 0, 200}}},
  };
  for (const Case& c : kCases) {
    // Each case runs byte by byte and in one Feed, since the result must not depend on how the
    // receives fall.
    for (size_t uStep : {size_t(1), c.wire.size()}) {
      SCOPED_TRACE(std::string(c.pszWhat) + " in pieces of " + std::to_string(uStep));
      RtmpChunkReader reader(nullptr, 1);
      Collector sink;
      int32_t nRet = 0;
      // A failure code ends the loop, so nRet still holds it for the check below.
      for (size_t i = 0; i < c.wire.size() && (nRet == 0 || nRet == kRtmpNeedMoreCode); i += uStep) {
        nRet = reader.Feed(c.wire.data() + i, static_cast<int32_t>(std::min(uStep, c.wire.size() - i)), &sink);
      }
      EXPECT_EQ(0, nRet);
      ASSERT_EQ(c.expected.size(), sink.messages.size());
      for (size_t i = 0; i < c.expected.size(); ++i) {
        const RtmpChunkHeader& h = sink.messages[i].stHeader;
        EXPECT_EQ(c.expected[i].nCsId, h.nCsId) << i;
        EXPECT_EQ(c.expected[i].uType, h.nMsgTypeId) << i;
        EXPECT_EQ(c.expected[i].uTime, h.nTimeStamp) << i;
        EXPECT_EQ(c.expected[i].nMsId, h.nMsId) << i;
        EXPECT_EQ(c.expected[i].uLen, sink.messages[i].data.size()) << i;
      }
    }
  }
  // The cut message's bytes never reach the sink.
  RtmpChunkReader reader(nullptr, 1);
  Collector sink;
  ASSERT_EQ(0, reader.Feed(cut.data(), static_cast<int32_t>(cut.size()), &sink));
  ASSERT_EQ(2u, sink.messages.size());
  EXPECT_EQ(Bytes(200, 'c'), sink.messages[1].data);
}

TEST(RtmpChunkStreamsTest, AtMost64ChunkStreams) {
  Bytes wire;
  // Ids 2 to 65 make 64 chunk streams. With length 0 the header is the whole message, so no
  // payload follows; ids 64 and 65 use the two-byte basic header.
  for (uint32_t nCsId = 2; nCsId < 2 + 64; ++nCsId) Fmt0(&wire, nCsId, 0, 0, RtmpMessageType::kAmf0Command);
  RtmpChunkReader reader(nullptr, 1);
  Collector sink;
  ASSERT_EQ(0, reader.Feed(wire.data(), static_cast<int32_t>(wire.size()), &sink));
  Bytes more;
  Fmt0(&more, 2, 0, 0, RtmpMessageType::kAmf0Command);
  EXPECT_EQ(0, reader.Feed(more.data(), static_cast<int32_t>(more.size()), &sink)) << "a known one goes on";
  more.clear();
  // Id 66 would be the 65th chunk stream. Id 2 above was accepted because it already has its state
  // and takes no new place.
  Fmt0(&more, 66, 0, 0, RtmpMessageType::kAmf0Command);
  EXPECT_EQ(VQC_ERR_PROTOCOL, reader.Feed(more.data(), static_cast<int32_t>(more.size()), &sink));
}

// The report of a refused length names the fields of the header refused.
TEST(RtmpChunkStreamsTest, RefusedLengthReportsTheHeaderRead) {
  // Video on chunk stream 6 at 40 ms, message stream 1; its last header has format 3.
  Bytes before;
  Fmt0(&before, 6, 40, 130, RtmpMessageType::kVideo, 1);
  Payload(&before, 128, 'v');
  Basic(&before, 3, 6);
  Payload(&before, 2, 'v');
  Bytes format0;
  Fmt0(&format0, 7, 500, 0x200001, RtmpMessageType::kAudio, 2);
  Bytes format1;
  // Sent on a known chunk stream, so the time is 40 + 10 = 50 and message stream 1 is inherited.
  // The report must show format 1, not the 3 of the header before. 0x200001 is 2097153, one above
  // the limit.
  Fmt1(&format1, 6, 10, 0x200001, RtmpMessageType::kVideo);
  struct Case {
    Bytes header;
    const char* pszFields;
  } const kCases[] = {
      {format0, "PayloadLen is too Large, 2097153! bCompleted:0,nCsId:7,nMsId:2,nFmt:0,nMsgTypeId:8,nTimeStamp:500"},
      {format1, "PayloadLen is too Large, 2097153! bCompleted:0,nCsId:6,nMsId:1,nFmt:1,nMsgTypeId:9,nTimeStamp:50"},
  };
  for (const Case& c : kCases) {
    std::vector<std::pair<uint32_t, std::string>> reports;
    ErrorCodeReporter reporter;
    // The lambda captures nothing, so it can serve as a plain callback; it reaches the vector
    // through pUser. The text is copied into a std::string for the checks after Feed.
    reporter.SetCallback(1, [](void* pRecord, void* pUser) {
      const ErrorCodeRecord* p = static_cast<ErrorCodeRecord*>(pRecord);
      static_cast<std::vector<std::pair<uint32_t, std::string>>*>(pUser)->push_back({p->uCode, p->pszText});
    }, &reports);
    RtmpChunkReader reader(&reporter, 1);
    Collector sink;
    ASSERT_EQ(0, reader.Feed(before.data(), static_cast<int32_t>(before.size()), &sink));
    ErrorCodeReporter::Reset(&reporter, 0);
    EXPECT_EQ(VQC_ERR_PROTOCOL, reader.Feed(c.header.data(), static_cast<int32_t>(c.header.size()), &sink));
    // Exactly one report shows both that the accepted bytes caused none and that the refusal is
    // reported once.
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(kReportRtmpPayloadLarge, reports[0].first);
    EXPECT_NE(std::string::npos, reports[0].second.find(c.pszFields)) << reports[0].second;
  }
}

TEST_F(RtmpChunkTest, InterleavedChunkStreamsAssembleApart) {
  // Audio and video of 200 bytes each, their chunks alternating.
  Bytes audio, video, wire;
  Fmt0(&audio, 4, 5, 200, 8);
  Payload(&audio, 128, 'a');
  Fmt0(&video, 6, 7, 200, 9);
  Payload(&video, 128, 'v');
  wire = audio;
  wire.insert(wire.end(), video.begin(), video.end());
  Bytes audioRest, videoRest;
  Basic(&audioRest, 3, 4);
  Payload(&audioRest, 72, 'a');
  Basic(&videoRest, 3, 6);
  Payload(&videoRest, 72, 'v');
  // The video rest goes first, so the message that started second is completed first and is
  // expected at index 0.
  wire.insert(wire.end(), videoRest.begin(), videoRest.end());
  wire.insert(wire.end(), audioRest.begin(), audioRest.end());
  ASSERT_EQ(0, Feed(wire));
  ASSERT_EQ(2u, m_sink.messages.size());
  EXPECT_EQ(9u, m_sink.messages[0].stHeader.nMsgTypeId);
  // The expected data are the video's own two chunks, headers included, joined as if no audio had
  // come between them.
  video.insert(video.end(), videoRest.begin(), videoRest.end());
  EXPECT_EQ(video, m_sink.messages[0].data);
  audio.insert(audio.end(), audioRest.begin(), audioRest.end());
  EXPECT_EQ(audio, m_sink.messages[1].data);
}

TEST_F(RtmpChunkTest, BasicHeaderForms) {
  // The low six bits of 0x01 select the three-byte form, and the id is 64 + 0x10 + 0x02 * 256 =
  // 592.
  const uint8_t kThreeByte[] = {0x01, 0x10, 0x02};
  EXPECT_EQ(kRtmpNeedMoreCode, m_reader.Feed(kThreeByte, 2, &m_sink)) << "waits for the third byte";
  Bytes bytes;
  Fmt0(&bytes, 592, 0, 1, 20);
  // Checks the helper Basic against the bytes written out by hand, so that the id test below rests
  // on a known encoding.
  EXPECT_EQ(Bytes(kThreeByte, kThreeByte + 3), Bytes(bytes.begin(), bytes.begin() + 3));
  Payload(&bytes, 1, 5);
  // A new reader is needed because m_reader is still holding the two bytes of an unfinished
  // header.
  RtmpChunkReader reader(nullptr, 1);
  ASSERT_EQ(0, reader.Feed(bytes.data(), static_cast<int32_t>(bytes.size()), &m_sink));
  ASSERT_EQ(1u, m_sink.messages.size());
  EXPECT_EQ(592u, m_sink.messages[0].stHeader.nCsId);
}

TEST_F(RtmpChunkTest, ChunkSizesAndLengthsAreBounded) {
  EXPECT_EQ(VQC_ERR_PROTOCOL, m_reader.SetInChunkSize(0));
  EXPECT_EQ(VQC_ERR_PROTOCOL, m_reader.SetInChunkSize(0x80000000u));
  // A refused size leaves the old one in force, here the default of 128.
  EXPECT_EQ(128u, m_reader.GetInChunkSize());
  EXPECT_EQ(0, m_reader.SetInChunkSize(1));
  EXPECT_EQ(0, m_reader.SetInChunkSize(0x7FFFFFFF));

  struct Case {
    uint32_t uLen;
    // One byte above the limit, and the largest value the 3-byte length field can hold. Only the
    // header is fed, so the refusal has to come before a byte of payload.
    int32_t nResult;
  } const kCases[] = {{0x200001, VQC_ERR_PROTOCOL}, {0xFFFFFF, VQC_ERR_PROTOCOL}};
  for (const Case& c : kCases) {
    RtmpChunkReader reader(nullptr, 1);
    Bytes bytes;
    Fmt0(&bytes, 6, 0, c.uLen, 9);
    EXPECT_EQ(c.nResult, reader.Feed(bytes.data(), static_cast<int32_t>(bytes.size()), &m_sink)) << c.uLen;
  }
  // Exactly 0x200000 bytes in one chunk are taken (the chunk size is 0x7FFFFFFF now).
  Bytes big;
  Fmt0(&big, 6, 0, 0x200000, 9);
  Payload(&big, 0x200000, 'x');
  ASSERT_EQ(0, FeedInPieces(big, 32768));
  ASSERT_EQ(1u, m_sink.messages.size());
  // Video is delivered with its chunk header, so the size is 0x200000 + 12.
  EXPECT_EQ(big.size(), m_sink.messages[0].data.size());
}

TEST_F(RtmpChunkTest, ChunkSizeOneCarriesAMessage) {
  ASSERT_EQ(0, m_reader.SetInChunkSize(1));
  Bytes bytes;
  // Three bytes at chunk size 1 make three chunks with a one-byte format-3 header before the
  // second and third. The sink gets only x, y, y, because a command is delivered without headers.
  Fmt0(&bytes, 3, 0, 3, 20);
  bytes.push_back('x');
  for (int32_t i = 0; i < 2; ++i) {
    Basic(&bytes, 3, 3);
    bytes.push_back('y');
  }
  ASSERT_EQ(0, Feed(bytes));
  ASSERT_EQ(1u, m_sink.messages.size());
  EXPECT_EQ(Bytes({'x', 'y', 'y'}), m_sink.messages[0].data);
}

TEST_F(RtmpChunkTest, UnknownStreamsAndTypes) {
  Bytes unknownCs;
  // A format-2 header has no length or type of its own, and chunk stream 9 has no earlier header
  // to take them from, so it is refused.
  Fmt2(&unknownCs, 9, 1);
  EXPECT_EQ(VQC_ERR_PROTOCOL, Feed(unknownCs));

  // An unknown type is assembled apart and dropped; the video entry it
  // would have overwritten goes on.
  RtmpChunkReader reader(nullptr, 1);
  Bytes bytes;
  Fmt0(&bytes, 6, 50, 130, 9);
  Payload(&bytes, 128, 'v');
  Fmt0(&bytes, 7, 0, 140, 99);
  Payload(&bytes, 128, 'u');
  Basic(&bytes, 3, 7);
  Payload(&bytes, 12, 'u');
  // The video goes on at byte 128 after the whole unknown message has passed: 128 + 2 = 130.
  Basic(&bytes, 3, 6);
  Payload(&bytes, 2, 'v');
  // A zero-length message reaches nobody.
  Fmt0(&bytes, 4, 0, 0, 20);
  ASSERT_EQ(0, reader.Feed(bytes.data(), static_cast<int32_t>(bytes.size()), &m_sink));
  ASSERT_EQ(1u, m_sink.messages.size());
  EXPECT_EQ(9u, m_sink.messages[0].stHeader.nMsgTypeId);
  EXPECT_EQ(50u, m_sink.messages[0].stHeader.nTimeStamp);
}

TEST(RtmpChunkWriterTest, SplitsAtTheChunkSize) {
  DataBuffer out;
  out.Init(4096);
  RtmpChunkHeader stHeader;
  stHeader.nCsId = 3;
  stHeader.nMsId = 1;
  stHeader.nMsgTypeId = 20;
  stHeader.nPayloadLen = 300;
  const Bytes payload(300, 'p');
  ASSERT_EQ(0, RtmpChunkWriter::MsgToChunk(payload.data(), stHeader, 128, &out));
  // 300 bytes split into 128 + 128 + 44: one 12-byte header and two one-byte format-3 headers, 314
  // in all.
  ASSERT_EQ(12 + 300 + 2, out.GetLen());
  const uint8_t* p = out.GetData();
  EXPECT_EQ(0x03, p[0]);
  // Offsets within the format-0 header: time at 1 to 3, length at 4 to 6, type at 7, and the
  // message stream id from 8 with its low byte first.
  EXPECT_EQ(300, p[4] << 16 | p[5] << 8 | p[6]);
  EXPECT_EQ(0x01, p[8]);
  // 0xC3 is format 3 in the top two bits and chunk stream 3 below them. The headers sit at 140 and
  // 269, each right after 128 bytes of payload.
  EXPECT_EQ(0xC3, p[12 + 128]);
  EXPECT_EQ(0xC3, p[12 + 128 + 1 + 128]);

  // What it writes reads back.
  RtmpChunkReader reader(nullptr, 1);
  Collector sink;
  ASSERT_EQ(0, reader.Feed(out.GetData(), out.GetLen(), &sink));
  ASSERT_EQ(1u, sink.messages.size());
  EXPECT_EQ(payload, sink.messages[0].data);

  // A message that does not fit leaves what was there.
  stHeader.nPayloadLen = 4000;
  const Bytes large(4000, 'l');
  EXPECT_EQ(VQC_ERR_CREATE, RtmpChunkWriter::MsgToChunk(large.data(), stHeader, 128, &out));
  EXPECT_EQ(12 + 300 + 2, out.GetLen());
  EXPECT_EQ(VQC_ERR_PARAM, RtmpChunkWriter::MsgToChunk(payload.data(), stHeader, 0, &out));
}

TEST(DataBufferTest, FixedCapacity) {
  DataBuffer buffer;
  buffer.Init(8);
  // Init only sets the capacity; the storage comes with a later write, so GetData gives null until
  // then.
  EXPECT_EQ(nullptr, buffer.GetData());
  EXPECT_EQ(-2, buffer.Skip(0)) << "no storage yet";
  const uint8_t kBytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(-2, buffer.Write(kBytes, 9)) << "over the capacity";
  EXPECT_EQ(0, buffer.GetLen());
  EXPECT_EQ(0, buffer.Write(kBytes, 6));
  // 6 + 3 = 9 is over the capacity of 8. A write is taken whole or refused.
  EXPECT_EQ(-2, buffer.Write(kBytes, 3));
  EXPECT_EQ(-2, buffer.Write(nullptr, 1));
  EXPECT_EQ(-2, buffer.Skip(7));
  // Skip drops bytes at the front, so the data now begin at 3. Skipping 7 was refused because only
  // 6 were held.
  EXPECT_EQ(0, buffer.Skip(2));
  EXPECT_EQ(3, buffer.GetData()[0]);
  buffer.Reset();
  EXPECT_EQ(0, buffer.GetLen());
  // After Reset the full 8 bytes fit again, including the room of the two skipped bytes.
  EXPECT_EQ(0, buffer.Write(kBytes, 8));
}

}  // namespace

TEST(RtmpReceiveResultTest, EachOutcomeCarriesItsPublicCode) {
  const struct {
    RtmpReceiveResult eResult;
    int32_t nCode;
  } kCases[] = {
      {RtmpReceiveResult::kDone, 0},
      {RtmpReceiveResult::kNeedMore, VQC_ERR_PORT},
      {RtmpReceiveResult::kBadArgument, VQC_ERR_PARAM},
      {RtmpReceiveResult::kRefused, VQC_ERR_PROTOCOL},
      {RtmpReceiveResult::kNoRoom, VQC_ERR_CREATE},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.nCode, RtmpReceiveResultCode(c.eResult)) << static_cast<int>(c.eResult);
  // Needing more data shares its value with a public error code, so callers must compare with
  // kRtmpNeedMoreCode before they treat a nonzero result as a failure.
  EXPECT_EQ(VQC_ERR_PORT, kRtmpNeedMoreCode);
}
