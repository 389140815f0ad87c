// The Windows build against nginx on loopback: vqcplay.exe under wine
// downloads over HTTP and HTTPS and plays HLS and DASH, and the bytes it
// writes with --out must be the served files' bytes, whole and in order.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/dash_e2e_support.h"
#include "e2e/hls_e2e_support.h"
#include "e2e/http_e2e_support.h"
#include "e2e/tls_e2e_support.h"
#include "e2e/windows_host.h"
#include "foundation/log/ReportCodes.h"
#include "vqc.h"

namespace {

using e2e::JoinedRecords;
using e2e::RunVqcplay;
using e2e::VqcplayRun;

// Passed to timeout(1) for one run of vqcplay.exe. RunVqcplay gives another try the same limit
// afresh, but does not repeat a run that used it up.
const int kWineTimeoutSec = 60;
// 8388621 bytes: the odd 13 keeps the size off any power-of-two block, so a transfer that drops or
// pads its last partial block shows up.
const size_t kLargeSize = 8 * 1024 * 1024 + 13;

// The milliseconds of vqcplay's "open: 0x... after N ms" line, or -1.
long OpenMs(const std::string& strOutput) {
  // The leading newline ties the match to the start of a line, so "relay open: 0x..." does not
  // count. The line may not be the first of the output, which holds because vqcplay prints its
  // "url: " line before it.
  const size_t uPos = strOutput.find("\nopen: 0x");
  const size_t uAfter = uPos == std::string::npos ? uPos : strOutput.find(" after ", uPos);
  // 7 is the length of " after ", and atol stops at the space before "ms": "open: 0x00000000 after
  // 152 ms" gives 152.
  return uAfter == std::string::npos ? -1 : atol(strOutput.c_str() + uAfter + 7);
}

// The code is padded to eight digits as vqcplay prints it, so 0 gives "open: 0x00000000". That is
// 16 characters and the terminator, well within the 32 bytes.
std::string OpenLine(uint32_t uResult) {
  char szLine[32];
  snprintf(szLine, sizeof(szLine), "open: 0x%08x", uResult);
  return szLine;
}

size_t RecordCount(const VqcplayRun& stRun, uint32_t uType) {
  size_t n = 0;
  for (const e2e::VqcplayRecord& stRecord : stRun.vRecords) n += stRecord.uType == uType;
  return n;
}

// nginx with its TLS servers (tests/fixtures/nginx_server.py --tls) over a
// temporary tree: ROOT/files/ at /files/ (and chunked at /chunked/, with
// connections ended after 3 requests at /ka3/).
class WindowsNginxTest : public ::testing::Test {
 public:
  // The server goes before the directory, because its prefix and the tree it serves lie inside it.
  // Both pointers may still be null when StartNginx gave up early, which delete accepts.
  static void TearDownTestSuite() {
    delete s_pServer;
    delete s_pDir;
    s_pServer = nullptr;
    s_pDir = nullptr;
  }

