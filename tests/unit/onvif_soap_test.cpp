// The ONVIF envelopes with their UsernameToken, and the readers of the answers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "onvif/OnvifSoap.h"
#include "vqc.h"
#include "zrt.h"

namespace {

// Checks both directions of the ONVIF SOAP exchange: requests are built into a fixed-size buffer,
// and hand-written answers are fed to the parser. The request tests pass a fixed nonce and time,
// so the output can be compared as text. The answer tests nest strings, with Envelope wrapping
// what Caps or Profile returns, then run a Proc method and read the result through the getters.
// Table rows get a fresh OnvifSoap, because a parser object keeps what it read. One test joins
// both directions by sending a parsed profile token back in a request.
const int32_t kRequestSize = 1536;

OnvifSoap::Token FixedToken() {
  OnvifSoap::Token t;
  // The nonce is raw bytes, not a string: copying 16 leaves out the literal's terminator. Base64
  // turns these 16 bytes into the 24 characters ending in == that the exact-text test expects.
  memcpy(t.aNonce, "1234567890123456", 16);
  snprintf(t.szCreated, sizeof(t.szCreated), "%s", "2026-12-26T16:00:00Z");
  return t;
}

// The text is empty when the builder failed, so look at iRc before searching it.
struct Built {
  int32_t iRc;
  std::string text;
};

// Builds with the password digest type and returns the text by value, because the buffer ends with
// this call.
Built Capabilities(const char* pszUser, const char* pszPw) {
  char szBuf[kRequestSize];
  XmlWriter w;
  util_xml_writer_init(&w, szBuf, sizeof(szBuf));
  int32_t iRc = OnvifSoap::BuildGetCapabilities(&w, "All", pszUser, pszPw, OnvifSoap::kPasswordDigest, FixedToken());
  // The text is cut at the writer's own length, not at a terminator, so a wrong iLen shows up in
  // the comparison.
  return {iRc, iRc == 0 ? std::string(szBuf, (size_t)w.iLen) : std::string()};
}

TEST(OnvifEnvelope, CapabilitiesExactText) {
  // Compared byte for byte, including line breaks and the two spaces before wsu:Id. The password
  // value is the Base64 of a SHA-1 over nonce, creation time and password, so a change to
  // FixedToken or to the password below needs a new value here.
  const char kExpected[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">\n"
      "<soap:Header>\n"
      "<wsse:Security soap:mustUnderstand=\"true\" "
      "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">\n"
      "<wsse:UsernameToken  wsu:Id=\"UsernameToken-35\" "
      "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">\n"
      "<wsse:Username>viewer</wsse:Username>\n"
      "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
      "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">Jg0d1y45OESDfKF86kw+3kyak7M=</wsse:Password>\n"
      "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
      "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">MTIzNDU2Nzg5MDEyMzQ1Ng==</wsse:Nonce>\n"
      "<wsu:Created>2026-12-26T16:00:00Z</wsu:Created>\n"
      "</wsse:UsernameToken>\n"
      "</wsse:Security>\n"
      "</soap:Header>\n"
      "<soap:Body>\n"
      "<tds:GetCapabilities>\n"
      "<tds:Category>All</tds:Category>\n"
      "</tds:GetCapabilities>\n"
      "</soap:Body>\n"
      "</soap:Envelope>\n";
  Built b = Capabilities("viewer", "s3cret!");
  ASSERT_EQ(0, b.iRc);
  EXPECT_EQ(kExpected, b.text);
  // Implied by the equality above, but it states the rule by itself: with the digest type the
  // password must not appear in the request.
  EXPECT_EQ(std::string::npos, b.text.find("s3cret"));
}

TEST(OnvifEnvelope, CredentialsAndLimits) {
  // An empty user or password is no error; the request is then built without the soap:Header. The
  // password does not appear in the text, so its limit is not about room in the buffer: nonce,
  // time and password are 16 + 20 + 475 = 511 bytes in the last accepted row and 512 in the
  // refused one.
  struct {
    const char* pszName;
    std::string user;
    std::string pw;
    int32_t iRc;
    bool bHeader;
  } kCases[] = {
      {"no user", "", "pw", 0, false},
      {"no password", "u", "", 0, false},
      {"escaped user", "a&b<c", "pw", 0, true},
      {"password at the limit", "u", std::string(475, 'p'), 0, true},
      {"password too long", "u", std::string(476, 'p'), VQC_ERR_PARAM, true},
      {"user overflows", std::string(500, 'u'), "pw", VQC_ERR_PARAM, true},
  };
  for (const auto& c : kCases) {
    Built b = Capabilities(c.user.c_str(), c.pw.c_str());
    EXPECT_EQ(c.iRc, b.iRc) << c.pszName;
    // A failed build has no text to search, so bHeader is not compared for the rows that expect an
    // error.
    if (b.iRc == 0) {
      EXPECT_EQ(c.bHeader, b.text.find("soap:Header") != std::string::npos) << c.pszName;
    }
  }
  EXPECT_NE(std::string::npos, Capabilities("a&b<c", "pw").text.find("<wsse:Username>a&amp;b&lt;c</wsse:Username>"));
}

TEST(OnvifEnvelope, StreamUriEscapesTokenAndOverflows) {
  char szBuf[kRequestSize];
  XmlWriter w;
  util_xml_writer_init(&w, szBuf, sizeof(szBuf));
  // The token tries to close its own element and open another. Null credentials stand for an
  // anonymous request.
  ASSERT_EQ(0, OnvifSoap::BuildGetStreamUri(&w, "p</trt:ProfileToken><x>", nullptr, nullptr, 0, "RTSP",
                                            FixedToken()));
  std::string text(szBuf);
  // The angle brackets are escaped, so the whole token stays the text of a single element.
  EXPECT_NE(std::string::npos, text.find("<trt:ProfileToken>p&lt;/trt:ProfileToken&gt;&lt;x&gt;</trt:ProfileToken>"));
  EXPECT_NE(std::string::npos, text.find("<tt:Protocol>RTSP</tt:Protocol>"));
  EXPECT_NE(std::string::npos, text.find("<tt:Stream>RTP-Unicast</tt:Stream>"));

  // Initialising again rewinds the writer over the same buffer; the text checked above is already
  // a copy.
  util_xml_writer_init(&w, szBuf, sizeof(szBuf));
  // A long token and a long user together outgrow the 1536 bytes, which must give an error and not
  // a shortened request.
  EXPECT_EQ(VQC_ERR_PARAM, OnvifSoap::BuildGetStreamUri(&w, std::string(63, 't').c_str(),
                                                               std::string(400, 'u').c_str(), "pw", 0, "RTSP",
                                                               FixedToken()));
  // The writer stays failed after an overflow, so without this call the next build would fail as
  // well.
  util_xml_writer_init(&w, szBuf, sizeof(szBuf));
  ASSERT_EQ(0, OnvifSoap::BuildGetProfiles(&w, "u", "p", 0, FixedToken()));
  EXPECT_NE(std::string::npos, std::string(szBuf).find("<soap:Body>\n<trt:GetProfiles/>\n</soap:Body>\n"));
}

TEST(OnvifEnvelope, FreshTokens) {
  OnvifSoap::Token a, b;
  ASSERT_EQ(0, OnvifSoap::MakeToken(&a));
  ASSERT_EQ(0, OnvifSoap::MakeToken(&b));
  EXPECT_NE(0, memcmp(a.aNonce, b.aNonce, sizeof(a.aNonce)));
  // The form YYYY-MM-DDTHH:MM:SSZ is 20 characters, which puts the Z at index 19. It is checked
  // separately because sscanf does not count a literal after the last conversion.
  ASSERT_EQ(20u, strlen(a.szCreated));
  EXPECT_EQ('Z', a.szCreated[19]);
  ZRT_ExpTime stCreated = {};
  ASSERT_EQ(6, sscanf(a.szCreated, "%4d-%2d-%2dT%2d:%2d:%2dZ", &stCreated.tm_year, &stCreated.tm_mon,
                      &stCreated.tm_mday, &stCreated.tm_hour, &stCreated.tm_min, &stCreated.tm_sec));
  // The fields follow struct tm, with years from 1900 and months from 0: 2026 becomes 126 and
  // December becomes 11.
  stCreated.tm_year -= 1900;
  stCreated.tm_mon -= 1;
  int64_t llCreatedUs = 0;
  ASSERT_EQ(0, ZRT_TimeFromExpTime(&llCreatedUs, &stCreated));
  // The difference is in microseconds and the division drops the fraction, so 5.9 seconds still
  // passes. A creation time written in a local zone away from UTC would be off by far more.
  EXPECT_LE(llabs((long long)((llCreatedUs - ZRT_TimeNow()) / 1000000)), 5);
}

// The prefix is env here, while the requests use soap, so the parser has to accept a prefix that
// it does not write itself.
std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope xmlns:env=\"e\"><env:Body>" + body +
         "</env:Body></env:Envelope>\n";
}

// The imaging section is present even when media is empty, so the "no media" row still holds an
// XAddr that must not be taken for the media address.
std::string Caps(const std::string& media) {
  return Envelope("<tds:GetCapabilitiesResponse><tds:Capabilities>" + media +
                  "<tt:Imaging><tt:XAddr>http://10.0.0.1:8080/onvif/imaging</tt:XAddr></tt:Imaging>"
                  "</tds:Capabilities></tds:GetCapabilitiesResponse>");
}

TEST(OnvifAnswers, Capabilities) {
  // A null pszMedia skips the comparison, while an empty one demands that the getter returns an
  // empty string. The address may have 255 characters but not 256, and a media section under an
  // unknown response element is refused.
  struct {
    const char* pszName;
    std::string text;
    int32_t iRc;
    const char* pszMedia;
  } kCases[] = {
      {"media", Caps("<tt:Media><tt:XAddr>http://h:81/onvif/media</tt:XAddr></tt:Media>"), 0,
       "http://h:81/onvif/media"},
      {"no media", Caps(""), VQC_ERR_PROTOCOL, ""},
      {"xaddr 255", Caps("<tt:Media><tt:XAddr>" + std::string(255, 'a') + "</tt:XAddr></tt:Media>"), 0, nullptr},
      {"xaddr 256", Caps("<tt:Media><tt:XAddr>" + std::string(256, 'a') + "</tt:XAddr></tt:Media>"),
       VQC_ERR_PROTOCOL, ""},
      {"fault", Envelope("<env:Fault><env:Code><env:Subcode><env:Value>ter:NotAuthorized</env:Value>"
                         "</env:Subcode></env:Code></env:Fault>"),
       VQC_ERR_PROTOCOL, ""},
      {"other response", Envelope("<tds:X><tt:Media><tt:XAddr>http://h/</tt:XAddr></tt:Media></tds:X>"),
       VQC_ERR_PROTOCOL, ""},
      {"broken", "<env:Envelope><env:Body>", VQC_ERR_PROTOCOL, ""},
  };
  for (const auto& c : kCases) {
    OnvifSoap soap;
    EXPECT_EQ(c.iRc, soap.ProcSrvUrl(c.text.c_str(), (int32_t)c.text.size())) << c.pszName;
    if (c.pszMedia) {
      EXPECT_STREQ(c.pszMedia, soap.MediaAddr()) << c.pszName;
    }
  }
  OnvifSoap soap;
  std::string ok = Caps("<tt:Media><tt:XAddr>http://h/m</tt:XAddr></tt:Media>");
  ASSERT_EQ(0, soap.ProcSrvUrl(ok.c_str(), (int32_t)ok.size()));
  // The imaging address loses its port, :8080 here, while the media address above keeps :81.
  EXPECT_STREQ("http://10.0.0.1/onvif/imaging", soap.ImagingAddr());
  EXPECT_EQ(VQC_ERR_PARAM, soap.ProcSrvUrl(nullptr, 0));
}

TEST(OnvifAnswers, ImagingUrl) {
  struct {
    const char* pszAddr;
    uint32_t uSize;
    int32_t iRc;
    const char* pszOut;
    uint16_t uPort;
  } kCases[] = {
      {"http://10.0.0.1:8080/img", 256, 0, "http://10.0.0.1/img", 8080},
      {"http://10.0.0.1:8080", 256, 0, "http://10.0.0.1", 8080},
      {"http://10.0.0.1/img", 256, 0, "http://10.0.0.1/img", 80},
      {"https://h:443/x", 256, 0, "https://h:443/x", 80},
      {"http://h:0/x", 256, -1, "", 0},
      {"http://h:70000/x", 256, -1, "", 0},
      {"http://h:81/long-path", 12, -1, "", 0},
  };
  for (const auto& c : kCases) {
    // Left uninitialised on purpose of the check: the failing rows expect an empty string, so the
    // function has to write the terminator itself.
    char szOut[256];
    uint16_t uPort = 0;
    EXPECT_EQ(c.iRc, OnvifSoap::ParseImagingUrl(c.pszAddr, szOut, c.uSize, &uPort)) << c.pszAddr;
    EXPECT_STREQ(c.pszOut, szOut) << c.pszAddr;
    EXPECT_EQ(c.uPort, uPort) << c.pszAddr;
  }
}

// The tokens go into the XML as they are, so a caller passes them already escaped. An empty video
// or audio argument leaves that configuration out.
std::string Profile(const std::string& token, const std::string& source, const std::string& video,
                    const std::string& audio = "") {
  std::string s = "<trt:Profiles fixed=\"true\" token=\"" + token + "\"><tt:Name>n</tt:Name>";
  s += "<tt:VideoSourceConfiguration token=\"vsc\"><tt:SourceToken>" + source +
       "</tt:SourceToken></tt:VideoSourceConfiguration>";
  // The audio source has a SourceToken of its own, "a", which must not replace the video source's
  // token.
  if (!audio.empty())
    s += "<tt:AudioSourceConfiguration token=\"asc\"><tt:SourceToken>a</tt:SourceToken></tt:AudioSourceConfiguration>"
         "<tt:AudioEncoderConfiguration token=\"" + audio + "\"><tt:Encoding>AAC</tt:Encoding></tt:AudioEncoderConfiguration>";
  if (!video.empty())
    s += "<tt:VideoEncoderConfiguration token=\"" + video +
         "\"><tt:Encoding>H264</tt:Encoding></tt:VideoEncoderConfiguration>";
  return s + "</trt:Profiles>";
}

TEST(OnvifAnswers, ProfileTable) {
  std::string eight;
  // The eight profiles share one source and have different encoders, so nothing but the size of
  // the table can drop the last two.
  for (int i = 0; i < 8; ++i) eight += Profile("p" + std::to_string(i), "src", "v" + std::to_string(i));
  // A profile is stored when its source matches the first stored one, its video encoder is present
  // and not yet stored, its tokens are shorter than 64 characters and fewer than six are held. In
  // "two sources", a sets s1, b is dropped for s2 and c is kept. A refused profile does not set
  // the source.
  struct {
    const char* pszName;
    std::string profiles;
    const char* pszTokens;  // stored profile tokens, comma-separated
  } kCases[] = {
      {"two sources", Profile("a", "s1", "v1") + Profile("b", "s2", "v2") + Profile("c", "s1", "v3"), "a,c"},
      {"shared encoder", Profile("a", "s", "v") + Profile("b", "s", "v"), "a"},
      {"eight keep six", eight, "p0,p1,p2,p3,p4,p5"},
      {"no video encoder", Profile("a", "s", "") + Profile("b", "s", "v"), "b"},
      {"token too long", Profile(std::string(64, 't'), "s", "v") + Profile("b", "s", "w"), "b"},
      {"source token too long", Profile("a", std::string(64, 's'), "v") + Profile("b", "s", "w"), "b"},
      {"escaped token", Profile("a&amp;b", "s", "v", "au"), "a&b"},
      {"numeric references in a token", Profile("&#x41;&#66;&lt;", "s", "v"), "AB<"},
  };
  for (const auto& c : kCases) {
    OnvifSoap soap;
    std::string text = Envelope("<trt:GetProfilesResponse>" + c.profiles + "</trt:GetProfilesResponse>");
    // Dropped profiles are no error: the call returns 0 for every row.
    ASSERT_EQ(0, soap.ProcProfilesInfo(text.c_str(), (int32_t)text.size())) << c.pszName;
    std::string got;
    for (uint32_t i = 0; i < soap.Source().uProfileCount; ++i)
      got += (i ? "," : "") + std::string(soap.Source().aProfiles[i].szToken);
    EXPECT_EQ(c.pszTokens, got) << c.pszName;
  }
  OnvifSoap soap;
  std::string text = Envelope("<trt:GetProfilesResponse>" + Profile("a", "s", "v", "au") + "</trt:GetProfilesResponse>");
  ASSERT_EQ(0, soap.ProcProfilesInfo(text.c_str(), (int32_t)text.size()));
  EXPECT_STREQ("au", soap.Source().aProfiles[0].szAudioEncoder);
  EXPECT_STREQ("s", soap.Source().szSourceToken);
  // Text next to a child element makes the XML itself unreadable, which is a protocol error,
  // unlike a profile that is skipped.
  std::string mixed = Envelope("<trt:GetProfilesResponse>t<x/></trt:GetProfilesResponse>");
  EXPECT_EQ(VQC_ERR_PROTOCOL, soap.ProcProfilesInfo(mixed.c_str(), (int32_t)mixed.size()));
}

// The token a device wrote as A&amp;1 is A&1: asked for as the device wrote it.
TEST(OnvifAnswers, ProfileTokenGoesBackEscapedOnce) {
  OnvifSoap soap;
  std::string text =
      Envelope("<trt:GetProfilesResponse>" + Profile("A&amp;1", "s", "v") + "</trt:GetProfilesResponse>");
  ASSERT_EQ(0, soap.ProcProfilesInfo(text.c_str(), (int32_t)text.size()));
  ASSERT_EQ(1u, soap.Source().uProfileCount);
  char szBuf[kRequestSize];
  XmlWriter w;
  util_xml_writer_init(&w, szBuf, sizeof(szBuf));
  ASSERT_EQ(0, OnvifSoap::BuildGetStreamUri(&w, soap.Source().aProfiles[0].szToken, nullptr, nullptr, 0, "RTSP",
                                            FixedToken()));
  // If the token were stored without decoding, the writer would escape it again and send
  // A&amp;amp;1.
  EXPECT_NE(std::string::npos, std::string(szBuf).find("<trt:ProfileToken>A&amp;1</trt:ProfileToken>")) << szBuf;
}

TEST(OnvifAnswers, StreamUri) {
  // An answer without a usable Uri still returns 0, and the getter tells the difference by
  // returning null. Of several Uri elements the last one wins.
  struct {
    const char* pszName;
    std::string body;
    int32_t iRc;
    const char* pszUri;
  } kCases[] = {
      {"one", "<trt:MediaUri><tt:Uri>rtsp://h/cam?a=1&amp;b=2</tt:Uri><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri>", 0,
       "rtsp://h/cam?a=1&b=2"},
      {"last of two", "<trt:MediaUri><tt:Uri>rtsp://h/1</tt:Uri><tt:Uri>rtsp://h/2</tt:Uri></trt:MediaUri>", 0,
       "rtsp://h/2"},
      {"empty uri", "<trt:MediaUri><tt:Uri></tt:Uri></trt:MediaUri>", 0, nullptr},
      {"no media uri", "<trt:Other/>", 0, nullptr},
  };
  for (const auto& c : kCases) {
    OnvifSoap soap;
    std::string text = Envelope("<trt:GetStreamUriResponse>" + c.body + "</trt:GetStreamUriResponse>");
    EXPECT_EQ(c.iRc, soap.ProcStreamUrl(text.c_str(), (int32_t)text.size())) << c.pszName;
    if (c.pszUri)
      EXPECT_STREQ(c.pszUri, soap.StreamUri()) << c.pszName;
    else
      EXPECT_EQ(nullptr, soap.StreamUri()) << c.pszName;
  }
  OnvifSoap soap;
  // An unclosed document is an error, whereas a well-formed answer that lacks the address is not.
  EXPECT_EQ(VQC_ERR_PROTOCOL, soap.ProcStreamUrl("<a>", 3));
}

}  // namespace
