#include "http/HttpHeaderEnd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FindHeaderEnd, FirstCrlfPairElseLfPair) {
  const struct {
    std::string text;
    size_t end;
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 25},
      {"HTTP/1.1 200 OK\nA: b\n\nbody", 22},
      {"HTTP/1.1 200 OK\n\nx\r\n\r\n", 22},  // CRLF CRLF wins wherever it is
      {std::string("HTTP/1.1 200 OK\r\n\0\r\n\r\n", 22), 22},  // NUL inside is searched past
      {"HTTP/1.1 200 OK\r\n\r", 0},
      {"", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.end, FindHeaderEnd(c.text.data(), c.text.size())) << c.text;
  EXPECT_EQ(0u, FindHeaderEnd(nullptr, 4));
  EXPECT_EQ(0u, FindHeaderEnd("ab\r\n\r\n", 5));  // only within the length
}

}  // namespace