 protected:
  // Runs the shell commands that write the served files (under the
  // directory fnCommands is given), then starts nginx.
  static void StartNginx(const std::function<std::vector<std::string>(const std::string&)>& fnCommands) {
    // Files() and CaFile() build their paths from s_pDir, so it is set before anything else here.
    s_pDir = new e2e::TempDir();
    const std::string strPrefix = s_pDir->Path() + "/prefix";
    // mkdir makes one level at a time, so root comes before root/files. The directories must also
    // exist before fnCommands is called, since it may write files itself instead of returning
    // commands.
    mkdir((s_pDir->Path() + "/root").c_str(), 0755);
    mkdir(Files().c_str(), 0755);
    mkdir(strPrefix.c_str(), 0755);
    for (const std::string& strCommand : fnCommands(Files())) {
      // The first command that fails ends the setup with s_pServer still null. The text left in
      // s_strError makes SetUp stop the tests before Url() would use that pointer.
      if (!hlstest::Run(strCommand, &s_strError)) {
        s_strError += " (the tests need the Debian package ffmpeg)";
        return;
      }
    }
    s_pServer = new e2e::FixtureProcess(e2e::Fixture("nginx_server.py"),
                                        {"--prefix", strPrefix, "--root", s_pDir->Path() + "/root", "--tls"},
                                        "nginx openssl");
    // The ports file is read once, without waiting, so this has to follow the server's start.
    s_tlsPorts = e2e::ReadTlsPorts(strPrefix);
    // ReadTlsPorts gives an empty map for a missing file, so the "https" entry stands for the
    // whole file having been written. A server that fails here is still deleted by
    // TearDownTestSuite.
    if (s_pServer->Port() == 0 || s_tlsPorts.count("https") == 0) {
      s_strError = "nginx could not be started (" + s_pServer->Error() + "): install nginx openssl";
    }
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps googletest from running the test body, so the bodies can rely
    // on a running server and its ports.
    ASSERT_TRUE(s_strError.empty()) << s_strError;
    ASSERT_FALSE(e2e::WindowsBuildDir().empty());
  }
  static std::string Files() { return s_pDir->Path() + "/root/files"; }
  static std::string CaFile() { return s_pDir->Path() + "/prefix/tls/ca.pem"; }
  // The URL of strPath on one of nginx's servers: "http" or a TLS one ("https", "other-host", ...).
  static std::string Url(const std::string& strServer, const std::string& strPath) {
    if (strServer == "http") return "http://127.0.0.1:" + std::to_string(s_pServer->Port()) + strPath;
    // strServer has to be a name from the ports file: operator[] adds an unknown one with port 0
    // instead of failing.
    return "https://127.0.0.1:" + std::to_string(s_tlsPorts[strServer]) + strPath;
  }
  // Quoted for the shell that runs the command, with a space at the end so that the next option
  // can follow directly.
  static std::string CaOption() { return "--ca '" + CaFile() + "' "; }
  // m_dir belongs to the fixture object, so each test has its own directory. The cases of one test
  // share this path, and RunVqcplay removes the file before every try.
  std::string OutFile() const { return m_dir.Path() + "/out.records"; }

  // These statics belong to the base class, so the HTTP, HLS and DASH suites use the same set. One
  // suite's teardown has to finish before the next calls StartNginx, as it does when googletest
  // runs suites one after another.
  static e2e::TempDir* s_pDir;
  static e2e::FixtureProcess* s_pServer;
  static std::string s_strError;
  static std::map<std::string, uint16_t> s_tlsPorts;
  e2e::TempDir m_dir;
};

e2e::TempDir* WindowsNginxTest::s_pDir = nullptr;
e2e::FixtureProcess* WindowsNginxTest::s_pServer = nullptr;
std::string WindowsNginxTest::s_strError;
std::map<std::string, uint16_t> WindowsNginxTest::s_tlsPorts;

class WindowsHttpTest : public WindowsNginxTest {
 public:
  static void SetUpTestSuite() {
    // Made before StartNginx, whose callback writes these bytes to disk. The copy in memory stays
    // as the reference for what the client receives.
    s_pLarge = new std::string(httptest::PatternBytes(kLargeSize, 7));
    StartNginx([](const std::string& strFiles) {
      httptest::WriteFile(strFiles + "/large.bin", *s_pLarge);
      // No shell commands: the file is already written, so this suite does not need ffmpeg.
      return std::vector<std::string>();
    });
  }
  // This hides the base class's function of the same name, and googletest calls just this one, so
  // the base teardown has to be called by hand.
  static void TearDownTestSuite() {
    WindowsNginxTest::TearDownTestSuite();
    delete s_pLarge;
    s_pLarge = nullptr;
  }

