#include "http/HttpHeaderEnd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FindHeaderEnd, Table) {
  struct Case {
    std::string strData;
    long lEnd;  // offset after the blank line, -1 for none
  } aCases[] = {
      {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", 25},
      {"HTTP/1.0 200 OK\nA: b\n\nbody", 22},
      {"A: b\n\nC: d\r\n\r\n", 14},  // CRLF CRLF first, LF LF only when there is none
      {"A: b\r\n\r", -1},
      {"A: b\r\n", -1},
      {"\r\n\r\n", 4},
      {std::string("A\0B\r\n\r\nx", 8), 7},  // a zero byte does not end the search
      {"", -1},
  };
  for (const Case& c : aCases) {
    const char* p = c.strData.data();
    const char* pEnd = FindHeaderEnd(p, c.strData.size());
    EXPECT_EQ(pEnd ? pEnd - p : -1, c.lEnd) << c.strData;
  }
  EXPECT_EQ(FindHeaderEnd(nullptr, 4), nullptr);
  // The search never reads beyond the given length.
  const char aBytes[] = "A: b\r\n\r\n";
  EXPECT_EQ(FindHeaderEnd(aBytes, 7), nullptr);
}

}  // namespace
