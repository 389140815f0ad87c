// ONVIF against the device fixture in front of GStreamer's RTSP server: the
// three SOAP requests with a checked digest, then RTSP play with the outer id.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/rtsp_play_support.h"
#include "foundation/log/ReportCodes.h"
#include "vqc.h"

namespace {

using rtspe2e::LogLines;
using rtspe2e::ReadFile;
using rtspe2e::RtspPlayer;
using rtspe2e::ServerProcess;

// These two constants serve as the RTSP server's digest account and as the user part of the ONVIF
// URL. Credentials() does no percent-encoding, so neither may hold a character with a meaning
// there, such as ':', '@' or '%'.
const char kUser[] = "viewer";
const char kPassword[] = "s3cret!";

// The RTSP server (Digest, the ONVIF credentials) and the device in front of it.
class Device {
 public:
  // The RTSP server starts first because the device is given its port on the command line. If that
  // start fails, m_pDevice stays null and Error() reports the server's own message.
  explicit Device(const std::vector<std::string>& vDeviceArgs)
      : m_rtsp(rtspe2e::Fixture("rtsp_server.py"),
               {"--mount", std::string("/cam:auth=digest,user=") + kUser + ",password=" + kPassword}) {
    if (!m_rtsp.Error().empty()) return;
    std::vector<std::string> vArgs = {"--rtsp-port", std::to_string(m_rtsp.Port()), "--log", m_dir.Path() + "/log"};
    vArgs.insert(vArgs.end(), vDeviceArgs.begin(), vDeviceArgs.end());
    m_pDevice.reset(new e2e::FixtureProcess(rtspe2e::Fixture("onvif_device.py"), vArgs, "python3"));
  }
  std::string Error() const {
    if (!m_rtsp.Error().empty()) return m_rtsp.Error();
    return m_pDevice ? m_pDevice->Error() : "device not started";
  }
  // Needs a running device, since m_pDevice is dereferenced unchecked: assert that Error() is
  // empty first. strUserInfo is either empty or ends in '@'.
  std::string Url(const std::string& strUserInfo) const {
    return "http://" + strUserInfo + "127.0.0.1:" + std::to_string(m_pDevice->Port()) + "/onvif/device_service";
  }
  // Reads the whole log again on each call, so the result is a snapshot of the requests logged up
  // to now.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> v;
    std::istringstream in(ReadFile(m_dir.Path() + "/log"));
    for (std::string s; std::getline(in, s);) v.push_back(s);
    return v;
  }
  ServerProcess& Rtsp() { return m_rtsp; }

 private:
  // Members are destroyed in reverse order: the device goes first, then the RTSP server it points
  // to, and last the directory that holds the device's log.
  e2e::TempDir m_dir;
  ServerProcess m_rtsp;
  std::unique_ptr<e2e::FixtureProcess> m_pDevice;
};

// The text between strOpen and the next strClose after it, or "".
std::string Between(const std::string& strLine, const std::string& strOpen, const std::string& strClose) {
  size_t uBegin = strLine.find(strOpen);
  if (uBegin == std::string::npos) return "";
  uBegin += strOpen.size();
  size_t uEnd = strLine.find(strClose, uBegin);
  return uEnd == std::string::npos ? "" : strLine.substr(uBegin, uEnd - uBegin);
}

// A string field of a JSON log line ("" for null).
std::string Field(const std::string& strLine, const std::string& strName) {
  // The match needs exactly one space after the colon and an opening quote. `"verdict": "ok"`
  // gives ok, while `"authorization": null` has no quote to match and gives "", the same as a
  // missing field.
  return Between(strLine, "\"" + strName + "\": \"", "\"");
}

// The text of an element in the logged body (attributes skipped).
std::string Element(const std::string& strLine, const std::string& strTag) {
  // The opening tag is searched without its '>' so that attributes may follow. For `<wsse:Nonce
  // A=b>xyz</wsse:Nonce>` Between returns ` A=b>xyz`, and the cut after the first '>' leaves xyz.
  std::string strRest = Between(strLine, "<" + strTag, "</" + strTag + ">");
  size_t uGt = strRest.find('>');
  return uGt == std::string::npos ? "" : strRest.substr(uGt + 1);
}

std::string Credentials() { return std::string(kUser) + ":" + kPassword + "@"; }