 protected:
  static std::string* s_pLarge;
};

std::string* WindowsHttpTest::s_pLarge = nullptr;

TEST_F(WindowsHttpTest, LargeDownloadIsByteExact) {
  const struct {
    const char* pszName;
    const char* pszServer;
    const char* pszPath;
    bool bCaOption;      // --ca names the test CA
    bool bCaEnvironment;  // SSL_CERT_FILE names it for the default trust store
  } kCases[] = {
      {"http", "http", "/files/large.bin", false, false},
      {"https, --ca", "https", "/files/large.bin", true, false},
      {"https, chunked", "https", "/chunked/large.bin", true, false},
      {"https, the default trust store", "https", "/files/large.bin", false, true},
  };
  // Comparing digests keeps 8 MiB of binary out of a failure message; the separate size check
  // tells a cut body from a changed one.
  const std::string strSha = httptest::Sha256Hex(*s_pLarge);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    // Set in the test's own process, from which the command under wine inherits it.
    if (c.bCaEnvironment) setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
    const VqcplayRun stRun = RunVqcplay(std::string(c.bCaOption ? CaOption() : "") + "--seconds 60 '" +
                                            Url(c.pszServer, c.pszPath) + "'",
                                        OutFile(), kWineTimeoutSec);
    // Cleared before the assertions, since a fatal one would return with it still set. The case
    // without a CA in RefusedCertificatesFailTheOpen relies on the variable being gone.
    unsetenv("SSL_CERT_FILE");
    ASSERT_EQ(stRun.iStatus, 0) << stRun.strOutput;
    ASSERT_TRUE(stRun.bRecordsRead) << stRun.strOutput;
    EXPECT_NE(stRun.strOutput.find(OpenLine(0)), std::string::npos) << stRun.strOutput;
    const std::string strBody = JoinedRecords(stRun.vRecords, VQC_DATA_BODY);
    EXPECT_EQ(strBody.size(), s_pLarge->size()) << stRun.strOutput;
    EXPECT_EQ(httptest::Sha256Hex(strBody), strSha);
    EXPECT_EQ(RecordCount(stRun, VQC_DATA_HTTP_HEAD), 1u);
    // The count above is a non-fatal check, so an empty list would get this far and be indexed
    // below.
    ASSERT_FALSE(stRun.vRecords.empty());
    EXPECT_EQ(stRun.vRecords[0].uType, static_cast<uint32_t>(VQC_DATA_HTTP_HEAD)) << "the header record comes first";
  }
}

