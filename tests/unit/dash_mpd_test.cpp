/*
 * Checks the DASH manifest parser by feeding it small MPD texts and comparing the segment URLs,
 * times, init URLs and error codes that come out. ParseText sets the base URL and parses, and
 * getSegmentList, mostly through Urls, then takes the queued segments. Taking a list empties the
 * queue and the parser remembers the timeline it read, so the refresh tests keep one MpdParse
 * across several parses while the table tests create a fresh one per case. Manifests from a corpus
 * directory go the same way, and the last test covers the base URL taken from a manifest URL.
 */
#include "dash/CDASHClient.h"
#include "dash/MpdParse.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vqc.h"

namespace {

// Ends in a slash because the expected URLs are formed by appending the bare file name.
const char kBase[] = "http://127.0.0.1:8080/d/";

// A dynamic manifest carries no total duration, so an open-ended r="-1" on its last S has no end
// to be filled up to.
std::string Dynamic(const std::string& sets, const char* period = "PT2S") {
  return std::string("<?xml version=\"1.0\"?><MPD type=\"dynamic\" minimumUpdatePeriod=\"") + period +
         "\"><Period>" + sets + "</Period></MPD>";
}

// The default of 10 s is 10000 ticks at the timescale of Set, which bounds an r="-1" run:
// 4000-tick segments start at 0, 4000 and 8000.
std::string Static(const std::string& sets, const char* duration = "PT10S") {
  return std::string("<MPD type=\"static\" mediaPresentationDuration=\"") + duration + "\"><Period>" + sets +
         "</Period></MPD>";
}

// Has no duration attribute, so segments come from the S elements alone. With startNumber 3 the
// first $Number$ is 3, and at timescale 1000 one tick is a millisecond.
std::string Set(const std::string& timeline, const char* media = "s-$Number$.m4s") {
  return std::string("<AdaptationSet><Representation id=\"7\"/><SegmentTemplate timescale=\"1000\" "
                     "initialization=\"init-$RepresentationID$.mp4\" media=\"") +
         media + "\" startNumber=\"3\"><SegmentTimeline>" + timeline +
         "</SegmentTimeline></SegmentTemplate></AdaptationSet>";
}

// Takes the queued segments and keeps the part of each URL after the last slash; without a slash
// rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string. The call must return 0
// even when nothing new is queued. EXPECT is used because ASSERT cannot return from a function
// with a result.
std::vector<std::string> Urls(MpdParse* pMpd, MpdSelector sel = kMpdVideo) {
  std::vector<SegmentInfo> list;
  EXPECT_EQ(0, pMpd->getSegmentList(&list, sel));
  std::vector<std::string> urls;
  for (const SegmentInfo& s : list) urls.push_back(s.szMedia.substr(s.szMedia.rfind('/') + 1));
  return urls;
}

// The base URL has to be in place before the segments are read, since the checks expect it in
// front of init and media names.
int32_t ParseText(MpdParse* pMpd, const std::string& text) {
  pMpd->SetBaseUrl(kBase);
  return pMpd->Parse(text.c_str(), text.size());
}

typedef std::vector<std::string> V;

// In the fixed-duration case 360000 ticks at 90000 per second are 4 s, so 10 s hold starts at 0,
// 360000 and 720000, the last segment being cut short. An S with r="4" stands for itself plus four
// repeats. An r="-1" repeats up to the next t, so 4-tick segments from 0 to 12 start at 0, 4 and
// 8; in a dynamic manifest without a following S it yields one segment.
TEST(MpdParse, SegmentsFromTemplates) {
  const struct {
    const char* name;
    std::string mpd;
    V urls;
  } kCases[] = {
      {"10 s over 4 s, fixed duration",
       Static("<AdaptationSet><Representation id=\"1\"/><SegmentTemplate timescale=\"90000\" duration=\"360000\" "
              "initialization=\"i.mp4\" media=\"$RepresentationID$_$Time$.m4s\" startNumber=\"5\"/>"
              "</AdaptationSet>"),
       {"1_0.m4s", "1_360000.m4s", "1_720000.m4s"}},
      {"r=4 gives five", Dynamic(Set("<S t=\"0\" d=\"2000\" r=\"4\"/>")),
       {"s-3.m4s", "s-4.m4s", "s-5.m4s", "s-6.m4s", "s-7.m4s"}},
      {"S without t follows the last", Dynamic(Set("<S t=\"10\" d=\"5\"/><S d=\"6\"/>", "s-$Time$.m4s")),
       {"s-10.m4s", "s-15.m4s"}},
      {"r=-1 up to the next t", Dynamic(Set("<S t=\"0\" d=\"4\" r=\"-1\"/><S t=\"12\" d=\"4\"/>", "s-$Time$")),
       {"s-0", "s-4", "s-8", "s-12"}},
      {"r=-1 on the last S of a static presentation", Static(Set("<S t=\"0\" d=\"4000\" r=\"-1\"/>", "s-$Time$")),
       {"s-0", "s-4000", "s-8000"}},
      {"r=-1 on the last S of a dynamic one", Dynamic(Set("<S t=\"0\" d=\"4\" r=\"-1\"/>", "s-$Time$")), {"s-0"}},
      {"widths", Dynamic(Set("<S t=\"7\" d=\"4\"/>", "a$Number%05d$-$Time%03d$")), {"a00003-$Time%03d$"}},
      {"time width", Dynamic(Set("<S t=\"7\" d=\"4\"/>", "a-$Time%03d$")), {"a-007"}},
      {"overlapping S times play", Dynamic(Set("<S t=\"0\" d=\"4\"/><S t=\"2\" d=\"4\"/>", "s-$Time$")),
       {"s-0", "s-2"}},
      {"d over 2^31 ticks", Dynamic(Set("<S t=\"0\" d=\"3000000000\"/><S d=\"1\"/>", "s-$Time$")),
       {"s-0", "s-3000000000"}},
      {"negative t with $Number$", Dynamic(Set("<S t=\"-4000\" d=\"2000\" r=\"1\"/><S d=\"2000\"/>")),
       {"s-3.m4s", "s-4.m4s", "s-5.m4s"}},
      {"S without t after an end at 0", Dynamic(Set("<S t=\"-2\" d=\"2\"/><S d=\"2\"/>")), {"s-3.m4s", "s-4.m4s"}},
      {"template under the AdaptationSet wins",
       Dynamic("<AdaptationSet><SegmentTemplate timescale=\"1000\" initialization=\"i\" media=\"set-$Number$\">"
               "<SegmentTimeline><S t=\"0\" d=\"1\"/></SegmentTimeline></SegmentTemplate>"
               "<Representation id=\"x\"><SegmentTemplate timescale=\"1000\" initialization=\"i\" "
               "media=\"rep-$Number$\"><SegmentTimeline><S t=\"0\" d=\"1\"/></SegmentTimeline>"
               "</SegmentTemplate></Representation></AdaptationSet>"),
       {"set-0"}},
  };
  // The width cases show that a media name with $Number$ has just that identifier replaced,
  // leaving $Time%03d$ as text, while $Time%03d$ alone turns t=7 into 007. The negative t cases
  // matter because an end time of 0 must still count as a known end for the S that follows.
  for (const auto& c : kCases) {
    // A parser reused here would compare the next case with the timeline of the previous one and
    // queue only what looks new.
    MpdParse mpd;
    ASSERT_EQ(0, ParseText(&mpd, c.mpd)) << c.name;
    EXPECT_EQ(c.urls, Urls(&mpd)) << c.name;
  }
}

// At 12800 ticks per second a segment of 51200 ticks lasts 4 s and the presentation 128000 ticks.
// The third segment therefore starts at 2 * 51200 = 102400 and keeps the remaining 25600 ticks
// instead of a full 51200.
TEST(MpdParse, StaticListTimes) {
  MpdParse mpd;
  ASSERT_EQ(0, ParseText(&mpd, Static("<AdaptationSet><Representation id=\"1\"/><SegmentTemplate timescale=\"12800\" "
                                      "duration=\"51200\" initialization=\"i\" media=\"$Number$\" startNumber=\"1\"/>"
                                      "</AdaptationSet>")));
  std::vector<SegmentInfo> list;
  mpd.getSegmentList(&list, kMpdVideo);
  // Must stop the test on a mismatch, because list[2] is read below.
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(std::string(kBase) + "3", list[2].szMedia);
  EXPECT_EQ(102400, list[2].t);
  EXPECT_EQ(25600, list[2].d);  // 2 s left of 10
  std::string init;
  EXPECT_EQ(0, mpd.getInitUrl(&init, kMpdVideo));
  EXPECT_EQ(std::string(kBase) + "i", init);
  EXPECT_EQ(12800u, mpd.getTimeScale(kMpdVideo));
  EXPECT_EQ(kMpdStatic, mpd.getMpdType());
}

// The second manifest repeats the first five S elements and adds two under the same startNumber.
// The known ones hold numbers 3 to 7, so the additions get 8 and 9: numbering counts from the
// start of the manifest, not from the first new segment.
TEST(MpdParse, RefreshQueuesOnlyNewSegments) {
  std::string five, seven;
  // Both strings grow from the same elements, so seven begins with exactly the text of five.
  for (int i = 0; i < 7; ++i) {
    std::string s = "<S t=\"" + std::to_string(i * 2000) + "\" d=\"2000\"/>";
    if (i < 5) five += s;
    seven += s;
  }
  MpdParse mpd;
  ASSERT_EQ(0, ParseText(&mpd, Dynamic(Set(five))));
  EXPECT_EQ(5u, Urls(&mpd).size());
  ASSERT_EQ(0, ParseText(&mpd, Dynamic(Set(seven))));
  EXPECT_EQ((V{"s-8.m4s", "s-9.m4s"}), Urls(&mpd));
  // An unchanged manifest is a normal refresh: it parses with 0 and queues nothing.
  ASSERT_EQ(0, ParseText(&mpd, Dynamic(Set(seven))));
  EXPECT_TRUE(Urls(&mpd).empty());
  int32_t iPeriod = 0;
  EXPECT_EQ(0, mpd.getMinimumUpdatePeriod(&iPeriod));
  EXPECT_EQ(2, iPeriod);
}

// A parse that fails on a bad S still keeps and queues the elements before it. In the second case
// t=10 is queued although the parse reports an error, and the next refresh then adds t=12 alone.
// The unordered case shows that a t lower than its predecessor is neither dropped nor sorted.
TEST(MpdParse, RefreshesCompareWithWhatWasRead) {
  // One S element per t, with $Time$ URLs; "bad" is an S without d.
  auto timeline = [](std::vector<std::string> ts) {
    std::string s;
    for (const std::string& t : ts) s += t == "bad" ? "<S t=\"999\"/>" : "<S t=\"" + t + "\" d=\"2\"/>";
    return Dynamic(Set(s, "s-$Time$"));
  };
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> refreshes;
    std::vector<V> queued;  // after each
  } kCases[] = {
      {"a bad S keeps the timeline read before it",
       {{"0", "2", "4", "6", "8"}, {"0", "2", "4", "6", "8", "bad"}, {"0", "2", "4", "6", "8", "10"}},
       {{"s-0", "s-2", "s-4", "s-6", "s-8"}, {}, {"s-10"}}},
      {"a new S before a bad one is queued",
       {{"0", "2", "4", "6", "8"}, {"0", "2", "4", "6", "8", "10", "bad"}, {"0", "2", "4", "6", "8", "10", "12"}},
       {{"s-0", "s-2", "s-4", "s-6", "s-8"}, {"s-10"}, {"s-12"}}},
      {"unordered t", {{"8", "0", "4"}, {"8", "0", "4", "12"}}, {{"s-8", "s-0", "s-4"}, {"s-12"}}},
  };
  for (const auto& c : kCases) {
    // Lives through all refreshes of a case, since the comparison is with what this object has
    // read before.
    MpdParse mpd;
    for (size_t i = 0; i < c.refreshes.size(); ++i) {
      const std::vector<std::string>& ts = c.refreshes[i];
      const bool bBad = std::find(ts.begin(), ts.end(), "bad") != ts.end();
      EXPECT_EQ(bBad ? VQC_ERR_STATE : 0, ParseText(&mpd, timeline(ts))) << c.name << " refresh " << i;
      // Also checked after a failed parse. Because the previous round emptied the queue, the list
      // holds just what this refresh added.
      EXPECT_EQ(c.queued[i], Urls(&mpd)) << c.name << " refresh " << i;
    }
  }
}