TEST(OnvifPlay, EachAnswerModePlaysWithCheckedTokens) {
  for (const char* pszMode : {"length", "chunked", "close"}) {
    SCOPED_TRACE(pszMode);
    Device device({"--answer", pszMode});
    ASSERT_EQ("", device.Error());
    // The library's log is collected process-wide, so it is emptied to keep the secrecy checks
    // below to this mode's lines.
    LogLines::Get().Clear();
    RtspPlayer player(device.Url(Credentials()), VQC_PROTOCOL_ONVIF);
    ASSERT_GE(player.Id(), 0);
    ASSERT_EQ(0, player.Open());
    std::vector<uint32_t> vTypes = player.Types();
    // An assertion rather than an expectation, because the next two lines index the first two
    // pieces.
    ASSERT_GE(player.PiecesBeforeOpenReturned(), 2u);
    EXPECT_EQ(static_cast<uint32_t>(VQC_DATA_MEDIA_HEADER), vTypes[0]);
    EXPECT_EQ(static_cast<uint32_t>(VQC_DATA_SDP), vTypes[1]);
    EXPECT_TRUE(rtspe2e::WaitFor(
        [&] { return player.PacketCount(VQC_DATA_VIDEO) >= 20 && player.PacketCount(VQC_DATA_AUDIO) >= 5; },
        std::chrono::seconds(20)));

    std::vector<std::string> vLog = device.LogLines();
    ASSERT_EQ(3u, vLog.size());
    const char* kOps[] = {"GetCapabilities", "GetProfiles", "GetStreamUri"};
    std::set<std::string> setNonces;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(kOps[i], Field(vLog[i], "operation"));
      EXPECT_EQ("ok", Field(vLog[i], "verdict"));
      // The credentials must travel only in the wsse elements of the body, read next, and not in
      // this field as well.
      EXPECT_EQ("", Field(vLog[i], "authorization"));
      std::string strNonce = Element(vLog[i], "wsse:Nonce");
      std::string strDigest = Element(vLog[i], "wsse:Password");
      setNonces.insert(strNonce);
      for (const std::string& strLine : LogLines::Get().Lines()) {
        // An empty search text is found at position 0, so a nonce or digest that Element could not
        // extract fails these checks instead of passing unnoticed.
        EXPECT_EQ(std::string::npos, strLine.find(kPassword)) << strLine;
        EXPECT_EQ(std::string::npos, strLine.find(strNonce)) << strLine;
        EXPECT_EQ(std::string::npos, strLine.find(strDigest)) << strLine;
        EXPECT_EQ(std::string::npos, strLine.find("soap:Envelope")) << strLine;
      }
    }
    // A set drops duplicates, so a nonce reused between two of the three requests would leave
    // fewer than 3 entries.
    EXPECT_EQ(3u, setNonces.size());
  }
}

TEST(OnvifPlay, EscapedUserDigestIsAccepted) {
  Device device({"--user", "a&b<c", "--answer", "length"});
  ASSERT_EQ("", device.Error());
  // %26 and %3C stand for '&' and '<', so the URL names the user a&b<c. Both characters must be
  // escaped again inside the XML request, and the "ok" verdicts show that the device still read
  // the same name.
  RtspPlayer player(device.Url("a%26b%3Cc:" + std::string(kPassword) + "@"), VQC_PROTOCOL_ONVIF);
  // The RTSP server knows another user: the SOAP steps pass, the RTSP open is refused.
  EXPECT_NE(0, player.Open());
  std::vector<std::string> vLog = device.LogLines();
  ASSERT_EQ(3u, vLog.size());
  for (const std::string& strLine : vLog) EXPECT_EQ("ok", Field(strLine, "verdict"));
}

// One way for Open to fail: vArgs shapes the device's behaviour, uStreamNo goes into VQC_SetInfo,
// iCode is what Open must return, and the call must take less than iMaxSeconds.
struct FailCase {
  const char* pszName;
  std::vector<std::string> vArgs;
  std::string strUserInfo;
  uint32_t uStreamNo;
  int32_t iCode;
  int iMaxSeconds;
};