// A refused certificate fails the open with its code and report, before its
// time-out, and no body arrives.
TEST_F(WindowsHttpTest, RefusedCertificatesFailTheOpen) {
  // Also the bound on the open's time below: an open that merely ran out its 3000 ms would fail
  // the check, so passing means the certificate itself ended it.
  const uint32_t kTimeoutMs = 3000;
  const struct {
    const char* pszName;
    const char* pszServer;
    bool bCaOption;
  } kCases[] = {
      {"certificate for another host", "other-host", true},
      {"self-signed", "self-signed", true},
      {"expired", "expired", true},
      {"no CA for the test CA's certificate", "https", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    const VqcplayRun stRun =
        RunVqcplay(std::string(c.bCaOption ? CaOption() : "") + "--timeout " + std::to_string(kTimeoutMs) + " '" +
                       Url(c.pszServer, "/files/large.bin") + "'",
                   OutFile(), kWineTimeoutSec);
    // 1 is the player's own status for a failed open, distinct from the 124 or 137 of a run
    // stopped by timeout(1).
    EXPECT_EQ(stRun.iStatus, 1) << stRun.strOutput;
    EXPECT_NE(stRun.strOutput.find(OpenLine(static_cast<uint32_t>(VQC_ERR_CREATE))), std::string::npos)
        << stRun.strOutput;
    char szReport[32];
    // The colon closes the code, so the match is on the whole number at the head of a report line.
    snprintf(szReport, sizeof(szReport), "error 0x%08x:", kReportHttpTlsPeerCert);
    EXPECT_NE(stRun.strOutput.find(szReport), std::string::npos) << stRun.strOutput;
    const long lOpenMs = OpenMs(stRun.strOutput);
    // OpenMs gives -1 when the line is missing, which would pass the upper bound below unnoticed.
    EXPECT_GE(lOpenMs, 0) << stRun.strOutput;
    EXPECT_LT(lOpenMs, static_cast<long>(kTimeoutMs)) << stRun.strOutput;
    // An empty file reads as zero records and counts as read, while a missing one does not.
    // Without this check the zero counts below would also hold when no file was written.
    ASSERT_TRUE(stRun.bRecordsRead) << stRun.strOutput;
    EXPECT_EQ(RecordCount(stRun, VQC_DATA_BODY), 0u) << stRun.strOutput;
    EXPECT_EQ(RecordCount(stRun, VQC_DATA_HTTP_HEAD), 0u) << stRun.strOutput;
  }
}

// TLS peers nginx cannot play (tests/fixtures/tls_peer_server.py): the
// handshake's waits (select on Windows) end at the time-out, or at once when
// the peer fails it; the server name goes out for a DNS name only.
TEST_F(WindowsHttpTest, TlsPeersEndTheOpenInTime) {
  const uint32_t kTimeoutMs = 2000;
  const struct {
    const char* pszMode;
    const char* pszServerName;  // the only one the sni peer accepts
    const char* pszHost;
    uint32_t uOpenResult;
  } kCases[] = {
      {"stall", "localhost", "127.0.0.1", static_cast<uint32_t>(VQC_ERR_CREATE)},
      {"plain", "localhost", "127.0.0.1", static_cast<uint32_t>(VQC_ERR_CREATE)},
      {"huge", "localhost", "127.0.0.1", static_cast<uint32_t>(VQC_ERR_CREATE)},
      {"sni", "other.test", "localhost", static_cast<uint32_t>(VQC_ERR_CREATE)},  // "localhost" was sent
      {"sni", "other.test", "127.0.0.1", 0},                                         // no name for an address
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pszMode) + " " + c.pszHost);
    // A fresh peer for each case, stopped at the end of the iteration. Its certificates come from
    // the tls directory under nginx's prefix, so it depends on the suite's nginx having started.
    e2e::FixtureProcess peer(e2e::Fixture("tls_peer_server.py"),
                             {"--mode", c.pszMode, "--tls", s_pDir->Path() + "/prefix/tls/", "--root",
                              s_pDir->Path() + "/root", "--servername", c.pszServerName},
                             "openssl python3");
    ASSERT_NE(peer.Port(), 0) << peer.Error();
    // Url() knows nginx's ports and uses an address as host; here the port is the peer's, and
    // whether the host is a name or an address is what the sni rows compare.
    const std::string strUrl =
        std::string("https://") + c.pszHost + ":" + std::to_string(peer.Port()) + "/files/large.bin";
    const VqcplayRun stRun =
        RunVqcplay(CaOption() + "--seconds 60 --timeout " + std::to_string(kTimeoutMs) + " '" + strUrl + "'",
                   OutFile(), kWineTimeoutSec);
    EXPECT_NE(stRun.strOutput.find(OpenLine(c.uOpenResult)), std::string::npos) << stRun.strOutput;
    const long lOpenMs = OpenMs(stRun.strOutput);
    EXPECT_GE(lOpenMs, 0) << stRun.strOutput;
    // A stalled handshake ends at the time-out itself, so the bound is 2500 ms: the 2000 ms and
    // half a second for the open to return.
    EXPECT_LT(lOpenMs, static_cast<long>(kTimeoutMs) + 500) << stRun.strOutput;
    ASSERT_TRUE(stRun.bRecordsRead) << stRun.strOutput;
    const std::string strBody = JoinedRecords(stRun.vRecords, VQC_DATA_BODY);
    if (c.uOpenResult == 0) {
      EXPECT_EQ(stRun.iStatus, 0) << stRun.strOutput;
      EXPECT_EQ(httptest::Sha256Hex(strBody), httptest::Sha256Hex(*s_pLarge)) << stRun.strOutput;
    } else {
      EXPECT_EQ(stRun.iStatus, 1) << stRun.strOutput;
      EXPECT_EQ(strBody.size(), 0u) << stRun.strOutput;
    }
  }
}

