// Multipart framing: the parts of a fixture body, fed whole, split at every
// offset and byte by byte, with and without a caller that keeps the rest.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "http/HttpResponseReader.h"
#include "http/MultipartFramer.h"

namespace {

const char kBoundary[] = "ffmpeg";

std::string PartAfter(const std::string& strLine, const std::string& strData) {
  return strLine + "\r\nContent-type: image/jpeg\r\nContent-length: " + std::to_string(strData.size()) + "\r\n\r\n" +
         strData + "\r\n";
}

std::string Part(const std::string& strData, const std::string& strSizeText = "") {
  const std::string strSize = strSizeText.empty() ? std::to_string(strData.size()) : strSizeText;
  return "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: " + strSize + "\r\n\r\n" + strData + "\r\n";
}

std::string Bytes(size_t n, char c) { return std::string(n, c); }

// Runs the framer over pieces; uKeepRoom > 0 plays a caller that keeps the
// unused rest in a buffer of that size, as the response reader does.
class FramerRun {
 public:
  explicit FramerRun(uint32_t uKeepRoom, const std::string& strBoundary = kBoundary) : m_uKeepRoom(uKeepRoom) {
    m_framer.SetBoundary(strBoundary.data(), static_cast<uint32_t>(strBoundary.size()));
  }
  void Feed(const std::string& strPiece) {
    size_t nPos = 0;
    while (nPos < strPiece.size()) {
      size_t n = strPiece.size() - nPos;
      if (m_uKeepRoom > 0) n = std::min(n, m_uKeepRoom - m_strKept.size());
      m_strKept.append(strPiece, nPos, n);
      nPos += n;
      uint32_t uUsed = m_framer.Feed(reinterpret_cast<uint8_t*>(&m_strKept[0]), static_cast<uint32_t>(m_strKept.size()),
                                     m_uKeepRoom, &FramerRun::OnPart, this);
      ASSERT_LE(uUsed, m_strKept.size());
      if (m_uKeepRoom == 0) {
        ASSERT_EQ(uUsed, m_strKept.size());
      }
      m_strKept.erase(0, uUsed);
      ASSERT_LT(m_strKept.size(), std::max<size_t>(m_uKeepRoom, 1));
    }
  }
  std::vector<std::string> vParts;
  MultipartFramer m_framer;

