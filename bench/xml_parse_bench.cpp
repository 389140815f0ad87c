// XmlDocument::SetText against libxml2's tree build and expat's start-element
// callbacks, on a generated 200,000-entry dynamic manifest (the nginx-rtmp
// form) and on a small real one; MpdParse::Parse and a refresh on the large one.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>

#include <string>

#include "dash/MpdParse.h"
#include "foundation/xml/XmlDocument.h"

namespace {

// Entry i starts at i * 2000 and lasts 2000, so the entries join without gaps, up to
// t="399998000". At timescale 1000 that is 200,000 segments of 2 s each.
std::string LargeManifest() {
  std::string s =
      "<?xml version=\"1.0\"?>\n<MPD type=\"dynamic\" xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
      "minimumUpdatePeriod=\"PT2S\" minBufferTime=\"PT2S\">\n  <Period start=\"PT0S\" id=\"dash\">\n"
      "    <AdaptationSet id=\"1\" segmentAlignment=\"true\">\n      <Representation id=\"cam_H264\" "
      "mimeType=\"video/mp4\" codecs=\"avc1.64000c\" bandwidth=\"0\">\n        <SegmentTemplate timescale=\"1000\" "
      "media=\"cam-$Time$.m4v\" initialization=\"cam-init.m4v\">\n          <SegmentTimeline>\n";
  for (int i = 0; i < 200000; ++i) s += "             <S t=\"" + std::to_string(i * 2000LL) + "\" d=\"2000\"/>\n";
  s += "          </SegmentTimeline>\n        </SegmentTemplate>\n      </Representation>\n    </AdaptationSet>\n"
       "  </Period>\n</MPD>\n";
  return s;
}

// The raw string opens right before "<?xml", because an XML declaration must be the very first
// thing in a document. Here r counts the repeats after the first segment: the video has 5 * 25600
// / 12800 = 10 s, and the audio (92160 + 4 * 96256 + 2816) / 48000 = 10 s, both matching the
// stated duration.
const char kSmall[] = R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-live:2011" type="static" mediaPresentationDuration="PT10.0S" maxSegmentDuration="PT2.0S" minBufferTime="PT4.0S">
	<ProgramInformation>
	</ProgramInformation>
	<Period id="0" start="PT0.0S">
		<AdaptationSet id="0" contentType="video" startWithSAP="1" segmentAlignment="true" bitstreamSwitching="true" frameRate="25/1" maxWidth="320" maxHeight="180" par="16:9">
			<Representation id="0" mimeType="video/mp4" codecs="avc1.64000c" bandwidth="246601" width="320" height="180" sar="1:1">
				<SegmentTemplate timescale="12800" initialization="init-stream$RepresentationID$.m4s" media="chunk-stream$RepresentationID$-$Number%05d$.m4s" startNumber="1">
					<SegmentTimeline>
						<S t="0" d="25600" r="4" />
					</SegmentTimeline>
				</SegmentTemplate>
			</Representation>
		</AdaptationSet>
		<AdaptationSet id="1" contentType="audio" startWithSAP="1" segmentAlignment="true" bitstreamSwitching="true">
			<Representation id="1" mimeType="audio/mp4" codecs="mp4a.40.2" bandwidth="69000" audioSamplingRate="48000">
				<SegmentTemplate timescale="48000" initialization="init-stream$RepresentationID$.m4s" media="chunk-stream$RepresentationID$-$Number%05d$.m4s" startNumber="1">
					<SegmentTimeline>
						<S t="0" d="92160" />
						<S d="96256" r="3" />
						<S d="2816" />
					</SegmentTimeline>
				</SegmentTemplate>
			</Representation>
		</AdaptationSet>
	</Period>
</MPD>
)";

// The benchmark argument picks the text: 0 is the small manifest, anything else the large one. The
// first call builds both, and the benchmarks call this before their loops, so generation isn't
// timed. The reference stays valid for the whole run.
const std::string& Text(int64_t iWhich) {
  static const std::string s_large = LargeManifest();
  static const std::string s_small = kSmall;
  return iWhich ? s_large : s_small;
}

// Must run after the loop, when the iteration count is final. The library derives the throughput
// from this total; 10 iterations over a 1,000-byte text report 10,000 bytes.
void SetBytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  state.SetLabel(std::to_string(text.size()) + " bytes");
}

void BM_XmlDocument(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  // One document serves all iterations, so after the first pass SetText works on an object that
  // already holds a parse. The libxml2 case builds a new tree each time.
  XmlDocument doc;
  for (auto _ : state) benchmark::DoNotOptimize(doc.SetText(text.data(), text.size()));
  SetBytes(state, text);
}

void BM_Libxml2Tree(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  for (auto _ : state) {
    // XML_PARSE_NONET keeps the parser off the network, and "m.mpd" merely names the in-memory
    // buffer.
    xmlDocPtr pDoc = xmlReadMemory(text.data(), (int)text.size(), "m.mpd", nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(pDoc);
    // Freed inside the loop so that trees don't pile up; the measured time therefore includes the
    // release as well as the build.
    xmlFreeDoc(pDoc);
  }
  SetBytes(state, text);
}

// pUser is the long registered with XML_SetUserData. It does next to no work, so the benchmark
// mostly shows the cost of scanning and of the callback itself.
void CountStart(void* pUser, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(pUser); }

void BM_ExpatStartElements(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  // Runs on across iterations and isn't reset, so it ends as the start tags of all passes
  // together.
  long n = 0;
  for (auto _ : state) {
    // An expat parser handles one document, so each pass creates its own, and that cost is part of
    // the figure.
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &n);
    XML_SetStartElementHandler(p, &CountStart);
    // The final 1 marks this buffer as the last, so expat finishes the document in this single
    // call.
    XML_Parse(p, text.data(), (int)text.size(), 1);
    XML_ParserFree(p);
  }
  benchmark::DoNotOptimize(n);
  SetBytes(state, text);
}

void BM_MpdParse(benchmark::State& state) {
  const std::string& text = Text(1);
  for (auto _ : state) {
    // A new object per pass means no entry is known beforehand, in contrast to BM_MpdRefresh. Its
    // construction and destruction are timed too.
    MpdParse mpd;
    mpd.SetBaseUrl("http://127.0.0.1/d/");
    benchmark::DoNotOptimize(mpd.Parse(text.data(), text.size()));
  }
  SetBytes(state, text);
}

// A refresh of the same 200,000 entries: every one is looked up as known.
void BM_MpdRefresh(benchmark::State& state) {
  const std::string& text = Text(1);
  MpdParse mpd;
  mpd.SetBaseUrl("http://127.0.0.1/d/");
  // This first parse and the list fetch stay outside the loop, so just the repeated parses on the
  // same object are timed.
  mpd.Parse(text.data(), text.size());
  std::vector<SegmentInfo> list;
  mpd.getSegmentList(&list, kMpdVideo);
  for (auto _ : state) benchmark::DoNotOptimize(mpd.Parse(text.data(), text.size()));
  SetBytes(state, text);
}

}  // namespace

// Arg(0) and Arg(1) reach Text through state.range(0), giving a small and a large run. The two
// MpdParse benchmarks take no argument because they use the large text directly.
BENCHMARK(BM_XmlDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2Tree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatStartElements)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpdParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpdRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