// Every case plays until the bytes it expects arrived (--bytes), then checks
// that they are exactly those.
struct PlayCase {
  const char* pszName;
  const char* pszServer;
  const char* pszPath;
  bool bCaOption;
  // Its size is also the --bytes argument, so it decides when the player stops as well as what is
  // compared.
  std::string strExpected;
  uint32_t uFormatType;     // the format record, first
  size_t nPlayedSeconds;  // at least: the segments are paced by their durations
};

// The lines vqcplay prints once a second while it plays ("[  1s] ...").
size_t SecondLines(const std::string& strOutput) {
  size_t n = 0;
  std::istringstream in(strOutput);
  for (std::string strLine; std::getline(in, strLine);) {
    // The number is three characters wide: in "[  1s] " the "s]" stands at index 4, as it does in
    // "[ 12s] ". The length test comes first and keeps both accesses inside the line; the
    // comparison adds 0 or 1.
    n += strLine.size() > 6 && strLine[0] == '[' && strLine.compare(4, 2, "s]") == 0;
  }
  return n;
}

// An ASSERT here returns from this function but not from the test, so the caller's loop goes on to
// its next case. The caller's SCOPED_TRACE names the case in the messages.
void ExpectPlayedWhole(const PlayCase& c, const VqcplayRun& stRun) {
  ASSERT_EQ(stRun.iStatus, 0) << stRun.strOutput;
  ASSERT_TRUE(stRun.bRecordsRead) << stRun.strOutput;
  const std::string strBody = JoinedRecords(stRun.vRecords, VQC_DATA_BODY);
  EXPECT_EQ(strBody.size(), c.strExpected.size()) << stRun.strOutput;
  EXPECT_EQ(httptest::Sha256Hex(strBody), httptest::Sha256Hex(c.strExpected));
  ASSERT_FALSE(stRun.vRecords.empty());
  EXPECT_EQ(stRun.vRecords[0].uType, c.uFormatType) << stRun.strOutput;
  EXPECT_EQ(RecordCount(stRun, c.uFormatType), 1u) << stRun.strOutput;
  // Segments handed over in one burst would end the run before enough of these lines were printed.
  // Four 1-s segments span 3 s from first to last start, and asking for 2 lines leaves one to
  // spare.
  EXPECT_GE(SecondLines(stRun.strOutput), c.nPlayedSeconds) << stRun.strOutput;
}

class WindowsHlsTest : public WindowsNginxTest {
 public:
  static void SetUpTestSuite() {
    StartNginx([](const std::string& strFiles) -> std::vector<std::string> {
      // -nostdin keeps ffmpeg from reading the terminal and -y from asking before it overwrites,
      // so the command cannot wait for an answer.
      const std::string strIn = std::string("ffmpeg -nostdin -y -loglevel error ") + hlstest::kFfmpegInput;
      const std::string strVod = " -f hls -hls_time 1 -hls_playlist_type vod";
      return {
          "mkdir -p " + strFiles + "/vod " + strFiles + "/fmp4",
          strIn + " -t 4" + strVod + " -hls_segment_filename " + strFiles + "/vod/seg%03d.ts " + strFiles +
              "/vod/index.m3u8",
          strIn + " -t 3" + strVod + " -hls_segment_type fmp4 -hls_segment_filename " + strFiles +
              "/fmp4/seg%03d.m4s " + strFiles + "/fmp4/index.m3u8",
      };
    });
  }
};

