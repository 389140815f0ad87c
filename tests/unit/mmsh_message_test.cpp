// The request builder, the parameter lists and the shared header-end search.
#include <gtest/gtest.h>

#include <string>

#include "mmsh/HttpMessage.h"
#include "mmsh/HttpParamList.h"
#include "vqc.h"

namespace {


// The length starts at 123 so that a GetMessage which returns null without clearing it shows up as
// a different text. On success the string is built from the reported length, so a wrong length
// fails the comparison too.
std::string Render(HttpMessage* pMessage) {
  uint32_t uLen = 123;
  const char* psz = pMessage->GetMessage(&uLen);
  if (!psz) return uLen == 0 ? "(none)" : "(none, but a length)";
  return std::string(psz, uLen);
}

// Method 1 is GET. The version isn't set, so this also checks the default, HTTP/1.0.
TEST(HttpMessage, SmallestRequest) {
  HttpMessage message;
  ASSERT_EQ(message.SetMethodUri(1, "/"), 0);
  ASSERT_EQ(message.SetHost("h"), 0);
  EXPECT_EQ(Render(&message), "GET / HTTP/1.0\r\nHost: h\r\n\r\n");
}

TEST(HttpMessage, UniqueAndRepeatedHeaders) {
  HttpMessage message;
  message.SetMethodUri(1, "/a");
  message.SetHost("h");
  EXPECT_EQ(message.AddHeader("Accept", "*/*", true), 0);
  // The unique flag refuses a name already in the list and leaves the first value in place.
  EXPECT_EQ(message.AddHeader("Accept", "x", true), VQC_ERR_STATE);
  EXPECT_EQ(message.AddHeader("accept", "y", true), 0);  // names compare with case
  // Without the unique flag a repeated name is added as another line. The text lists the headers
  // in the order they were added, after Host.
  EXPECT_EQ(message.AddHeader("Pragma", "one", false), 0);
  EXPECT_EQ(message.AddHeader("Pragma", "two", false), 0);
  EXPECT_TRUE(message.HasHeader("Pragma"));
  EXPECT_FALSE(message.HasHeader("pragma"));
  EXPECT_FALSE(message.HasHeader(nullptr));
  EXPECT_EQ(Render(&message), "GET /a HTTP/1.0\r\nHost: h\r\nAccept: */*\r\naccept: y\r\nPragma: one\r\nPragma: two\r\n\r\n");
  // Clearing drops the added headers only; method, uri and host stay.
  message.ClearHeaders();
  EXPECT_EQ(Render(&message), "GET /a HTTP/1.0\r\nHost: h\r\n\r\n");
}

TEST(HttpMessage, RefusedSettings) {
  HttpMessage message;
  // Valid settings go in first, so that a refused call which changed something would be seen in
  // the text at the end.
  message.SetMethodUri(2, "/ok");
  message.SetHost("ok");
  const std::string strLong(1024, 'a');
  struct Case {
    const char* pszWhat;
    int32_t nGot;
  } aCases[] = {
      {"null host", message.SetHost(nullptr)},
      {"host with CRLF", message.SetHost("h\r\nX-Injected: 1")},
      {"host with a space", message.SetHost("h x")},
      {"host of 1024 characters", message.SetHost(strLong.c_str())},
      {"uri with LF", message.SetMethodUri(1, "/a\nb")},
      {"uri with a space", message.SetMethodUri(1, "/a HTTP/1.1")},
      {"method 0", message.SetMethodUri(0, "/")},
      {"method 9", message.SetMethodUri(9, "/")},
      {"method -1", message.SetMethodUri(0xFFFFFFFFu, "/")},
      {"version of 16 characters", message.SetVersion("HTTP/1.0-1234567")},
      {"null version", message.SetVersion(nullptr)},
      {"null header value", message.AddHeader("A", nullptr, false)},
  };
  for (const Case& c : aCases) EXPECT_EQ(c.nGot, VQC_ERR_PARAM) << c.pszWhat;
  // Nothing refused was kept.
  EXPECT_EQ(Render(&message), "POST /ok HTTP/1.0\r\nHost: ok\r\n\r\n");
  // The accepted side of the limits: method 8 passes where 9 is refused, and a uri of 1023
  // characters fits.
  EXPECT_EQ(message.SetMethodUri(8, strLong.substr(1).c_str()), 0);
}

TEST(HttpMessage, TextThatDoesNotFitGivesNothing) {
  HttpMessage message;
  message.SetMethodUri(1, "/");
  message.SetHost("h");
  // "GET / HTTP/1.0\r\nHost: h\r\n" is 25 bytes, the blank line 2; a header
  // "X: v\r\n" of n value bytes is n + 5. With the zero: 25 + n + 5 + 2 + 1.
  const uint32_t uFits = HttpMessage::kBufferSize - 33;
  // With n = kBufferSize - 33 the text is 25 + n + 5 + 2 = kBufferSize - 1 bytes, which leaves one
  // byte for the closing zero.
  message.AddHeader("X", std::string(uFits, 'v').c_str(), false);
  uint32_t uLen = 0;
  ASSERT_NE(message.GetMessage(&uLen), nullptr);
  EXPECT_EQ(uLen, HttpMessage::kBufferSize - 1);
  message.ClearHeaders();
  // One more value byte and there is no text at all, rather than a cut one.
  message.AddHeader("X", std::string(uFits + 1, 'v').c_str(), false);
  EXPECT_EQ(Render(&message), "(none)");
  EXPECT_EQ(message.GetMessage(nullptr), nullptr);
  message.Uninit();
  EXPECT_EQ(Render(&message), "(none)");
  EXPECT_EQ(message.Init(), 0);
  // After Uninit and Init the message can be used again, with uri and host empty; hence the two
  // spaces after GET.
  EXPECT_EQ(Render(&message), "GET  HTTP/1.0\r\nHost: \r\n\r\n");
}

// Commas separate the items, and the first '=' separates name from value, so "k=a=b" gives "a=b".
// An empty item between commas is kept as an empty pair, but a comma at the end adds none. Spaces
// around an item are dropped and quotes are kept.
TEST(HttpParamList, Parse) {
  typedef std::vector<std::pair<std::string, std::string>> Pairs;
  struct Case {
    const char* pszText;
    Pairs vPairs;
  } aCases[] = {
      {"no-cache, rate=1.000000,xPlayStrm=1", {{"no-cache", ""}, {"rate", "1.000000"}, {"xPlayStrm", "1"}}},
      {"a=1,,b", {{"a", "1"}, {"", ""}, {"b", ""}}},
      {"a=1,", {{"a", "1"}}},
      {",", {{"", ""}}},
      {"  ", {}},
      {"", {}},
      {nullptr, {}},
      {"k=", {{"k", ""}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"=v", {{"", "v"}}},
      {"features=\"broadcast\"", {{"features", "\"broadcast\""}}},
  };
  for (const Case& c : aCases) {
    HttpParamList list;
    // Parse must replace the old contents, even when the text is null or blank, so this item must
    // be gone in each case.
    list.AddItem("stale=1");
    list.Parse(c.pszText);
    Pairs vGot;
    for (size_t i = 0; i < list.Count(); ++i) vGot.push_back(list.Item(i));
    EXPECT_EQ(vGot, c.vPairs) << (c.pszText ? c.pszText : "(null)");
  }
}

TEST(HttpParamList, GetValue) {
  HttpParamList list;
  list.Parse("=hidden,x-wms-stream-type=broadcast,expect-new-header=1,expect-new-header=0,flag");
  // Spaces around the name asked for are ignored, and the first of two equal names wins.
  EXPECT_STREQ(list.GetValue(" expect-new-header "), "1");
  EXPECT_STREQ(list.GetValue("x-wms-stream-type"), "broadcast");
  EXPECT_STREQ(list.GetValue("X-WMS-stream-type"), "");
  // A name without a value gives the same empty string as a missing one, so a caller can't tell
  // them apart here.
  EXPECT_STREQ(list.GetValue("flag"), "");
  // The list does hold an item with an empty name, "=hidden", but an empty or blank name doesn't
  // find it.
  EXPECT_STREQ(list.GetValue(""), "");
  EXPECT_STREQ(list.GetValue("  "), "");
  EXPECT_STREQ(list.GetValue(nullptr), "");
  EXPECT_STREQ(list.GetValue("missing"), "");
}

TEST(RemoveSpaces, InPlace) {
  // An array and not a pointer to a literal, because the text is changed in place. The space in
  // the middle goes too, not just those at the ends.
  char sz[] = " application/ x-mms-framed ";
  RemoveSpaces(sz);
  EXPECT_STREQ(sz, "application/x-mms-framed");
  RemoveSpaces(nullptr);
}

}  // namespace