TEST(OnvifPlay, FailuresGiveClearCodesInTime) {
  const std::string strCred = Credentials();
  const std::vector<FailCase> kCases = {
      // The time-out is 3 s: these end long before it.
      {"wrong password", {}, std::string(kUser) + ":wrong@", 1, VQC_ERR_PROTOCOL, 2},
      {"401", {"--hostile", "status401"}, strCred, 1, VQC_ERR_PROTOCOL, 2},
      {"200 with an empty body", {"--hostile", "empty200"}, strCred, 1, VQC_ERR_PARAM, 2},
      {"200 holding NotAuthorized", {"--hostile", "fault200"}, strCred, 1, VQC_ERR_PARAM, 4},
      {"stream 3 of 2", {}, strCred, 3, VQC_ERR_PARAM, 4},
      {"no MediaUri", {"--hostile", "no_media_uri"}, strCred, 1, VQC_ERR_PROTOCOL, 4},
      {"non-rtsp uri", {"--hostile", "non_rtsp"}, strCred, 1, VQC_ERR_PROTOCOL, 4},
      {"Content-Length 300 KiB", {"--hostile", "big_length"}, strCred, 1, VQC_ERR_PROTOCOL, 4},
      {"20 MB chunked", {"--hostile", "big_chunked"}, strCred, 1, VQC_ERR_PROTOCOL, 6},
      {"nesting 10000", {"--hostile", "deep"}, strCred, 1, VQC_ERR_PARAM, 4},
      {"XAddr of 300", {"--hostile", "long_xaddr"}, strCred, 1, VQC_ERR_PARAM, 4},
      {"SourceToken of 200", {"--hostile", "long_source"}, strCred, 1, VQC_ERR_PARAM, 4},
      {"mixed content", {"--hostile", "mixed"}, strCred, 1, VQC_ERR_PARAM, 4},
      {"bad end tag", {"--hostile", "bad_end"}, strCred, 1, VQC_ERR_PARAM, 4},
      {"truncated answer", {"--hostile", "truncated"}, strCred, 1, VQC_ERR_PROTOCOL, 4},
      {"no answer", {"--hostile", "silent"}, strCred, 1, VQC_ERR_TIMEOUT, 8},
  };
  for (const FailCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    Device device(c.vArgs);
    ASSERT_EQ("", device.Error());
    RtspPlayer player(device.Url(c.strUserInfo), VQC_PROTOCOL_ONVIF);
    ASSERT_GE(player.Id(), 0);
    // In milliseconds. Rows limited to 2 seconds therefore prove that the answer itself ended the
    // open, not this time-out.
    VQC_SetTimeout(player.Id(), 3000);
    VQC_INFO stInfo = {};
    stInfo.iProtocol = VQC_PROTOCOL_ONVIF;
    stInfo.u.stOnvif.nInputNo = 1;
    stInfo.u.stOnvif.nStreamNo = c.uStreamNo;
    ASSERT_EQ(0, VQC_SetInfo(player.Id(), &stInfo));
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(c.iCode, player.Open());
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(c.iMaxSeconds));
    EXPECT_EQ(0u, player.PacketCount());
  }
  // No device is needed here: the handle is created, and it is Open that refuses the https scheme.
  RtspPlayer https("https://127.0.0.1:1/onvif/device_service", VQC_PROTOCOL_ONVIF);
  ASSERT_GE(https.Id(), 0);
  EXPECT_EQ(VQC_ERR_PARAM, https.Open());
}

// Closes or destroys its handle from inside the first RTP callback and counts
// the callbacks that start after that call has returned.
class ClosingHost {
 public:
  ClosingHost(const std::string& strUrl, bool bDestroy) : m_bDestroy(bDestroy) {
    m_iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_ONVIF);
  }
  ~ClosingHost() {
    // In destroy mode the callback has already destroyed the handle, so only close mode destroys
    // it here.
    if (!m_bDestroy && m_iId >= 0) VQC_Destroy(m_iId);
  }
  int32_t Open() { return VQC_Open(m_iId, &ClosingHost::OnData, this); }
  bool Done() const { return m_bDone.load(); }
  int After() const { return m_nAfter.load(); }

 private:
  static void OnData(int32_t iId, uint32_t uType, uint8_t*, uint32_t, void* pUser) {
    ClosingHost* pSelf = static_cast<ClosingHost*>(pUser);
    if (pSelf->m_bDone.load()) {
      pSelf->m_nAfter.fetch_add(1);
      return;
    }
    // The type is tested before the exchange, so the header and SDP pieces do not use up the
    // one-time flag. Media callbacks that start while the close is still running also return here,
    // uncounted, because m_bDone is not yet set.
    if ((uType != VQC_DATA_VIDEO && uType != VQC_DATA_AUDIO) || pSelf->m_bCalling.exchange(true)) return;
    if (pSelf->m_bDestroy)
      VQC_Destroy(iId);
    else
      VQC_Close(iId);
    // Set only after the call has returned; setting it earlier would count callbacks that overlap
    // the close.
    pSelf->m_bDone.store(true);
  }

  const bool m_bDestroy;
  int32_t m_iId = -1;
  std::atomic<bool> m_bCalling{false};
  std::atomic<bool> m_bDone{false};
  std::atomic<int> m_nAfter{0};
};