 private:
  static void OnPart(void* pUser, uint8_t* pData, uint32_t uLen) {
    static_cast<FramerRun*>(pUser)->vParts.emplace_back(reinterpret_cast<char*>(pData), uLen);
  }
  uint32_t m_uKeepRoom;
  std::string m_strKept;
};

std::vector<std::string> Frame(const std::string& strBody, size_t nSplit, uint32_t uKeepRoom,
                               const std::string& strBoundary = kBoundary) {
  FramerRun run(uKeepRoom, strBoundary);
  run.Feed(strBody.substr(0, nSplit));
  run.Feed(strBody.substr(nSplit));
  return run.vParts;
}

TEST(MultipartFramer, EdgeCasesInEverySplit) {
  const std::string strA = "\xff\xd8" + Bytes(996, 'a') + "\xff\xd9";
  const std::string strB = "\xff\xd8" + Bytes(996, 'b') + "\xff\xd9";
  struct Case {
    const char* pszName;
    std::string strBody;
    std::vector<std::string> vParts;
  };
  const Case aCases[] = {
      {"leading CRLF, two parts", "\r\n" + Part(strA) + Part(strB), {strA, strB}},
      {"garbage before a boundary", "junk--ffmpe\r\n--ffmpeg" + Part(strA), {strA}},
      {"3 MiB announced", Part("x", "3145728") + Part(strB), {strB}},
      {"2 MiB announced", Part("x", "2097152") + Part(strB), {strB}},
      {"negative size", Part("x", "-5") + Part(strB), {strB}},
      {"size with a sign", Part("x", "+1") + Part(strB), {strB}},
      {"10 KB header line", "--ffmpeg\r\nContent-type: " + Bytes(10240, 't') + "\r\nContent-length: 1\r\n\r\nx\r\n" +
                                Part(strB),
       {strB}},
      {"size mismatch", Part(strA).replace(0, Part(strA).find("\r\n\r\n"),
                                           "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: 990") +
                            Part(strB),
       {strB}},
      {"size mismatch at the end of the body, a part inside",
       "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: " + std::to_string(Part("xy").size()) + "\r\n\r\n" +
           Part("xy") + "zz",
       {"xy"}},
      {"final CRLF missing", Part(strA).substr(0, Part(strA).size() - 2), {}},
      {"final CRLF split off and then there", Part(strA) + Part(strB), {strA, strB}},
      {"empty part", Part("") + Part(strA), {"", strA}},
      {"three header lines", "--ffmpeg\r\nA: b\r\nC: d\r\nE: 1\r\n\r\nx\r\n" + Part(strA), {strA}},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    for (uint32_t uKeepRoom : {0u, HttpResponseReader::kBufferSize}) {
      for (size_t nSplit = 0; nSplit <= c.strBody.size(); ++nSplit) {
        ASSERT_EQ(Frame(c.strBody, nSplit, uKeepRoom), c.vParts) << "split " << nSplit << " keep " << uKeepRoom;
      }
    }
    FramerRun byByte(0);
    for (char ch : c.strBody) byByte.Feed(std::string(1, ch));
    EXPECT_EQ(byByte.vParts, c.vParts);
  }
}

TEST(MultipartFramer, LongBoundaryIsRefused) {
  MultipartFramer framer;
  const std::string strLong(200, 'b');
  EXPECT_FALSE(framer.SetBoundary(strLong.data(), static_cast<uint32_t>(strLong.size())));
  EXPECT_STREQ(framer.BoundaryLine(), "");
  std::string strBody = "--" + strLong + "\r\nContent-type: image/jpeg\r\nContent-length: 1\r\n\r\nx\r\n";
  int nParts = 0;
  EXPECT_EQ(framer.Feed(reinterpret_cast<uint8_t*>(&strBody[0]), static_cast<uint32_t>(strBody.size()), 0,
                        [](void* p, uint8_t*, uint32_t) { ++*static_cast<int*>(p); }, &nParts),
            strBody.size());
  EXPECT_EQ(nParts, 0);
}

// Through the response reader: a plain and a chunked multipart body; the
// 40000-byte part does not fit the receive buffer and is assembled.
class PartSink : public HttpResponseSink {
 public:
  void OnResponseHeader(HTTP_HEAD_T*) override {}
  void OnResponseBody(uint8_t* pData, uint32_t uLen) override { vParts.emplace_back(reinterpret_cast<char*>(pData), uLen); }
  void OnBodyComplete() override { ++nCompletes; }
  void OnBodyActivity() override {}
  std::vector<std::string> vParts;
  int nCompletes = 0;
};

std::string Chunked(const std::string& strBody, size_t nChunk) {
  std::string strOut;
  char szSize[16];
  for (size_t nPos = 0; nPos < strBody.size(); nPos += nChunk) {
    const std::string strPiece = strBody.substr(nPos, nChunk);
    snprintf(szSize, sizeof(szSize), "%zx\r\n", strPiece.size());
    strOut += szSize + strPiece + "\r\n";
  }
  return strOut;
}

TEST(MultipartFramer, ReaderDeliversWholePartsPlainAndChunked) {
  const std::string strSmall = "\xff\xd8" + Bytes(1200, 's') + "\xff\xd9";
  const std::string strLarge = "\xff\xd8" + Bytes(39996, 'L') + "\xff\xd9";
  const std::string strBody = "\r\n" + Part(strSmall) + Part(strLarge) + Part(strSmall) + Part(strLarge);
  const std::string strType = "Content-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n";
  const std::string aAnswers[] = {
      "HTTP/1.1 200 OK\r\n" + strType + "\r\n" + strBody,
      "HTTP/1.1 200 OK\r\n" + strType + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(strBody, 3000),
  };
  for (const std::string& strAnswer : aAnswers) {
    for (size_t nStep : {size_t(1) << 20, size_t(4096), size_t(777)}) {
      SCOPED_TRACE(nStep);
      PartSink sink;
      HttpResponseReader reader(nullptr, &sink);
      ASSERT_EQ(reader.Init(), 0);
      for (size_t nPos = 0; nPos < strAnswer.size();) {
        size_t n = std::min({nStep, strAnswer.size() - nPos, static_cast<size_t>(reader.FreeRoom())});
        ASSERT_GT(n, 0u);
        memcpy(reader.FreeSpace(), strAnswer.data() + nPos, n);
        reader.ProcessData(static_cast<int32_t>(n));
        nPos += n;
      }
      EXPECT_EQ(sink.vParts, (std::vector<std::string>{strSmall, strLarge, strSmall, strLarge}));
      EXPECT_TRUE(reader.NeedsMoreBody());
      EXPECT_EQ(sink.nCompletes, 0);
    }
  }
}

// Cameras send "boundary=--myboundary" and delimit the parts with lines
// "--myboundary": a parameter that begins with "--" also matches a line that
// is the parameter itself, beside "--" and the parameter.
TEST(MultipartFramer, BoundaryThatBeginsWithDashes) {
  const std::string strA = "\xff\xd8" + Bytes(500, 'a') + "\xff\xd9";
  const std::string strB = "\xff\xd8" + Bytes(300, 'b') + "\xff\xd9";
  struct Case {
    const char* pszName;
    std::string strBoundary;
    std::string strBody;
    std::vector<std::string> vParts;
  };
  const Case aCases[] = {
      {"lines equal to the parameter", "--myboundary",
       PartAfter("--myboundary", strA) + PartAfter("--myboundary", strB), {strA, strB}},
      {"lines of dashes and the parameter", "--myboundary",
       PartAfter("----myboundary", strA) + PartAfter("----myboundary", strB), {strA, strB}},
      {"both forms, garbage between", "--x", PartAfter("--x", strA) + "junk-" + PartAfter("----x", strB) +
                                                 PartAfter("--x", strA),
       {strA, strB, strA}},
      {"a parameter without dashes needs them on the line", "myboundary",
       PartAfter("myboundary", strA) + PartAfter("--myboundary", strB), {strB}},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    for (uint32_t uKeepRoom : {0u, HttpResponseReader::kBufferSize}) {
      for (size_t nSplit = 0; nSplit <= c.strBody.size(); ++nSplit) {
        ASSERT_EQ(Frame(c.strBody, nSplit, uKeepRoom, c.strBoundary), c.vParts)
            << "split " << nSplit << " keep " << uKeepRoom;
      }
    }
  }
  // Through the response reader, quoted and plain.
  for (const char* pszParam : {"--myboundary", "\"--myboundary\""}) {
    SCOPED_TRACE(pszParam);
    const std::string strAnswer = std::string("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=") +
                                  pszParam + "\r\n\r\n" + PartAfter("--myboundary", strA) +
                                  PartAfter("--myboundary", strB);
    PartSink sink;
    HttpResponseReader reader(nullptr, &sink);
    ASSERT_EQ(reader.Init(), 0);
    memcpy(reader.FreeSpace(), strAnswer.data(), strAnswer.size());
    reader.ProcessData(static_cast<int32_t>(strAnswer.size()));
    EXPECT_EQ(sink.vParts, (std::vector<std::string>{strA, strB}));
  }
}

}  // namespace