// A fixed-duration list is taken in batches of bounded size, whatever its length.
TEST(MpdParse, LongFixedDurationListsPlay) {
  // 28 hours are 28 * 3600 = 100800 segments, few enough to walk to the end. A million seconds of
  // 1-ms segments would be 10^9 entries, so that case stops after three full batches.
  const struct {
    const char* name;
    const char* duration;
    size_t takes;  // 0: until the list is exhausted
    size_t entries;
  } kCases[] = {
      {"28 hours of 1-s segments", "PT28H", 0, 100800},
      {"a million seconds of 1-ms segments", "PT1000000S", 3, 3 * MpdParse::kFixedBatch},
  };
  for (const auto& c : kCases) {
    // At timescale 1000, a duration of 1000 ticks is 1 s and of 1 tick is 1 ms.
    const char* pszTicks = strcmp(c.duration, "PT28H") == 0 ? "1000" : "1";
    MpdParse mpd;
    ASSERT_EQ(0, ParseText(&mpd, Static(std::string("<AdaptationSet><Representation id=\"1\"/><SegmentTemplate "
                                                    "timescale=\"1000\" duration=\"") +
                                            pszTicks + "\" initialization=\"i\" media=\"$Number$\" startNumber=\"1\"/>"
                                                       "</AdaptationSet>",
                                        c.duration)))
        << c.name;
    size_t uEntries = 0;
    int64_t llNextT = 0;
    std::vector<SegmentInfo> list;
    // Exhaustion may show as a nonzero result or as an empty list; either one ends the loop. The
    // take count is tested first, so a limited case does not fetch a fourth batch.
    for (size_t uTake = 0; (c.takes == 0 || uTake < c.takes) && mpd.getSegmentList(&list, kMpdVideo) == 0 &&
                           !list.empty();
         ++uTake) {
      ASSERT_LE(list.size(), MpdParse::kFixedBatch) << c.name;
      for (const SegmentInfo& seg : list) {
        ++uEntries;
        // llNextT is carried over from batch to batch, so a gap, an overlap or a restart at a
        // batch border fails here.
        ASSERT_EQ(llNextT, seg.t) << c.name;
        // uEntries has already been incremented, so it equals $Number$, which starts at 1 and must
        // keep counting across batches.
        ASSERT_EQ(std::string(kBase) + std::to_string(uEntries), seg.szMedia) << c.name;
        llNextT += seg.d;
      }
    }
    EXPECT_EQ(c.entries, uEntries) << c.name;
  }
}

