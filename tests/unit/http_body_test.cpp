// Reading an HTTP response from received bytes: header search, framing of
// plain, length-less and chunked bodies, and malformed answers, fed in every
// possible split.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "http/HTTPParser.h"
#include "http/HttpResponseReader.h"
#include "vqc.h"

namespace {

// Runs raw response bytes through the reader and checks what it hands to its sink. Feed copies
// bytes into the reader's free space and tells it how many arrived; the reader then calls the sink
// with the header, body pieces and completion, which RecordingSink notes as H, B and C. Many tests
// send the same response cut at different places, because the outcome must not depend on how the
// network splits it. This constant is the result expected while the header is still incomplete.
const int32_t kNeedHeader = VQC_ERR_PORT;

// Keeps both the order of the calls and their contents, so a test can compare a whole response
// with a short string such as HBC.
class RecordingSink : public HttpResponseSink {
 public:
  void OnResponseHeader(HTTP_HEAD_T* pHead) override {
    stHead = *pHead;
    // The copied struct still points at the header bytes owned by the caller, so the text is
    // copied now, while it is known to be valid.
    strHeadText.assign(pHead->pszHead, pHead->nHeadLen);
    ++nHeaders;
    strEvents += "H";
  }
  void OnResponseBody(uint8_t* pData, uint32_t uLen) override {
    strBody.append(reinterpret_cast<char*>(pData), uLen);
    vPieces.push_back(uLen);
    // Body calls in a row are folded into one B, so the event string does not change with the
    // number of reads; vPieces holds the separate sizes.
    if (strEvents.empty() || strEvents.back() != 'B') strEvents += "B";
  }
  void OnBodyComplete() override {
    ++nCompletes;
    strEvents += "C";
  }
  void OnBodyActivity() override {}

