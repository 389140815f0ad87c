/*
 * Checks how XmlDocument parses a text, moves through it and reads attributes. SetText turns the
 * text into records or leaves a reason in GetError; FindElem, EnterElement and LeaveElement then
 * move a current position, which ElementName and GetAttribute are asked about. The first tests use
 * small hand-made texts and exact offsets, the bounds test uses very deep, long and wide ones. The
 * last test writes real manifests out twice, once from libxml2's tree and once from XmlDocument
 * led along that tree, and compares the two texts.
 */
#include "foundation/xml/XmlDocument.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ParseCase {
  const char* text;
  bool wellFormed;
  // The full expected message; a well-formed text must leave it empty.
  const char* error;
};

TEST(XmlDocument, ErrorTexts) {
  // Offsets count bytes from 0. In "<a><b></a>" the start tag is placed at its '<', 3, and the
  // mismatching end tag at its slash, 7. In the last row the unquoted value takes the slash with
  // it, so the element is not closed by its own tag.
  const ParseCase kCases[] = {
      {"", false, "Empty document"},
      {"<!-- only -->", false, "No root element"},
      {"<a/><b/>", false, "Root element has sibling"},
      {"<a><b></a>", false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
      {"<a>", false, "Element 'a' at offset 0 not ended"},
      {"<a></b></a>", false, "No start tag for end tag 'b' at offset 3"},
      {"<a><1/></a>", false, "Incorrect tag name character at offset 3"},
      {"<a><!-x --></a>", false, "Incorrect comment tag at offset 3"},
      {"<a><!Q></a>", false, "Incorrect ! tag at offset 3"},
      {"<r><a b=\"x></a></r>", false, "Element tag at offset 3 unterminated"},
      {"<a><!-- open</a>", false, "Comment at offset 3 unterminated"},
      {"<a><![CDATA[ x</a>", false, "CDATA Section at offset 3 unterminated"},
      {"<r/><?xml version='1.0'", false, "Processing instruction at offset 4 unterminated"},
      {"<!DOCTYPE a [<!ENTITY x 'y>'>]><a/>", true, ""},
      {"<?xml version=\"1.0\"?>\n<a x='>' y=\"/>\"><![CDATA[<b>]]><!-- <c> --></a>\n", true, ""},
      {"<a b='x>'/>", true, ""},
      {"<a b=c/>", false, "Element 'a' at offset 0 not ended"},
  };
  // A new document for each row, so no error text can be left over from the row before.
  for (const ParseCase& c : kCases) {
    XmlDocument doc;
    EXPECT_EQ(c.wellFormed, doc.SetText(c.text)) << c.text;
    EXPECT_EQ(c.error, doc.GetError()) << c.text;
  }
}

TEST(XmlDocument, NotEndedChildBecomesSibling) {
  XmlDocument doc;
  // The text is not well formed, so the result is not asserted; the records built from it are what
  // this test looks at.
  doc.SetText("<a><b><c/></a>");
  ASSERT_TRUE(doc.FindElem("a"));
  const XmlElementRecord& a = doc.Record(doc.CurrentElement());
  // The whole text: 3 + 3 + 4 + 4 bytes.
  EXPECT_EQ(14u, a.length);
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElem("b"));
  const XmlElementRecord& b = doc.Record(doc.CurrentElement());
  EXPECT_TRUE(b.flags & XmlDocument::kNotEnded);
  // Just "<b>": an element without an end tag covers its start tag alone and has no children, for
  // which firstChild is 0.
  EXPECT_EQ(3u, b.length);
  EXPECT_EQ(0u, b.firstChild);
  EXPECT_TRUE(doc.FindElem("c"));  // now b's next sibling
  EXPECT_FALSE(doc.FindElem(nullptr));
}