TEST(OnvifPlay, CloseAndDestroyFromTheDataCallback) {
  for (bool bDestroy : {false, true}) {
    SCOPED_TRACE(bDestroy ? "destroy" : "close");
    Device device({});
    ASSERT_EQ("", device.Error());
    ClosingHost host(device.Url(Credentials()), bDestroy);
    ASSERT_EQ(0, host.Open());
    ASSERT_TRUE(rtspe2e::WaitFor([&] { return host.Done(); }, std::chrono::seconds(10)));
    // Leaves time for a late callback to show up in After().
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(0, host.After());
  }
}

TEST(OnvifPlay, WatchdogKeepsALiveStreamAndClosesAStoppedOne) {
  Device device({});
  ASSERT_EQ("", device.Error());
  RtspPlayer player(device.Url(Credentials()), VQC_PROTOCOL_ONVIF);
  ASSERT_EQ(0, VQC_SetTimeout(player.Id(), 2000));
  ASSERT_EQ(0, player.Open());
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_FALSE(player.HasMessage(VQC_MSG_CLOSED));
  size_t uBefore = player.PacketCount();
  EXPECT_GT(uBefore, 50u);
  ASSERT_GT(device.Rtsp().Pid(), 0);
  kill(device.Rtsp().Pid(), SIGSTOP);
  EXPECT_TRUE(player.WaitMessage(VQC_MSG_CLOSED, std::chrono::seconds(10)));
  kill(device.Rtsp().Pid(), SIGCONT);
  bool bWatchdogCode = false;
  for (const auto& e : player.Errors()) bWatchdogCode |= e.first == kReportCoreWatchdogClose;
  EXPECT_TRUE(bWatchdogCode);
}

size_t OpenDescriptors() {
  // The count includes ".", ".." and the descriptor opendir itself uses: with only 0, 1 and 2 open
  // it is 6. The surplus is constant, so compare two counts and do not read one as a total.
  size_t n = 0;
  DIR* pDir = opendir("/proc/self/fd");
  while (pDir && readdir(pDir)) ++n;
  if (pDir) closedir(pDir);
  return n;
}

TEST(OnvifPlay, TwentyHandlesFromFourThreadsLeaveNoDescriptor) {
  Device device({});
  ASSERT_EQ("", device.Error());
  {
    // One complete play before the baseline, so that anything the library opens once and keeps is
    // not taken for a leak. The inner scope destroys the player before the count.
    RtspPlayer warm(device.Url(Credentials()), VQC_PROTOCOL_ONVIF);
    ASSERT_EQ(0, warm.Open());
  }
  const size_t uBefore = OpenDescriptors();
  std::atomic<int> nPlayed{0};
  std::vector<std::thread> vThreads;
  for (int t = 0; t < 4; ++t) {
    vThreads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        RtspPlayer player(device.Url(Credentials()), VQC_PROTOCOL_ONVIF);
        // Each player is destroyed at the end of its turn, so opening and tearing down overlap
        // across the four threads; 4 times 5 gives the 20 expected below.
        if (player.Open() == 0 && player.WaitPackets(5, std::chrono::seconds(10))) nPlayed.fetch_add(1);
      }
    });
  }
  for (std::thread& th : vThreads) th.join();
  EXPECT_EQ(20, nPlayed.load());
  // Polled, since descriptors may be released shortly after the threads end. A count below the
  // baseline is accepted too.
  EXPECT_TRUE(rtspe2e::WaitFor([&] { return OpenDescriptors() <= uBefore; }, std::chrono::seconds(5)))
      << OpenDescriptors() << " > " << uBefore;
}

}  // namespace