// PT1H2M3.5S is 3600000 + 120000 + 3500 = 3723500 ms. A fraction is accepted on the last component
// only: PT1H0.5M is 3630000, while PT1.5H30M is refused. Date parts, components out of order,
// signs and missing digits give -1.
TEST(MpdParse, Durations) {
  const struct {
    const char* text;
    int64_t ms;
  } kDurations[] = {{"PT1H2M3.5S", 3723500}, {"PT10.0S", 10000}, {"PT40.0S", 40000}, {"PT2M", 120000},
                    {"P1DT1S", -1},          {"PT1S2M", -1},      {"PT", -1},        {"PT-5S", -1},
                    {"PTxS", -1},            {"", -1},
                    {"PT1.5H", 5400000},     {"PT1H0.5M", 3630000}, {"PT1.5H30M", -1}, {"PT1.5.5S", -1},
                    {"PT.S", -1}};
  for (const auto& c : kDurations) EXPECT_EQ(c.ms, MpdParse::mediaPresentationDurationParse(c.text)) << c.text;
  // Update periods are in seconds, not milliseconds. Zero, a minutes component and a number too
  // large for int32_t give -1.
  const struct {
    const char* text;
    int32_t s;
  } kPeriods[] = {{"PT2S", 2}, {"PT60S", 60}, {"PT0S", -1}, {"PT1M", -1}, {"", -1}, {"PT99999999999S", -1}};
  for (const auto& c : kPeriods) EXPECT_EQ(c.s, MpdParse::minimumUpdatePeriodParse(c.text)) << c.text;
}