TEST(XmlDocument, Navigation) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText("<r><x id='1'/><y/><x id='2'><z/></x></r>"));
  EXPECT_TRUE(doc.FindElem("r"));
  // A search starts after the current element, so the root is not found a second time.
  EXPECT_FALSE(doc.FindElem("r"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElem(nullptr));
  EXPECT_EQ("x", doc.ElementName(doc.CurrentElement()));
  EXPECT_EQ("1", doc.GetAttribute("id"));
  ASSERT_TRUE(doc.FindElem("x"));
  EXPECT_EQ("2", doc.GetAttribute("id"));
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_TRUE(doc.FindElem("z"));
  // Leaving makes the parent current again, which is why its id can be read once more.
  EXPECT_TRUE(doc.LeaveElement());
  EXPECT_EQ("2", doc.GetAttribute("id"));
  EXPECT_FALSE(doc.FindElem("x"));
  // "y" lies before the second "x", so the search has to begin again at the start of the level.
  doc.RestartLevel();
  EXPECT_TRUE(doc.FindElem("y"));
  EXPECT_FALSE(doc.FindElem("xx"));  // a longer wanted name does not match
  EXPECT_FALSE(doc.SetPos(99, 0, 0));

  XmlDocument noCase;
  // Set before SetText, because start and end tags are matched while parsing: "</MPD>" has to
  // close "<mpd>".
  noCase.SetDocFlags(XmlDocument::kNoCase);
  noCase.SetText("<mpd Type='dynamic'><period/></MPD>");
  EXPECT_TRUE(noCase.IsWellFormed());
  ASSERT_TRUE(noCase.FindElem("MPD"));
  EXPECT_EQ("dynamic", noCase.GetAttribute("type"));
}

TEST(XmlDocument, Attributes) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText("<e a='one' b=\"two\" flag c=three d = \"x&lt;&#65;&#x42;&amp;&nbsp;\" "
                          "q='it&apos;s &quot;q&quot;' z='&#0;&#xD800;&#x110000;&#1234567890;' u='&#233;'/>"));
  ASSERT_TRUE(doc.FindElem("e"));
  // A name without a value yields itself, as "flag" does. The unknown "&nbsp;" and character
  // references to 0, a surrogate or a number above 0x10FFFF stay as written, while "&#233;"
  // becomes its two UTF-8 bytes.
  const struct {
    const char* name;
    const char* value;
  } kCases[] = {
      {"a", "one"},       {"b", "two"},       {"flag", "flag"},
      {"c", "three"},     {"d", "x<AB&&nbsp;"}, {"q", "it's \"q\""},
      {"z", "&#0;&#xD800;&#x110000;&#1234567890;"},
      {"u", "\xc3\xa9"},  {"e", ""},          {"missing", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.value, doc.GetAttribute(c.name)) << c.name;
  EXPECT_EQ("", doc.GetAttribute(nullptr));
  // A length of 3 cuts the reference before its semicolon, so it is no reference and stays as it
  // is.
  EXPECT_EQ("&am", XmlDocument::Unescape("&amp;", 3));
  XmlDocument none;
  none.SetText("<a x='1'/>");
  EXPECT_EQ("", none.GetAttribute("x"));  // no current element
}

TEST(XmlDocument, Bounds) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  XmlDocument doc;
  EXPECT_FALSE(doc.SetText(deep.c_str(), deep.size()));
  // Each "<a>" takes 3 bytes, so the 1025th, the first one too deep, starts at 1024 * 3 = 3072.
  // The count of 1025 is the 1024 accepted elements and record 0, which is no element.
  EXPECT_EQ("Element depth over 1024 at offset 3072", doc.GetError());
  EXPECT_EQ(1025u, doc.RecordCount());

  // The value alone is 5 MiB; the tag follows "<r>" and so starts at offset 3.
  std::string tag = "<r><a b='" + std::string(5u << 20, 'x') + "'/></r>";
  EXPECT_FALSE(doc.SetText(tag.c_str(), tag.size()));
  EXPECT_EQ("Element tag at offset 3 too long", doc.GetError());

  // One byte over the limit. The refusal also drops the records of the text before, so nothing can
  // be found afterwards.
  std::string big(XmlDocument::kMaxText + 1, ' ');
  EXPECT_FALSE(doc.SetText(big.c_str(), big.size()));
  EXPECT_EQ("Document too large", doc.GetError());
  EXPECT_EQ(0u, doc.RecordCount());
  EXPECT_FALSE(doc.FindElem(nullptr));

  // The length passed is 9, with the zero byte inside it. Parsing ends at that byte: "<a/><b/>"
  // without it would be refused for its second root.
  const char kNul[] = "<a/>\0<b/>";
  EXPECT_TRUE(doc.SetText(kNul, sizeof(kNul) - 1));

  std::string many = "<r>";
  for (int i = 0; i < 200000; ++i) many += "<S/>";
  many += "</r>";
  ASSERT_TRUE(doc.SetText(many.c_str(), many.size()));
  // 200000 children, the root and record 0.
  EXPECT_EQ(200002u, doc.RecordCount());
  ASSERT_TRUE(doc.FindElem("r"));
  ASSERT_TRUE(doc.EnterElement());
  int n = 0;
  while (doc.FindElem("S")) ++n;
  EXPECT_EQ(200000, n);
}