TEST_F(WindowsHlsTest, OnDemandSegmentsArriveWholeAndInOrder) {
  // The reference comes from the playlist and segments on disk, independent of the download. The
  // chunked and HTTPS rows serve the same tree, so they share strTs.
  const std::string strTs = hlstest::ExpectedBytes(Files() + "/vod", "index.m3u8");
  const std::string strFmp4 = hlstest::ExpectedBytes(Files() + "/fmp4", "index.m3u8");
  const PlayCase kCases[] = {
      // Four and three 1-s segments: the last one starts 3 or 2 s after the first.
      {"transport stream", "http", "/files/vod/index.m3u8", false, strTs, VQC_DATA_HLS_FORMAT, 2},
      {"fMP4, the init section first", "http", "/files/fmp4/index.m3u8", false, strFmp4, VQC_DATA_HLS_FORMAT, 1},
      {"chunked playlist", "http", "/chunked/vod/index.m3u8", false, strTs, VQC_DATA_HLS_FORMAT, 2},
      {"https, --ca", "https", "/files/vod/index.m3u8", true, strTs, VQC_DATA_HLS_FORMAT, 2},
  };
  for (const PlayCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    // An empty reference would ask for --bytes 0 and then match an empty body, so the case would
    // pass without playing anything.
    ASSERT_GT(c.strExpected.size(), 0u);
    // --seconds 30 is well above the few seconds a stream lasts and half of wine's limit, so a
    // stalled one ends in the player, with its output kept, before timeout(1) steps in.
    const VqcplayRun stRun = RunVqcplay(std::string(c.bCaOption ? CaOption() : "") + "--seconds 30 --bytes " +
                                            std::to_string(c.strExpected.size()) + " '" + Url(c.pszServer, c.pszPath) +
                                            "'",
                                        OutFile(), kWineTimeoutSec);
    ExpectPlayedWhole(c, stRun);
  }
}

class WindowsDashTest : public WindowsNginxTest {
 public:
  static void SetUpTestSuite() {
    StartNginx([](const std::string& strFiles) -> std::vector<std::string> {
      // Used with -g 25 below: ffmpeg starts a new segment at a key frame, so the 1-s segments
      // need key frames that often.
      const std::string strDash = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") + dashtest::kInput;
      return {
          "mkdir -p " + strFiles + "/timeline " + strFiles + "/number",
          strDash + " -t 4 -g 25 -seg_duration 1 -f dash " + strFiles + "/timeline/manifest.mpd",
          strDash + " -t 4 -g 25 -seg_duration 1 -use_timeline 0 -f dash " + strFiles + "/number/manifest.mpd",
      };
    });
  }
};

TEST_F(WindowsDashTest, StaticManifestDeliversInitsThenChunks) {
  const std::string strTimeline = dashtest::ExpectedBytes(Files() + "/timeline");
  const std::string strNumber = dashtest::ExpectedBytes(Files() + "/number");
  // The /ka3/ row needs a manifest, an init segment and four chunks even for one stream. Those six
  // requests exceed the three a connection serves there, so the client has to carry on over a new
  // one without losing or repeating bytes.
  const PlayCase kCases[] = {
      // Four 1-s segments: the last one starts 3 s after the first.
      {"segment timeline", "http", "/files/timeline/manifest.mpd", false, strTimeline, VQC_DATA_DASH_FORMAT, 2},
      {"number template", "http", "/files/number/manifest.mpd", false, strNumber, VQC_DATA_DASH_FORMAT, 2},
      {"connections ended after 3 requests", "http", "/ka3/number/manifest.mpd", false, strNumber,
       VQC_DATA_DASH_FORMAT, 2},
  };
  for (const PlayCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    ASSERT_GT(c.strExpected.size(), 0u);
    // The rows here are all plain HTTP, so bCaOption is not looked at and no --ca is passed.
    const VqcplayRun stRun = RunVqcplay("--seconds 30 --bytes " + std::to_string(c.strExpected.size()) + " '" +
                                            Url(c.pszServer, c.pszPath) + "'",
                                        OutFile(), kWineTimeoutSec);
    ExpectPlayedWhole(c, stRun);
  }
}

}  // namespace