// The limits are hit by small margins where possible. A t of 9223372036854775000 plus 1000 passes
// 2^63 - 1, which ends in 775807. An r of 99999 makes 100000 segments, and the next S goes over
// the cap. A negative t is refused here because $Time$ would have to print it, whereas the
// $Number$ cases of SegmentsFromTemplates accept it.
TEST(MpdParse, BadInput) {
  const struct {
    const char* name;
    std::string mpd;
  } kCases[] = {
      {"no MPD", "<xml/>"},
      {"no type", "<MPD><Period/></MPD>"},
      {"dynamic without minimumUpdatePeriod", "<MPD type=\"dynamic\"/>"},
      {"static without mediaPresentationDuration", "<MPD type=\"static\"/>"},
      {"duration with a date part", Static("", "P1DT2S")},
      {"first S without t", Dynamic(Set("<S d=\"2\"/>"))},
      {"d of 0", Dynamic(Set("<S t=\"0\" d=\"0\"/>"))},
      {"a timeline past 2^63 ticks", Dynamic(Set("<S t=\"9223372036854775000\" d=\"1000\" r=\"1\"/>"))},
      {"t past 2^63", Dynamic(Set("<S t=\"9223372036854775808\" d=\"2\"/>"))},
      {"negative t with $Time$", Dynamic(Set("<S t=\"-2\" d=\"2\"/>", "s-$Time$"))},
      {"huge r", Dynamic(Set("<S t=\"0\" d=\"2\" r=\"4000000000\"/>"))},
      {"timeline over the cap", Dynamic(Set("<S t=\"0\" d=\"2\" r=\"99999\"/><S d=\"2\" r=\"1\"/>"))},
      {"negative r", Dynamic(Set("<S t=\"0\" d=\"2\" r=\"-2\"/>"))},
      {"timescale 0",
       Dynamic("<AdaptationSet><Representation id=\"1\"/><SegmentTemplate timescale=\"0\" initialization=\"i\" "
               "media=\"$Number$\"><SegmentTimeline><S t=\"0\" d=\"2\"/></SegmentTimeline></SegmentTemplate>"
               "</AdaptationSet>")},
      {"no Representation", Dynamic("<AdaptationSet><SegmentTemplate/></AdaptationSet>")},
      {"no template", Dynamic("<AdaptationSet><Representation id=\"1\"/></AdaptationSet>")},
      {"dynamic without timeline",
       Dynamic("<AdaptationSet><Representation id=\"1\"/><SegmentTemplate timescale=\"1\" duration=\"1\" "
               "initialization=\"i\" media=\"$Number$\"/></AdaptationSet>")},
      {"a presentation past 2^63 ticks",
       Static("<AdaptationSet><Representation id=\"1\"/><SegmentTemplate timescale=\"4294967295\" duration=\"1\" "
              "initialization=\"i\" media=\"$Number$\"/></AdaptationSet>",
              "PT999999999H")},
      {"media without identifier", Dynamic(Set("<S t=\"0\" d=\"2\"/>", "fixed.m4s"))},
  };
  for (const auto& c : kCases) {
    MpdParse mpd;
    EXPECT_EQ(VQC_ERR_STATE, ParseText(&mpd, c.mpd)) << c.name;
  }
  MpdParse mpd;
  // A null text is a caller's error and has its own code, unlike malformed content. The object
  // then still reports that it has no type and no init URL.
  EXPECT_EQ(VQC_ERR_PARAM, mpd.Parse(nullptr, 0));
  EXPECT_EQ(-1, mpd.getMpdType());
  std::string init;
  EXPECT_EQ(VQC_ERR_STATE, mpd.getInitUrl(&init, kMpdVideo));
  // A period in minutes does not fail the parse; just the query for it reports an error.
  ASSERT_EQ(0, ParseText(&mpd, Dynamic(Set("<S t=\"0\" d=\"2\"/>"), "PT1M")));
  int32_t iPeriod = 0;
  EXPECT_EQ(VQC_ERR_STATE, mpd.getMinimumUpdatePeriod(&iPeriod));  // the client's 2000 ms
}