// The (depth, name, attributes) walk of libxml2's tree, with every attribute
// value looked up in ours by its qualified name.
void Libxml2Walk(xmlNodePtr pNode, int iDepth, std::string* pOut) {
  for (; pNode; pNode = pNode->next) {
    if (pNode->type != XML_ELEMENT_NODE) continue;
    *pOut += std::to_string(iDepth) + " " + (const char*)pNode->name;
    for (xmlAttrPtr pAttr = pNode->properties; pAttr; pAttr = pAttr->next) {
      // libxml2 keeps prefix and local name apart; they are joined again with a colon, because
      // GetAttribute is asked for the name as written.
      std::string name = pAttr->ns && pAttr->ns->prefix ? std::string((const char*)pAttr->ns->prefix) + ":" : "";
      name += (const char*)pAttr->name;
      xmlChar* pValue = xmlNodeListGetString(pNode->doc, pAttr->children, 1);
      *pOut += " " + name + "=" + (pValue ? (const char*)pValue : "");
      // xmlNodeListGetString returns a copy that the caller must free.
      xmlFree(pValue);
    }
    *pOut += "\n";
    Libxml2Walk(pNode->children, iDepth + 1, pOut);
  }
}

// Libxml2's tree gives the path and the attribute names, but element names and values come from
// pDoc. Both walks must format their lines alike, or equal documents would compare as different.
void OurWalk(XmlDocument* pDoc, xmlNodePtr pNode, int iDepth, std::string* pOut) {
  for (; pNode; pNode = pNode->next) {
    if (pNode->type != XML_ELEMENT_NODE) continue;
    // Stopping early leaves the text shorter than the expected one, so the comparison reports the
    // missing element.
    if (!pDoc->FindElem(nullptr)) return;
    *pOut += std::to_string(iDepth) + " " + pDoc->ElementName(pDoc->CurrentElement());
    for (xmlAttrPtr pAttr = pNode->properties; pAttr; pAttr = pAttr->next) {
      std::string name = pAttr->ns && pAttr->ns->prefix ? std::string((const char*)pAttr->ns->prefix) + ":" : "";
      name += (const char*)pAttr->name;
      *pOut += " " + name + "=" + pDoc->GetAttribute(name.c_str());
    }
    *pOut += "\n";
    // Enter and leave must stay paired around the recursion, or the next sibling would be searched
    // on the wrong level.
    pDoc->EnterElement();
    OurWalk(pDoc, pNode->children, iDepth + 1, pOut);
    pDoc->LeaveElement();
  }
}

TEST(XmlDocument, RealManifestsWalkAsLibxml2Does) {
  for (const char* pszName : {"ffmpeg_static.mpd", "ffmpeg_duration.mpd", "ffmpeg_dynamic.mpd", "nginx_rtmp.mpd"}) {
    std::ifstream in(std::string(VQC_MPD_CORPUS_DIR) + "/" + pszName);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // A file that cannot be opened reads as empty text and fails here under its name.
    ASSERT_FALSE(text.empty()) << pszName;
    xmlDocPtr pRef = xmlReadMemory(text.data(), (int)text.size(), pszName, nullptr, XML_PARSE_NONET);
    ASSERT_NE(nullptr, pRef) << pszName;
    std::string expected, actual;
    Libxml2Walk(xmlDocGetRootElement(pRef), 0, &expected);
    XmlDocument doc;
    ASSERT_TRUE(doc.SetText(text.data(), text.size())) << pszName;
    OurWalk(&doc, xmlDocGetRootElement(pRef), 0, &actual);
    EXPECT_EQ(expected, actual) << pszName;
    // Two empty walks would be equal as well; this makes sure that something was compared.
    EXPECT_GT(expected.size(), 500u) << pszName;
    xmlFreeDoc(pRef);
  }
}

}  // namespace