  HTTP_HEAD_T stHead = {};
  std::string strHeadText;
  std::string strBody;
  std::vector<uint32_t> vPieces;
  std::string strEvents;
  int nHeaders = 0;
  int nCompletes = 0;
};

// Feeds the bytes in pieces of at most uStep (0: all at once); the last result.
int32_t Feed(HttpResponseReader* pReader, const std::string& strBytes, size_t nStep = 0) {
  int32_t nRet = 0;
  size_t nPos = 0;
  while (nPos < strBytes.size()) {
    size_t n = nStep == 0 ? strBytes.size() - nPos : std::min(nStep, strBytes.size() - nPos);
    // A piece may not exceed the free room, since the bytes are written straight into the reader's
    // buffer.
    if (n > pReader->FreeRoom()) n = pReader->FreeRoom();
    // A full buffer that the reader cannot empty ends the feed; otherwise the loop would never
    // advance. The test with the overlong header relies on this.
    if (n == 0) break;
    memcpy(pReader->FreeSpace(), strBytes.data() + nPos, n);
    // The bytes must already be in the free space, because this call passes only their count.
    nRet = HttpReadResultCode(pReader->ProcessData(static_cast<int32_t>(n)));
    nPos += n;
  }
  return nRet;
}

// Feeds the bytes in two pieces split at nSplit.
int32_t FeedSplit(HttpResponseReader* pReader, const std::string& strBytes, size_t nSplit) {
  int32_t nRet = Feed(pReader, strBytes.substr(0, nSplit));
  if (nSplit < strBytes.size()) nRet = Feed(pReader, strBytes.substr(nSplit));
  return nRet;
}

// The sink is declared before the reader, so it is constructed first and destroyed last, and the
// pointer given to the reader stays valid throughout.
struct Reader {
  RecordingSink sink;
  HttpResponseReader reader{nullptr, &sink};
  Reader() { EXPECT_EQ(reader.Init(), 0); }
};

const char kHeader100[] = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";

TEST(HttpBody, HeaderAndBodyInOneRead) {
  Reader r;
  std::string strBody(100, 'x');
  EXPECT_EQ(Feed(&r.reader, kHeader100 + strBody), 0);
  EXPECT_EQ(r.sink.strEvents, "HBC");
  EXPECT_EQ(r.sink.stHead.nStatusCode, 200u);
  EXPECT_EQ(r.sink.stHead.nBodyLen, 100u);
  // The header length includes the blank line that ends it, but not the closing NUL of the array.
  EXPECT_EQ(r.sink.stHead.nHeadLen, sizeof(kHeader100) - 1);
  EXPECT_EQ(r.sink.strHeadText, kHeader100);
  // Body bytes that arrive with the header are delivered in one call of 100, not copied out in
  // parts.
  EXPECT_EQ(r.sink.vPieces, std::vector<uint32_t>{100});
  EXPECT_FALSE(r.reader.NeedsMoreBody());
}

TEST(HttpBody, EverySplitGivesTheSameResponse) {
  // The body itself looks like two complete response headers. A reader that searched for a header
  // again after a split would count more than one header or lose body bytes.
  const std::string strBody = "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\n and more";
  const std::string strResponse =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
  for (size_t nSplit = 1; nSplit < strResponse.size(); ++nSplit) {
    SCOPED_TRACE(nSplit);
    Reader r;
    FeedSplit(&r.reader, strResponse, nSplit);
    EXPECT_EQ(r.sink.nHeaders, 1);
    EXPECT_EQ(r.sink.strBody, strBody);
    EXPECT_EQ(r.sink.nCompletes, 1);
    EXPECT_FALSE(r.reader.NeedsMoreBody());
  }
  Reader r;
  Feed(&r.reader, strResponse, 1);
  EXPECT_EQ(r.sink.strBody, strBody);
  EXPECT_EQ(r.sink.nCompletes, 1);
}

TEST(HttpBody, TerminatorSplitAcrossReads) {
  for (const char* pszEnd : {"\r\n\r\n", "\n\n"}) {
    std::string strHeader = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2") + pszEnd;
    // The cut moves from just before the terminator to just after it, which gives five positions
    // for CRLF CRLF and three for two bare line feeds. Until the last byte of the terminator is
    // in, the reader asks for more header.
    for (size_t nCut = strHeader.size() - strlen(pszEnd); nCut <= strHeader.size(); ++nCut) {
      Reader r;
      EXPECT_EQ(Feed(&r.reader, strHeader.substr(0, nCut)), nCut == strHeader.size() ? 0 : kNeedHeader);
      Feed(&r.reader, strHeader.substr(nCut) + "ok");
      EXPECT_EQ(r.sink.strEvents, "HBC") << nCut;
      EXPECT_EQ(r.sink.strBody, "ok");
    }
  }
}

TEST(HttpBody, StatusAndFramingTable) {
  struct Case {
    const char* pszName;
    std::string strResponse;
    int32_t nResult;
    // Calls expected at the sink. A Content-Length of 0 gives HB, a body call without bytes and no
    // completion, while an empty chunked body gives HC.
    const char* pszEvents;
    std::string strBody;
    // Whether the reader still waits for body bytes; it stays true without a length, where only
    // the end of the connection ends the body.
    bool bMoreBody;
  };
  // The limits are tested from both sides: 4294967294 is accepted as a length and 4294967295 is
  // not, and a chunk size of eight hex digits passes while nine are refused. A repeated
  // Content-Length is accepted only when the values agree. An error in the chunk framing comes
  // after the header was delivered, so H is already recorded, while a bad length or status line
  // reaches the sink with nothing.
  const Case kCases[] = {
      {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, "HB", "", false},
      {"empty body, surplus in the same read", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nX", 0, "HB", "", false},
      {"404 with body", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", 0, "HBC", "no!", false},
      {"401 stops after the header", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 3\r\n\r\nno!", 0, "H", "", false},
      {"302 gives nothing", "HTTP/1.1 302 Found\r\nLocation: http://h/\r\nContent-Length: 3\r\n\r\nabc", 0, "", "",
       false},
      {"interim 100 skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, "HBC",
       "ok", false},
      {"more than Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbodyEXTRA", 0, "HBC", "body", false},
      {"no length: delivered at once", "HTTP/1.1 200 OK\r\n\r\nsome", 0, "HB", "some", true},
      {"chunked in the first read", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0,
       "HBC", "hello", false},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: Chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n",
       0, "HBC", "hello", false},
      {"chunked empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0, "HC", "", false},
      // Chunked as the last coding frames the body; anywhere else it does not.
      {"gzip, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0,
       "HBC", "hello", false},
      {"chunked, gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello", 0, "HB",
       "5\r\nhello", true},
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n\r\n", 0, "HBC",
       "abc", false},
      {"chunk size ffffffff", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\nabc", 0, "HB", "abc",
       true},
      {"chunk size of 9 digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nabc",
       VQC_ERR_CREATE, "H", "", false},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc", VQC_ERR_CREATE, "H", "",
       false},
      {"chunk size line empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n3\r\nabc",
       VQC_ERR_CREATE, "H", "", false},
      {"chunk without CRLF after data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
       VQC_ERR_CREATE, "HB", "abc", false},
      {"size line never ends", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0123456789abcdef",
       VQC_ERR_CREATE, "H", "", false},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", VQC_ERR_PROTOCOL, "", "", false},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12ab\r\n\r\n", VQC_ERR_PROTOCOL, "", "", false},
      {"length overflowing", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       VQC_ERR_PROTOCOL, "", "", false},
      {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde",
       VQC_ERR_PROTOCOL, "", "", false},
      {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 0, "HBC",
       "abc", false},
      {"length of 2^32-1", "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n", VQC_ERR_PROTOCOL, "", "", false},
      {"largest length", "HTTP/1.1 200 OK\r\nContent-Length: 4294967294\r\n\r\nab", 0, "HB", "ab", true},
      {"bad status line", "HTTP/1.1 OK\r\n\r\n", VQC_ERR_PROTOCOL, "", "", false},
      {"status below 100", "HTTP/1.1 099 Odd\r\n\r\n", VQC_ERR_PROTOCOL, "", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pszName);
    Reader r;
    EXPECT_EQ(Feed(&r.reader, c.strResponse), c.nResult);
    EXPECT_EQ(r.sink.strEvents, c.pszEvents);
    EXPECT_EQ(r.sink.strBody, c.strBody);
    EXPECT_EQ(r.reader.NeedsMoreBody(), c.bMoreBody);
  }
}

// The sink hears nothing of a redirect, so the caller has to ask the reader and take the target
// from its parser. The header is sent as Location and looked up as location, so names match in any
// letter case.
TEST(HttpBody, RedirectIsMarked) {
  Reader r;
  Feed(&r.reader, "HTTP/1.1 301 Moved\r\nLocation: http://h:2/b\r\n\r\n");
  EXPECT_TRUE(r.reader.IsRedirect());
  EXPECT_STREQ(r.reader.GetParser()->GetHeaderValue("location"), "http://h:2/b");
}

TEST(HttpBody, TooManyInterimAnswers) {
  Reader r;
  std::string strAnswers;
  // The loop runs to the limit inclusive, so it sends one interim answer more than is allowed.
  // None of them reaches the sink.
  for (uint32_t i = 0; i <= HttpResponseReader::kMaxInterimResponses; ++i)
    strAnswers += "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(Feed(&r.reader, strAnswers), VQC_ERR_PROTOCOL);
  EXPECT_EQ(r.sink.nHeaders, 0);
}

TEST(HttpBody, ChunkedEverySplit) {
  // Chunk sizes are hexadecimal: 10 announces the 16 bytes from 0 to f. The chunk of size 1 holds
  // a single space, which shows up in the expected body between the words.
  const std::string strChunks = "5\r\nhello\r\n1\r\n \r\n10\r\n0123456789abcdef\r\n0\r\n\r\n";
  const std::string strResponse = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + strChunks;
  for (size_t nSplit = 1; nSplit < strResponse.size(); ++nSplit) {
    SCOPED_TRACE(nSplit);
    Reader r;
    EXPECT_EQ(FeedSplit(&r.reader, strResponse, nSplit), 0);
    EXPECT_EQ(r.sink.strBody, "hello 0123456789abcdef");
    EXPECT_EQ(r.sink.nCompletes, 1);
    EXPECT_FALSE(r.reader.NeedsMoreBody());
  }
  Reader r;
  EXPECT_EQ(Feed(&r.reader, strResponse, 1), 0);
  EXPECT_EQ(r.sink.strBody, "hello 0123456789abcdef");
  EXPECT_EQ(r.sink.nCompletes, 1);
}

// After hello the chunk's data is complete but its CRLF is missing, and it arrives alone in the
// next read. The body is not finished by that; only the chunk of size 0 completes it.
TEST(HttpBody, ChunkDataAndItsCrlfInSeparateReads) {
  Reader r;
  Feed(&r.reader, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  Feed(&r.reader, "5\r\nhello");
  Feed(&r.reader, "\r\n");
  EXPECT_EQ(r.sink.strBody, "hello");
  EXPECT_TRUE(r.reader.NeedsMoreBody());
  Feed(&r.reader, "0\r\n\r\n");
  EXPECT_EQ(r.sink.strEvents, "HBC");
}

TEST(HttpBody, LargeBodyKeepsTheBufferEmpty) {
  Reader r;
  // The extra 7 bytes make the last piece shorter than the buffer: ten full pieces, then one of 7.
  const uint32_t uTotal = 10 * HttpResponseReader::kBufferSize + 7;
  Feed(&r.reader, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(uTotal) + "\r\n\r\n");
  std::string strChunk(HttpResponseReader::kBufferSize, 'z');
  uint32_t uSent = 0;
  while (uSent < uTotal) {
    // Body bytes must leave the buffer within the call that brought them. If some stayed, the free
    // room would shrink and a long body would stall.
    ASSERT_EQ(r.reader.FreeRoom(), HttpResponseReader::kBufferSize);
    uint32_t n = std::min<uint32_t>(uTotal - uSent, HttpResponseReader::kBufferSize);
    Feed(&r.reader, strChunk.substr(0, n));
    uSent += n;
  }
  EXPECT_EQ(r.sink.strBody.size(), uTotal);
  EXPECT_EQ(r.sink.nCompletes, 1);
}

// The header has no end and is longer than the buffer. The result is still the request for more
// header, so the lack of free room is the only sign that waiting is pointless.
TEST(HttpBody, OverlongHeaderFillsTheBuffer) {
  Reader r;
  std::string strHeader = "HTTP/1.1 200 OK\r\nX: " + std::string(HttpResponseReader::kBufferSize, 'v');
  EXPECT_EQ(Feed(&r.reader, strHeader), kNeedHeader);
  EXPECT_EQ(r.reader.FreeRoom(), 0u);
  EXPECT_EQ(r.sink.nHeaders, 0);
}

// A count of zero, a negative count and one byte more than the buffer holds are turned away before
// anything is taken in, so the buffered amount stays 0.
TEST(HttpBody, CountsOutsideTheFreeRoomAreRefused) {
  Reader r;
  EXPECT_EQ(HttpReadResultCode(r.reader.ProcessData(0)), VQC_ERR_PARAM);
  EXPECT_EQ(HttpReadResultCode(r.reader.ProcessData(-1)), VQC_ERR_PARAM);
  EXPECT_EQ(HttpReadResultCode(r.reader.ProcessData(static_cast<int32_t>(HttpResponseReader::kBufferSize + 1))),
            VQC_ERR_PARAM);
  EXPECT_EQ(r.reader.Buffered(), 0u);
}

// The boundary line is two dashes, the value and CRLF. Quotes around the value, a space before it
// and a following parameter are left out. With no value the line is empty, yet the response still
// counts as multipart.
TEST(HttpBody, MultipartBoundary) {
  struct Case {
    const char* pszType;
    const char* pszLine;
  };
  const Case kCases[] = {
      {"multipart/x-mixed-replace; boundary=frame", "--frame\r\n"},
      {"multipart/x-mixed-replace; boundary=\"quoted frame\"", "--quoted frame\r\n"},
      {"multipart/x-mixed-replace;boundary= b1; charset=x", "--b1\r\n"},
      {"multipart/x-mixed-replace; boundary", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pszType);
    Reader r;
    Feed(&r.reader, std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.pszType + "\r\n\r\nabcd");
    EXPECT_TRUE(r.reader.IsMultipart());
    EXPECT_STREQ(r.reader.BoundaryLine(), c.pszLine);
    EXPECT_TRUE(r.reader.NeedsMoreBody());
    EXPECT_EQ(r.sink.nCompletes, 0);
  }
}

// Only a multipart media type is framed by its boundary; a Content-Length ends
// a multipart body like any other, whatever follows it.
TEST(HttpBody, MultipartTypeAndLength) {
  // The length of 3 inside belongs to the part and not to the response. Part headers are consumed
  // by the reader, so only abc reaches the sink from each copy.
  const std::string strPart = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 3\r\n\r\nabc\r\n";
  struct Case {
    const char* pszName;
    std::string strResponse;
    bool bMultipart;
    const char* pszEvents;
    std::string strBody;
    bool bMoreBody;
  };
  // In the second row two parts are sent but the response length covers just one, so the body ends
  // after the first abc. Without a length both parts are delivered and the reader keeps waiting
  // for more.
  const Case kCases[] = {
      {"boundary in another type", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; boundary=frame\r\n"
       "Content-Length: 4\r\n\r\nabcd", false, "HBC", "abcd", false},
      {"length ends the body", "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
       "Content-Length: " + std::to_string(strPart.size()) + "\r\n\r\n" + strPart + strPart,
       true, "HBC", "abc", false},
      {"no length: parts until the connection ends",
       "HTTP/1.1 200 OK\r\nContent-Type: Multipart/x-mixed-replace; boundary=frame\r\n\r\n" + strPart + strPart,
       true, "HB", "abcabc", true},
  };
  for (const Case& c : kCases) {
    // All at once, byte by byte, and in pieces of 7, which cut boundary lines and part headers at
    // varying places.
    for (size_t nStep : {size_t(0), size_t(1), size_t(7)}) {
      SCOPED_TRACE(std::string(c.pszName) + " step " + std::to_string(nStep));
      Reader r;
      Feed(&r.reader, c.strResponse, nStep);
      EXPECT_EQ(r.reader.IsMultipart(), c.bMultipart);
      EXPECT_EQ(r.sink.strEvents, c.pszEvents);
      EXPECT_EQ(r.sink.strBody, c.strBody);
      EXPECT_EQ(r.reader.NeedsMoreBody(), c.bMoreBody);
    }
  }
}

}  // namespace
