// The small XML reader and writer of the ONVIF client.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "onvif/XmlUtil.h"
#include "vqc.h"

namespace {

// Drives the XML reader with whole documents, then checks name matching, attribute lookup and the
// writer. The reading tests keep one order: init, validate, look at the tree or the error text,
// free. Text and length are passed separately, so a row can hold a zero byte. The writer test
// carries one XmlWriter through several calls, because a failed call affects the ones after it.
struct ReadCase {
  const char* pszName;
  std::string text;
  bool bOk;
  const char* pszError;  // part of the error text, when refused
};

// Nest(2) gives <a><a>x</a></a>; the rows below use it to put the depth limit between 64 and 65.
std::string Nest(int iDepth) {
  std::string s;
  for (int i = 0; i < iDepth; ++i) s += "<a>";
  s += "x";
  for (int i = 0; i < iDepth; ++i) s += "</a>";
  return s;
}

TEST(OnvifXmlRead, AcceptsAndRefuses) {
  const ReadCase kCases[] = {
      {"soap answer", "<?xml version=\"1.0\"?>\n<e:Envelope><e:Body><r:Resp><v>1</v></r:Resp></e:Body></e:Envelope>\n",
       true, ""},
      {"comment inside", "<a><!-- note --><b>1</b><!-- x --></a>", true, ""},
      {"empty element with attrs", "<a><b x=\"1\"/></a>", true, ""},
      {"mixed content", "<a>text<b>1</b></a>", false, "no end tag"},
      {"text between children", "<a><b>1</b>text<c/></a>", false, "no end tag"},
      {"mismatch", "<a><b>1</c></a>", false, "start and end tags don't match"},
      {"comment before root", "<!-- c --><a>1</a>", false, ""},
      {"truncated", "<a><b>1</b>", false, "no end tag"},
      {"unterminated start", "<a><b", false, "invalid start tag"},
      {"unterminated end", "<a>1</a", false, "invalid end tag"},
      {"name too long", "<" + std::string(128, 'n') + ">1</" + std::string(128, 'n') + ">", false, ""},
      {"64 deep", Nest(64), true, ""},
      {"65 deep", Nest(65), false, ""},
      {"10000 deep", Nest(10000), false, ""},
      {"empty", "", false, ""},
      {"zero byte in a name", std::string("<\0a>1</\0a>", 11), false, "invalid start tag"},
  };
  for (const ReadCase& c : kCases) {
    XmlDoc doc;
    util_xml_init(&doc);
    int32_t iRc = util_xml_validate(&doc, c.text.data(), (int32_t)c.text.size());
    EXPECT_EQ(c.bOk, iRc >= 0) << c.pszName;
    // An empty pszError on a refused row means that just the refusal matters, not its wording.
    if (!c.bOk && c.pszError[0]) {
      EXPECT_NE(nullptr, strstr(doc.szError, c.pszError)) << c.pszName << doc.szError;
    }
    // Refused documents are freed too, since parsing may have stopped with part of the tree built.
    util_xml_free(&doc);
  }
}

TEST(OnvifXmlRead, TreeTextAndBody) {
  const char kText[] =
      "<?xml version=\"1.0\"?><env:Envelope x=\"1\"><env:Header/><env:Body>\n"
      "<trt:R><tt:Uri>rtsp://h/p?a=1&amp;b=2&lt;c&#xA;</tt:Uri><tt:Empty/></trt:R></env:Body></env:Envelope>\n";
  XmlDoc doc;
  util_xml_init(&doc);
  ASSERT_GE(util_xml_validate(&doc, kText, (int32_t)strlen(kText)), 0);
  ASSERT_NE(nullptr, doc.pDecl);
  // The empty Header comes before the Body and has to be passed over.
  XmlTag* pFirst = GetSoapBodyFirstTag(doc.pRoot);
  ASSERT_NE(nullptr, pFirst);
  EXPECT_STREQ("trt:R", pFirst->pszName);
  XmlTag* pUri = util_xml_find_child(pFirst, "Uri");
  ASSERT_NE(nullptr, pUri);
  // The references are decoded, and the line feed written as &#xA; at the end is not part of the
  // result.
  EXPECT_STREQ("rtsp://h/p?a=1&b=2<c", pUri->pszText);
  EXPECT_STREQ("x=\"1\"", doc.pRoot->pszAttr);
  EXPECT_EQ(1u, util_xml_find_child(pFirst, "tt:Empty")->uEmpty);
  util_xml_free(&doc);
  // Freeing also clears the root, so the document does not keep a pointer to released tags.
  EXPECT_EQ(nullptr, doc.pRoot);
}

TEST(OnvifXmlNames, EqualAndAttributes) {
  // Prefixes are ignored on both sides, so a:Uri matches b:Uri, but case counts, and a null tag
  // matches nothing.
  struct {
    const char* pszTag;
    const char* pszWanted;
    int32_t iEqual;
  } kNames[] = {{"env:Body", "Body", 1}, {"Body", "soap:Body", 1}, {"a:Uri", "b:Uri", 1}, {"a:Uri", "b:", 1},
                {"Uri", "b:", 0},        {"Uri", "uri", 0},        {"Uri", "", 0},         {nullptr, "Uri", 0}};
  for (const auto& n : kNames) EXPECT_EQ(n.iEqual, util_xml_name_equal(n.pszTag, n.pszWanted)) << n.pszWanted;

  // The size includes the terminator and applies to the decoded value: abcd does not fit in 4,
  // while a&amp;b becomes three characters and does. An unknown reference such as &bogus; stays as
  // written.
  struct {
    const char* pszAttr;
    uint32_t uSize;
    int32_t iRc;
    const char* pszValue;
  } kAttrs[] = {
      {"fixed=\"true\" token=\"p1\"", 64, 0, "p1"},
      {"token = \t\"p2\"", 64, 0, "p2"},
      {"tokenx token=\"p3\"", 64, 0, "p3"},
      {"token='p4'", 64, VQC_ERR_STATE, ""},
      {"token=\"p5", 64, VQC_ERR_STATE, ""},
      {"token=\"abcd\"", 4, VQC_ERR_STATE, ""},
      {"token=\"abc\"", 4, 0, "abc"},
      {"token=\"a&amp;b\"", 4, 0, "a&b"},
      {"token=\"&#x41;&#66;&quot;&bogus;\"", 64, 0, "AB\"&bogus;"},
      {"other=\"1\"", 64, VQC_ERR_STATE, ""},
      {"token=\"x\"", 0, VQC_ERR_PARAM, ""},
  };
  for (const auto& a : kAttrs) {
    // The old content shows that a failed lookup empties the output. With size 0 there is no room
    // even for a terminator, so the buffer is not compared.
    char szOut[64] = "junk";
    EXPECT_EQ(a.iRc, util_xml_get_attr(a.pszAttr, "token", szOut, a.uSize)) << a.pszAttr;
    if (a.uSize) {
      EXPECT_STREQ(a.pszValue, szOut) << a.pszAttr;
    }
  }
}

TEST(OnvifXmlWrite, PiecesFitOrFail) {
  char szBuf[32];
  XmlWriter w;
  util_xml_writer_init(&w, szBuf, sizeof(szBuf));
  EXPECT_EQ(0, util_xadd_elem(&w, "a", "1"));
  EXPECT_EQ(0, util_xadd_elem_attr(&w, "b", nullptr, "x=\"%d\"", 2));
  EXPECT_STREQ("<a>1</a>\n<b x=\"2\"/>\n", szBuf);
  // The first two pieces take 9 + 11 = 20 of the 32 bytes. A piece that does not fit is left out
  // whole, and the earlier text stays intact.
  EXPECT_EQ(VQC_ERR_PARAM, util_xadd_elem(&w, "long", "does not fit here"));
  EXPECT_STREQ("<a>1</a>\n<b x=\"2\"/>\n", szBuf);
  // This short tag would fit in the remaining room; it fails because an earlier failure sticks
  // until the writer is initialised again.
  EXPECT_EQ(VQC_ERR_PARAM, util_xadd_start(&w, "c"));
  EXPECT_EQ(1, w.iFailed);

  char szBig[2048];
  util_xml_writer_init(&w, szBig, sizeof(szBig));
  // The buffer has room for 600 characters, so this refusal comes from a limit on a single piece.
  EXPECT_EQ(VQC_ERR_PARAM, util_xadd_elem(&w, "t", std::string(600, 'x').c_str()));
  EXPECT_EQ(0, w.iLen);
  EXPECT_EQ(0, szBig[0]);

  char szEsc[64];
  EXPECT_EQ(0, util_xml_escape("a&b<c>\"'", szEsc, sizeof(szEsc)));
  EXPECT_STREQ("a&amp;b&lt;c&gt;&quot;&apos;", szEsc);
  // The escaped text a&amp;b is 7 characters and needs 8 bytes with its terminator.
  EXPECT_EQ(-1, util_xml_escape("a&b", szEsc, 5));
}

}  // namespace