// Manifests as the generators on this machine wrote them (the fuzz corpus).
std::string Corpus(const char* pszName) {
  // A file that cannot be opened yields an empty string, which RealManifests rejects before
  // parsing.
  std::ifstream in(std::string(VQC_MPD_CORPUS_DIR) + "/" + pszName);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Video and audio are selected from one parsed manifest, and taking the video list must leave the
// audio list untouched. Video is compared name by name, audio by count.
TEST(MpdParse, RealManifests) {
  const struct {
    const char* name;
    const char* file;
    int32_t type;
    const char* videoInit;
    const char* audioInit;
    V video;
    size_t audioCount;
  } kCases[] = {
      {"ffmpeg static", "ffmpeg_static.mpd", kMpdStatic, "init-stream0.m4s", "init-stream1.m4s",
       {"chunk-stream0-00001.m4s", "chunk-stream0-00002.m4s", "chunk-stream0-00003.m4s", "chunk-stream0-00004.m4s",
        "chunk-stream0-00005.m4s"},
       6},
      {"ffmpeg fixed duration", "ffmpeg_duration.mpd", kMpdStatic, "init-stream0.m4s", "init-stream1.m4s",
       {"chunk-stream0-00001.m4s", "chunk-stream0-00002.m4s", "chunk-stream0-00003.m4s", "chunk-stream0-00004.m4s",
        "chunk-stream0-00005.m4s"},
       5},
      {"ffmpeg dynamic", "ffmpeg_dynamic.mpd", kMpdDynamic, "init-0.m4s", "init-1.m4s",
       {"chunk-0-3.m4s", "chunk-0-4.m4s", "chunk-0-5.m4s", "chunk-0-6.m4s", "chunk-0-7.m4s"},
       5},
      {"nginx-rtmp", "nginx_rtmp.mpd", kMpdDynamic, "cam-init.m4v", "cam-init.m4a",
       {"cam-2000.m4v", "cam-4000.m4v", "cam-6000.m4v", "cam-8000.m4v", "cam-10000.m4v"},
       5},
  };
  for (const auto& c : kCases) {
    MpdParse mpd;
    const std::string text = Corpus(c.file);
    // Tells a corpus file that was not found from a manifest that does not parse.
    ASSERT_FALSE(text.empty()) << c.file;
    ASSERT_EQ(0, ParseText(&mpd, text)) << c.name;
    EXPECT_EQ(c.type, mpd.getMpdType()) << c.name;
    std::string init;
    mpd.getInitUrl(&init, kMpdVideo);
    EXPECT_EQ(std::string(kBase) + c.videoInit, init) << c.name;
    // Reuses the string of the video query, so the call has to replace its content, not append.
    mpd.getInitUrl(&init, kMpdAudio);
    EXPECT_EQ(std::string(kBase) + c.audioInit, init) << c.name;
    EXPECT_EQ(c.video, Urls(&mpd)) << c.name;
    EXPECT_EQ(c.audioCount, Urls(&mpd, kMpdAudio).size()) << c.name;
  }
}

}  // namespace

namespace {

// Slashes after the question mark do not count: m.mpd?sig=x/y#f/g must still end the directory at
// /a/. A name without a slash gives an empty base.
TEST(DashBaseUrl, DirectoryEndsBeforeTheQuery) {
  const struct {
    const char* url;
    const char* base;
  } kCases[] = {
      {"http://h:8080/live/cam.mpd", "http://h:8080/live/"},
      {"http://h/a/m.mpd?sig=x/y#f/g", "http://h/a/"},
      {"http://h/m.mpd", "http://h/"},
      {"m.mpd", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.base, CDASHClient::getBaseUrl(c.url)) << c.url;
}

}  // namespace
