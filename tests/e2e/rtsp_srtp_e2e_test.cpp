// SRTP from ffmpeg's own SRTP output, served by tests/fixtures/rtsp_srtp_server.py
// as an RTP/SAVP section with its a=crypto line, played through the C
// interface over UDP and interleaved TCP: the host receives exactly the
// payloads of ffmpeg's plain RTP of the same input, plus a CSRC/extension
// packet, and none of the replayed, altered, truncated or foreign packets;
// also with a forged packet of another SSRC ahead of the stream, and in a
// host that initialised libsrtp2 itself first.
#include <arpa/inet.h>
#include <srtp2/srtp.h>

#include "e2e/rtsp_play_support.h"

using namespace rtspe2e;

namespace {

// Base64 of the 30 bytes 0x40..0x5d (master key and salt).
const char kKey[] = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xd";
const auto kWaitLimit = std::chrono::seconds(20);

using Bytes = std::vector<uint8_t>;

// The video packets a host received, whole.
class PacketHost {
 public:
  static void OnData(int32_t, uint32_t uDataType, uint8_t* pData, uint32_t uLen, void* pUser) {
    if (uDataType != VQC_DATA_VIDEO) return;
    PacketHost* pSelf = static_cast<PacketHost*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    pSelf->m_vPackets.emplace_back(pData, pData + uLen);
  }
  std::vector<Bytes> Packets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vPackets;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vPackets.size();
  }

 private:
  std::mutex m_mutex;
  std::vector<Bytes> m_vPackets;
};

// The bytes after the RTP header (CSRCs and extension included in it).
Bytes Payload(const Bytes& vPacket) {
  if (vPacket.size() < 12) return {};
  size_t nHeader = 12 + 4u * (vPacket[0] & 0x0F);
  if ((vPacket[0] & 0x10) && vPacket.size() >= nHeader + 4) {
    nHeader += 4 + 4u * (vPacket[nHeader + 2] << 8 | vPacket[nHeader + 3]);
  }
  return nHeader <= vPacket.size() ? Bytes(vPacket.begin() + static_cast<long>(nHeader), vPacket.end()) : Bytes{};
}

std::vector<Bytes> ReadPayloads(const std::string& strPath) {
  std::string strData = ReadFile(strPath);
  std::vector<Bytes> vOut;
  size_t nPos = 0;
  while (nPos + 4 <= strData.size()) {
    uint32_t uLen;
    memcpy(&uLen, strData.data() + nPos, 4);
    uLen = ntohl(uLen);
    nPos += 4;
    if (nPos + uLen > strData.size()) break;
    vOut.emplace_back(strData.begin() + static_cast<long>(nPos), strData.begin() + static_cast<long>(nPos + uLen));
    nPos += uLen;
  }
  return vOut;
}

struct SrtpCase {
  const char* pszName;
  const char* pszPath;
  bool bHostInitialisesLibsrtp;
  size_t nDropped;
  size_t nDropBursts;
  size_t nTagFailures;
};

const SrtpCase kCases[] = {
    {"Plain", "/srtp", false, 5, 4, 1},
    // Its tag fails: it is one more drop, and the stream is still the genuine one.
    {"ForgedFirst", "/forged", false, 6, 5, 2},
    {"HostInitialisedLibsrtp", "/srtp", true, 5, 4, 1},
};

void PrintTo(const SrtpCase& stCase, std::ostream* pOut) { *pOut << stCase.pszName; }

class RtspSrtpE2eTest : public ::testing::TestWithParam<std::tuple<uint32_t, SrtpCase>> {
 protected:
  static void SetUpTestSuite() {
    s_pDir = new TempDir();
    s_strPlain = s_pDir->Path() + "/plain.bin";
    s_pServer = new e2e::FixtureProcess(Fixture("rtsp_srtp_server.py"),
                                        {"--key", kKey, "--plain-out", s_strPlain, "--max-seconds", "300"},
                                        "ffmpeg python3-cryptography");
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    delete s_pDir;
    s_pServer = nullptr;
    s_pDir = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error();
    LogLines::Get().Clear();
  }

  static e2e::FixtureProcess* s_pServer;
  static TempDir* s_pDir;
  static std::string s_strPlain;
};
e2e::FixtureProcess* RtspSrtpE2eTest::s_pServer = nullptr;
TempDir* RtspSrtpE2eTest::s_pDir = nullptr;
std::string RtspSrtpE2eTest::s_strPlain;

TEST_P(RtspSrtpE2eTest, DeliversThePlainPayloadsAndDropsTheBadPackets) {
  const uint32_t uMode = std::get<0>(GetParam());
  const SrtpCase& stCase = std::get<1>(GetParam());
  // Each case runs in a process of its own: this is the process's first use of libsrtp2.
  if (stCase.bHostInitialisesLibsrtp) srtp_init();
  std::vector<Bytes> vExpected = ReadPayloads(s_strPlain);
  ASSERT_GT(vExpected.size(), 20u);
  PacketHost host;
  std::string strUrl = "rtsp://127.0.0.1:" + std::to_string(s_pServer->Port()) + stCase.pszPath;
  int32_t iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_RTSP);
  ASSERT_GE(iId, 0);
  ASSERT_EQ(VQC_SetTransmitMode(iId, uMode, 0), 0);
  ASSERT_EQ(VQC_Open(iId, &PacketHost::OnData, &host), 0);
  bool bAll = WaitFor([&] { return host.Count() >= vExpected.size(); }, kWaitLimit);
  // Time for anything that should not come.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  VQC_Close(iId);
  VQC_Destroy(iId);
  ASSERT_TRUE(bAll) << host.Count() << " of " << vExpected.size();

  std::vector<Bytes> vGot = host.Packets();
  ASSERT_EQ(vGot.size(), vExpected.size());
  for (size_t i = 0; i < vGot.size(); ++i) {
    ASSERT_EQ(Payload(vGot[i]), vExpected[i]) << "packet " << i << " of " << vGot.size();
  }
  // The last one carries two CSRCs and an extension in the clear.
  EXPECT_EQ(vGot.back()[0] & 0x1F, 0x12);

  EXPECT_EQ(LogLines::Get().Count("dropped ("), stCase.nDropBursts);
  EXPECT_EQ(LogLines::Get().Count(std::to_string(stCase.nDropped) + " SRTP packets dropped in all"), 1u);
  EXPECT_EQ(LogLines::Get().Count("srtp_encrypt_auth err"), stCase.nTagFailures);
  for (const char* pszStep : {"srtp_rdbx_check err", "srtp packet length err", "srtp_getindex err"}) {
    EXPECT_EQ(LogLines::Get().Count(pszStep), 1u) << pszStep;
  }
  for (const std::string& strLine : LogLines::Get().Lines()) {
    ASSERT_EQ(strLine.find(std::string(kKey).substr(0, 12)), std::string::npos) << strLine;
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspSrtpE2eTest,
                         ::testing::Combine(::testing::Values(VQC_TRANSMIT_UDP, VQC_TRANSMIT_TCP),
                                            ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<std::tuple<uint32_t, SrtpCase>>& info) {
                           return std::string(std::get<0>(info.param) == VQC_TRANSMIT_UDP ? "Udp" : "Tcp") +
                                  std::get<1>(info.param).pszName;
                         });

}  // namespace
