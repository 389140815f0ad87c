// The setting operations: ranges, protocols, before-open rules, detailed
// codes, and that a refused value changes nothing.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "foundation/log/ReportCodes.h"

namespace {

using namespace coretest;

// Fixture with one handle for each of five protocols, created but not opened; a test that needs
// the open state opens the handle itself. Protocol numbers are 1 RTSP, 2 RTMP, 3 HLS, 4 HTTP and 5
// ONVIF.
class CoreSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFakeModules();
    m_iRtsp = Create(1, "rtsp://127.0.0.1/live");
    m_iHttp = Create(4, "http://127.0.0.1/file");
    m_iRtmp = Create(2, "rtmp://127.0.0.1/app/s");
    m_iOnvif = Create(5, "http://127.0.0.1/onvif/device_service");
    m_iHls = Create(3, "http://127.0.0.1/a.m3u8");
    // Checked here because Create() returns a value and so cannot use ASSERT itself.
    for (int32_t iId : m_vHandles) ASSERT_GE(iId, 0);
  }
  void TearDown() override {
    for (int32_t iId : m_vHandles) VQC_Destroy(iId);
  }
  int32_t Create(int32_t iProtocol, const char* pszUrl) {
    int32_t iId = CreateHandle(iProtocol, &m_host, pszUrl);
    // Every handle reports to the same m_host, so TakeCodes() mixes the codes of all of them.
    VQC_SetErrorCodeCallBack(iId, 0, &HostRecorder::OnError, &m_host);
    m_vHandles.push_back(iId);
    return iId;
  }
  // The detailed codes reported since the last call.
  std::vector<uint32_t> TakeCodes() {
    std::vector<uint32_t> v = m_host.Codes();
    // Returns the part past m_uCodesSeen: with 3 codes seen and 5 recorded, the last 2. Each call
    // uses up what it returns, so tests also call it just to discard earlier codes.
    std::vector<uint32_t> vNew(v.begin() + static_cast<long>(m_uCodesSeen), v.end());
    m_uCodesSeen = v.size();
    return vNew;
  }
  static VQC_INFO RtspInfo(float fScale, double dStart, double dEnd) {
    VQC_INFO st = {};
    st.iProtocol = 1;
    st.u.stRtsp.fScale = fScale;
    st.u.stRtsp.dStart = dStart;
    st.u.stRtsp.dEnd = dEnd;
    return st;
  }
  static VQC_INFO HttpInfo(uint32_t uMethod, int32_t iLen, char* pContent) {
    VQC_INFO st = {};
    st.iProtocol = 4;
    st.u.stHttp.uMethod = uMethod;
    st.u.stHttp.iContentLen = iLen;
    st.u.stHttp.pContent = pContent;
    return st;
  }

  HostRecorder m_host;
  std::vector<int32_t> m_vHandles;
  size_t m_uCodesSeen = 0;
  int32_t m_iRtsp = -1, m_iHttp = -1, m_iRtmp = -1, m_iOnvif = -1, m_iHls = -1;
};

TEST_F(CoreSettingsTest, TimeoutRefusesZero) {
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetTimeout(m_iRtsp, 0));
  EXPECT_EQ(VQStream::kDefaultTimeoutMs, Stream(m_iRtsp)->GetTimeout());
  EXPECT_EQ(0, VQC_SetTimeout(m_iRtsp, 999));
  EXPECT_EQ(999u, Stream(m_iRtsp)->GetTimeout());
  ASSERT_EQ(0, OpenHandle(m_iRtsp, &m_host));
  EXPECT_EQ(0, VQC_SetTimeout(m_iRtsp, 3000)) << "allowed while open";
  EXPECT_EQ(3000u, Stream(m_iRtsp)->GetTimeout());
}

TEST_F(CoreSettingsTest, RtspRangeAndScale) {
  // Scales of 1/16, 0.5 and 16 are accepted; 3, 0 and 32 are refused. An end of -1 passes after a
  // start of 10, and 0 to 0 passes too, but 20 to 10, a start of -1 and an end of -2 are refused.
  struct Case {
    float fScale;
    double dStart, dEnd;
    int32_t nExpected;
    uint32_t uCode;
  } aCases[] = {
      {1.0f / 16, 10.0, -1.0, 0, 0},
      {16.0f, 0.0, 0.0, 0, 0},
      {0.5f, 5.0, 7.5, 0, 0},
      {3.0f, 0.0, -1.0, VQC_ERR_PARAM, kReportCoreBadScale},
      {0.0f, 0.0, -1.0, VQC_ERR_PARAM, kReportCoreBadScale},
      {32.0f, 0.0, -1.0, VQC_ERR_PARAM, kReportCoreBadScale},
      {1.0f, 20.0, 10.0, VQC_ERR_PARAM, kReportCoreBadRange},
      {1.0f, -1.0, -1.0, VQC_ERR_PARAM, kReportCoreBadRange},
      {1.0f, 1.0, -2.0, VQC_ERR_PARAM, kReportCoreBadRange},
  };
  // Differs from every row in the table, so a value that was wrongly stored cannot pass for the
  // kept one.
  VQC_INFO stKept = RtspInfo(2.0f, 1.0, 2.0);
  for (const Case& c : aCases) {
    SCOPED_TRACE(std::to_string(c.fScale) + " " + std::to_string(c.dStart) + " " + std::to_string(c.dEnd));
    ASSERT_EQ(0, VQC_SetInfo(m_iRtsp, &stKept));
    // Drops what came before, so the comparison at the end of the pass sees the codes of this one
    // call.
    TakeCodes();
    VQC_INFO stInfo = RtspInfo(c.fScale, c.dStart, c.dEnd);
    EXPECT_EQ(c.nExpected, VQC_SetInfo(m_iRtsp, &stInfo));
    VQC_INFO stOut;
    ASSERT_EQ(0, VQC_GetInfo(m_iRtsp, &stOut));
    const VQC_INFO& stStored = c.nExpected == 0 ? stInfo : stKept;  // a refused value is not stored
    EXPECT_EQ(stStored.u.stRtsp.fScale, stOut.u.stRtsp.fScale);
    EXPECT_EQ(stStored.u.stRtsp.dStart, stOut.u.stRtsp.dStart);
    EXPECT_EQ(stStored.u.stRtsp.dEnd, stOut.u.stRtsp.dEnd);
    // Stays empty for a row with code 0, so an accepted value must report nothing.
    std::vector<uint32_t> vExpected;
    if (c.uCode) vExpected.push_back(c.uCode);
    EXPECT_EQ(vExpected, TakeCodes());
  }
}

TEST_F(CoreSettingsTest, SetInfoChecksProtocolAndOpenState) {
  VQC_INFO stInfo = RtspInfo(1.0f, 0.0, -1.0);
  stInfo.iProtocol = 4;
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetInfo(m_iRtsp, &stInfo));
  EXPECT_EQ(std::vector<uint32_t>{kReportCoreInfoProtocol}, TakeCodes());
  VQC_INFO stHls = {};
  stHls.iProtocol = 3;
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetInfo(m_iHls, &stHls));
  ASSERT_EQ(0, OpenHandle(m_iRtsp, &m_host));
  // Set back to the handle's protocol, so the open state is the sole reason for the refusal.
  stInfo.iProtocol = 1;
  EXPECT_EQ(VQC_ERR_CREATE, VQC_SetInfo(m_iRtsp, &stInfo));
  // The list since the last TakeCodes() also spans the HLS refusal and the open, so neither of
  // them reports a code here.
  EXPECT_EQ(std::vector<uint32_t>{kReportCoreInfoAfterOpen}, TakeCodes());
}

TEST_F(CoreSettingsTest, HttpContentLengths) {
  char szContent[40000];
  memset(szContent, 'c', sizeof(szContent));
  // The plain form takes up to 1024 bytes of content and the V1 form up to 32768; one more is
  // refused in each. Null content passes with a length of 0 but not with 10. The length 0x7fffffff
  // is far beyond szContent and has to be refused before the content is read.
  struct Case {
    bool bV1;
    int32_t iLen;
    bool bNullContent;
    int32_t nExpected;
  } aCases[] = {
      {false, 0, true, 0},          {false, 5, false, 0},
      {false, 1024, false, 0},      {false, 1025, false, VQC_ERR_PARAM},
      {false, 10, true, VQC_ERR_PARAM}, {false, -1, false, VQC_ERR_PARAM},
      {true, 1025, false, 0},       {true, 32768, false, 0},
      {true, 32769, false, VQC_ERR_PARAM}, {true, 0x7fffffff, false, VQC_ERR_PARAM},
      {true, -5, false, VQC_ERR_PARAM},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(std::string(c.bV1 ? "V1 " : "V0 ") + std::to_string(c.iLen));
    // Stored again for each case, so a refusal can be told by the old method 1 and the text "old"
    // still being there.
    VQC_INFO stKept = HttpInfo(1, 3, const_cast<char*>("old"));
    ASSERT_EQ(0, VQC_SetInfo(m_iHttp, &stKept));
    char* pContent = c.bNullContent ? nullptr : szContent;
    int32_t nRet;
    if (c.bV1) {
      VQC_INFO_V1 st = {};
      st.iProtocol = 4;
      st.iVersion = 1;
      st.u.stHttp = {2, c.iLen, pContent};
      nRet = VQC_SetInfoV1(m_iHttp, &st);
    } else {
      VQC_INFO st = HttpInfo(2, c.iLen, pContent);
      nRet = VQC_SetInfo(m_iHttp, &st);
    }
    EXPECT_EQ(c.nExpected, nRet);
    VQC_INFO stOut;
    ASSERT_EQ(0, VQC_GetInfo(m_iHttp, &stOut));
    if (c.nExpected == 0) {
      EXPECT_EQ(2u, stOut.u.stHttp.uMethod);
      EXPECT_EQ(c.iLen, stOut.u.stHttp.iContentLen);
      // Holds for the row with null content and length 0 too: an empty string is stored, not a
      // null pointer.
      ASSERT_NE(nullptr, stOut.u.stHttp.pContent);
      EXPECT_NE(szContent, stOut.u.stHttp.pContent) << "the library keeps its own copy";
      // szContent has no terminating zero, so strlen() matching iLen shows that the stored copy
      // adds one.
      EXPECT_EQ(static_cast<size_t>(c.iLen), strlen(stOut.u.stHttp.pContent));
    } else {
      EXPECT_EQ(1u, stOut.u.stHttp.uMethod);
      EXPECT_STREQ("old", stOut.u.stHttp.pContent);
    }
  }
}

TEST_F(CoreSettingsTest, SetInfoV1ProtocolVersionAndRtspBlock) {
  VQC_INFO_V1 st = {};
  st.iProtocol = 1;
  // Each of the first two refusals comes from one wrong field: first a version of 2, then protocol
  // 2 with the version put right.
  st.iVersion = 2;
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetInfoV1(m_iRtsp, &st));
  EXPECT_EQ(std::vector<uint32_t>{kReportCoreInfoV1Version}, TakeCodes());
  st.iProtocol = 2;
  st.iVersion = 1;
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetInfoV1(m_iRtsp, &st));
  EXPECT_EQ(std::vector<uint32_t>{kReportCoreInfoV1Protocol}, TakeCodes());

  st.iProtocol = 1;
  st.u.stRtsp = {1, 4.0f, 0, 0, 3.0, 9.0};
  EXPECT_EQ(0, VQC_SetInfoV1(m_iRtsp, &st));
  EXPECT_TRUE(Stream(m_iRtsp)->IsPushMode()) << "the push flag of the block is kept";
  EXPECT_EQ(0u, Stream(m_iRtsp)->GetProtocolSettings().stRtsp.uRangeType);
  // 5 is refused like the 3 in the plain form, and the stored 4 must survive.
  st.u.stRtsp.fScale = 5.0f;
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetInfoV1(m_iRtsp, &st));
  EXPECT_EQ(4.0f, Stream(m_iRtsp)->GetProtocolSettings().stRtsp.fScale);

  VQC_INFO_V1 stRtmp = {};
  stRtmp.iProtocol = 2;
  stRtmp.iVersion = 1;
  // For RTMP the push mode comes from uMode 1.
  stRtmp.u.stRtmp.uMode = 1;
  stRtmp.u.stRtmp.uChunkSize = 4096;
  EXPECT_EQ(0, VQC_SetInfoV1(m_iRtmp, &stRtmp));
  EXPECT_EQ(4096u, Stream(m_iRtmp)->GetProtocolSettings().stRtmp.uChunkSize);
  EXPECT_TRUE(Stream(m_iRtmp)->IsPushMode());
}

TEST_F(CoreSettingsTest, NetworkInterfaceName) {
  VQC_INFO_V1 st = {};
  // VQC_PROTOCOL_NIC selects the interface-name block and is not the handle's protocol; the RTSP
  // handle takes it and the HTTP handle below refuses it.
  st.iProtocol = VQC_PROTOCOL_NIC;
  st.iVersion = 1;
  st.u.stNic.pNICName = const_cast<char*>("eth0");
  EXPECT_EQ(0, VQC_SetInfoV1(m_iRtsp, &st));
  EXPECT_STREQ("eth0", Stream(m_iRtsp)->GetNicName());

  VQC_INFO_V1 stOther = st;
  stOther.u.stNic.pNICName = const_cast<char*>("eth1");
  stOther.u.stNic.uMustBeZero = 1;
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetInfoV1(m_iRtsp, &stOther));
  // Restored so that the null name is the only thing wrong; it gives VQC_ERR_CREATE, while the
  // name of 300 characters gives VQC_ERR_PARAM.
  stOther.u.stNic.uMustBeZero = 0;
  stOther.u.stNic.pNICName = nullptr;
  EXPECT_EQ(VQC_ERR_CREATE, VQC_SetInfoV1(m_iRtsp, &stOther));
  std::string strLong(300, 'n');
  stOther.u.stNic.pNICName = const_cast<char*>(strLong.c_str());
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetInfoV1(m_iRtsp, &stOther));
  EXPECT_STREQ("eth0", Stream(m_iRtsp)->GetNicName()) << "refusals keep the name";

  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetInfoV1(m_iHttp, &st));
  EXPECT_EQ(nullptr, Stream(m_iHttp)->GetNicName());
}

TEST_F(CoreSettingsTest, CertificateFiles) {
  // Slot 0 is the CA file and must be present with a length; slots 1 and 2 are accepted either
  // both empty or both filled.
  struct Case {
    const char* apszPath[3];
    uint32_t auLen[3];
    int32_t nExpected;
  } aCases[] = {
      {{"/etc/ca.pem", nullptr, nullptr}, {11, 0, 0}, 0},  // a CA file alone
      {{"/etc/ca.pem", "/etc/c.pem", "/etc/k.pem"}, {11, 10, 10}, 0},
      {{"/etc/ca.pemXYZ", nullptr, nullptr}, {11, 0, 0}, 0},  // at most the given length
      {{nullptr, "/etc/c.pem", "/etc/k.pem"}, {0, 10, 10}, VQC_ERR_PARAM},
      {{"/etc/ca.pem", "/etc/c.pem", nullptr}, {11, 10, 0}, VQC_ERR_PARAM},
      {{"/etc/ca.pem", nullptr, nullptr}, {0, 0, 0}, VQC_ERR_PARAM},
      {{nullptr, nullptr, nullptr}, {11, 0, 0}, VQC_ERR_PARAM},
      {{"", nullptr, nullptr}, {5, 0, 0}, VQC_ERR_PARAM},
  };
  VQC_CERT_FILE aKept[3] = {{const_cast<char*>("/kept/ca"), 8}, {nullptr, 0}, {nullptr, 0}};
  for (const Case& c : aCases) {
    // A std::string must not be built from a null pointer, and some rows have no CA path.
    SCOPED_TRACE(std::string(c.apszPath[0] ? c.apszPath[0] : "null"));
    VQC_INFO_V2 stKept = {4, 0, aKept};
    ASSERT_EQ(0, VQC_SetInfoV2(m_iHttp, &stKept));
    VQC_CERT_FILE aFiles[3];
    for (int i = 0; i < 3; ++i) aFiles[i] = {const_cast<char*>(c.apszPath[i]), c.auLen[i]};
    VQC_INFO_V2 st = {4, 0, aFiles};
    EXPECT_EQ(c.nExpected, VQC_SetInfoV2(m_iHttp, &st));
    const VQStream* pStream = Stream(m_iHttp);
    if (c.nExpected != 0) {
      EXPECT_STREQ("/kept/ca", pStream->GetCertFile(VQStream::kCertCa).pszPath);
      continue;
    }
    // The stored path is cut at the given length: 11 characters of /etc/ca.pemXYZ leave
    // /etc/ca.pem.
    EXPECT_EQ(std::string(c.apszPath[0], c.auLen[0]), pStream->GetCertFile(VQStream::kCertCa).pszPath);
    for (int i = 1; i < 3; ++i) {
      const char* pszStored = pStream->GetCertFile(static_cast<VQStream::CertIndex>(i)).pszPath;
      if (c.apszPath[i]) {
        EXPECT_STREQ(c.apszPath[i], pszStored);
      } else {
        EXPECT_EQ(nullptr, pszStored);
      }
    }
  }
  VQC_CERT_FILE aFiles[3] = {{const_cast<char*>("/etc/ca.pem"), 11}, {nullptr, 0}, {nullptr, 0}};
  // The three refusals differ from an accepted call in one field each: 3 instead of 4 in the
  // first, 1 instead of 0 in the second, then a null file array.
  VQC_INFO_V2 stWrong = {3, 0, aFiles};
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetInfoV2(m_iHttp, &stWrong));
  stWrong = {4, 1, aFiles};
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetInfoV2(m_iHttp, &stWrong));
  stWrong = {4, 0, nullptr};
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetInfoV2(m_iHttp, &stWrong));
}

TEST_F(CoreSettingsTest, GetInfoByProtocol) {
  // Read before anything is set, so these are the defaults: input 1 and stream 1.
  VQC_INFO stDefault;
  ASSERT_EQ(0, VQC_GetInfo(m_iOnvif, &stDefault));
  EXPECT_EQ(1u, stDefault.u.stOnvif.nInputNo);
  EXPECT_EQ(1u, stDefault.u.stOnvif.nStreamNo);
  VQC_INFO stOnvif = {};
  stOnvif.iProtocol = 5;
  stOnvif.u.stOnvif = {1, 2};
  ASSERT_EQ(0, VQC_SetInfo(m_iOnvif, &stOnvif));
  VQC_INFO stOut;
  ASSERT_EQ(0, VQC_GetInfo(m_iOnvif, &stOut));
  EXPECT_EQ(5, stOut.iProtocol);
  EXPECT_EQ(1u, stOut.u.stOnvif.nInputNo);
  EXPECT_EQ(2u, stOut.u.stOnvif.nStreamNo);

  ASSERT_EQ(0, VQC_GetInfo(m_iRtsp, &stOut));
  EXPECT_EQ(1.0f, stOut.u.stRtsp.fScale);
  EXPECT_EQ(0.0, stOut.u.stRtsp.dStart);
  EXPECT_EQ(-1.0, stOut.u.stRtsp.dEnd);

  // The fill makes it visible that the failing call still writes the structure: it sets the
  // handle's protocol 2 and zeroes every byte after it.
  memset(&stOut, 0xab, sizeof(stOut));
  TakeCodes();
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_GetInfo(m_iRtmp, &stOut));
  EXPECT_EQ(std::vector<uint32_t>{kReportCoreGetInfoProtocol}, TakeCodes());
  EXPECT_EQ(2, stOut.iProtocol);
  const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(&stOut);
  for (size_t i = sizeof(int32_t); i < sizeof(stOut); ++i) ASSERT_EQ(0, pBytes[i]) << i;
}

TEST_F(CoreSettingsTest, TransmitModeAndPorts) {
  // A count of 1 at port 58000 becomes 65536 - 58000 = 7536, all ports up to the top; 3 ports from
  // 65534 are cut to 65536 - 65534 = 2. A start of 58001 or 1000 is refused. Mode 0 leaves the
  // stored ports alone. An adjusted count is also written back into the caller's structure.
  struct Case {
    uint32_t uMode, uPort, uCount;
    int32_t nExpected;
    uint32_t uStoredMode, uStoredPort, uStoredCount, uWrittenBack;
  } aCases[] = {
      {1, 58000, 1, 0, 1, 58000, 7536, 7536},
      {1, 58000, 100, 0, 1, 58000, 100, 100},
      {1, 65534, 3, 0, 1, 65534, 2, 2},
      {1, 0, 0, 0, 1, 0, 0, 0},
      {1, 58001, 10, VQC_ERR_PORT, 0, 60000, 20, 10},  // a refusal keeps mode and ports
      {1, 1000, 10, VQC_ERR_PORT, 0, 60000, 20, 10},
      {0, 0, 0, 0, 0, 60000, 20, 0},
      {2, 0, 0, VQC_ERR_NOT_SUPPORTED, 0, 60000, 20, 0},
      {3, 0, 0, VQC_ERR_PARAM, 0, 60000, 20, 0},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(std::to_string(c.uMode) + " " + std::to_string(c.uPort) + " " + std::to_string(c.uCount));
    VQC_TRANSMIT_INFO stKept = {1, 60000, 20, {}};
    ASSERT_EQ(0, VQC_SetTransmitMode_Ex(m_iRtsp, &stKept));
    // Two calls give the starting state: mode 1 stores port 60000 and count 20, and the change to
    // mode 0 keeps them. Rows that must change nothing therefore expect 0, 60000 and 20.
    stKept.uMode = 0;
    ASSERT_EQ(0, VQC_SetTransmitMode_Ex(m_iRtsp, &stKept));
    VQC_TRANSMIT_INFO st = {c.uMode, c.uPort, c.uCount, {}};
    EXPECT_EQ(c.nExpected, VQC_SetTransmitMode_Ex(m_iRtsp, &st));
    EXPECT_EQ(c.uStoredMode, Stream(m_iRtsp)->GetTransmitMode());
    EXPECT_EQ(c.uStoredPort, Stream(m_iRtsp)->GetRtpPort());
    EXPECT_EQ(c.uStoredCount, Stream(m_iRtsp)->GetRtpPortCount());
    EXPECT_EQ(c.uWrittenBack, st.uPortCount);
  }
  EXPECT_EQ(0, VQC_SetTransmitMode(m_iRtsp, 1, 58000));
  EXPECT_EQ(0u, Stream(m_iRtsp)->GetRtpPortCount()) << "the short form passes a count of 0";
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetTransmitMode(m_iHttp, 1, 58000));
}

TEST_F(CoreSettingsTest, RtspOnlySettingsBeforeOpen) {
  EXPECT_EQ(0, VQC_SetUserAgent(m_iRtsp, "Player/2.0"));
  EXPECT_STREQ("Player/2.0", Stream(m_iRtsp)->GetUserAgent());
  // A carriage return or line feed would end the header line, so a name that contains them is
  // refused, as is one of 1024 characters.
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetUserAgent(m_iRtsp, "Player\r\nX-Injected: 1"));
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetUserAgent(m_iRtsp, std::string(1024, 'a').c_str()));
  EXPECT_STREQ("Player/2.0", Stream(m_iRtsp)->GetUserAgent());
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetUserAgent(m_iHttp, "Player/2.0"));
  // One code only: the two refusals with VQC_ERR_PARAM above add none to the list.
  EXPECT_EQ(std::vector<uint32_t>{kReportCoreUserAgentNotRtsp}, TakeCodes());

  EXPECT_EQ(0, VQC_SetPullStreamType(m_iRtsp, 1));
  EXPECT_EQ(1u, Stream(m_iRtsp)->GetPullStreamType());
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetPullStreamType(m_iHttp, 1));

  VQC_SESSION_THREAD_INFO stThread = {};
  stThread.iThreadProperty = -1;
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetSessionThreadProperty(m_iRtsp, &stThread));
  stThread.iThreadProperty = 3;
  // Marks the last reserved byte, so the memcmp below shows that the structure was copied to its
  // end.
  stThread.aReserved[255] = 9;
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetSessionThreadProperty(m_iHttp, &stThread));
  EXPECT_EQ(0, VQC_SetSessionThreadProperty(m_iRtsp, &stThread));
  EXPECT_EQ(0, memcmp(&stThread, &Stream(m_iRtsp)->GetSessionThreadInfo(), sizeof(stThread)));

  ASSERT_EQ(0, OpenHandle(m_iRtsp, &m_host));
  TakeCodes();
  EXPECT_EQ(VQC_ERR_CREATE, VQC_SetUserAgent(m_iRtsp, "Other"));
  EXPECT_EQ(std::vector<uint32_t>{kReportCoreUserAgentAfterOpen}, TakeCodes());
  EXPECT_EQ(VQC_ERR_CREATE, VQC_SetPullStreamType(m_iRtsp, 2));
  EXPECT_EQ(VQC_ERR_CREATE, VQC_SetSessionThreadProperty(m_iRtsp, &stThread));
  EXPECT_STREQ("Player/2.0", Stream(m_iRtsp)->GetUserAgent());
  EXPECT_EQ(1u, Stream(m_iRtsp)->GetPullStreamType());
}

TEST_F(CoreSettingsTest, PullStreamInfo) {
  VQC_STREAM_INFO st = {};
  st.iProtocol = 1;
  st.bSendRtcp = 1;
  st.bNoHeartbeat = 1;
  st.RRGap = 5000;
  EXPECT_EQ(0, VQC_SetStreamInfo(m_iRtsp, &st));
  st.RRGap = 60001;
  // Changed along with the bad interval: the stored flag must still be 1 afterwards, which shows
  // that a refusal does not store part of the block.
  st.bSendRtcp = 0;
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetStreamInfo(m_iRtsp, &st));
  EXPECT_EQ(std::vector<uint32_t>{kReportCoreReceiverReportGap}, TakeCodes());
  const VQC_STREAM_INFO& stBlock = Stream(m_iRtsp)->GetPushBlock();
  EXPECT_EQ(5000, stBlock.RRGap) << "a refused interval is not stored";
  EXPECT_EQ(1, stBlock.bSendRtcp);
  EXPECT_EQ(1, stBlock.bNoHeartbeat);
  EXPECT_FALSE(Stream(m_iRtsp)->IsPushMode());

  st.StreamType = 2;
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetStreamInfo(m_iRtsp, &st));
  st.StreamType = 0;
  // Protocol 4 is refused on the HTTP handle, which has that number, as well as on the RTSP
  // handle.
  st.iProtocol = 4;
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetStreamInfo(m_iHttp, &st));
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_SetStreamInfo(m_iRtsp, &st));
}

TEST_F(CoreSettingsTest, PushStreamInfo) {
  // Longer than 5121 bytes, the largest length tried, and filled without a terminating zero, so
  // the text comparison below also shows that the stored copy ends with one.
  char szSdp[5200];
  memset(szSdp, 's', sizeof(szSdp));
  // Type 0 passes with 1 and with 5120 bytes; lengths of 0 and 5121 are refused, and so are type 2
  // and a null pointer.
  struct Case {
    uint32_t uType, uLen;
    bool bNull;
    int32_t nExpected;
  } aCases[] = {
      {0, 1, false, 0},          {0, 5120, false, 0},       {0, 0, false, VQC_ERR_PARAM},
      {0, 5121, false, VQC_ERR_PARAM}, {2, 10, false, VQC_ERR_PARAM}, {0, 10, true, VQC_ERR_PARAM},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(std::to_string(c.uType) + " " + std::to_string(c.uLen));
    VQC_STREAM_INFO stKept = {};
    stKept.iProtocol = 1;
    stKept.StreamType = 1;
    stKept.uSrcInfoLen = 3;
    stKept.pSrcInfo = const_cast<char*>("v=0");
    ASSERT_EQ(0, VQC_SetStreamInfo(m_iRtsp, &stKept));
    // Starts as a copy of the accepted block, so a refusal can come only from the three fields set
    // next.
    VQC_STREAM_INFO st = stKept;
    st.uSrcInfoType = c.uType;
    st.uSrcInfoLen = c.uLen;
    st.pSrcInfo = c.bNull ? nullptr : szSdp;
    EXPECT_EQ(c.nExpected, VQC_SetStreamInfo(m_iRtsp, &st));
    const VQC_STREAM_INFO& stBlock = Stream(m_iRtsp)->GetPushBlock();
    EXPECT_TRUE(Stream(m_iRtsp)->IsPushMode());
    EXPECT_EQ(c.nExpected == 0 ? c.uLen : 3u, stBlock.uSrcInfoLen);
    EXPECT_EQ(c.nExpected == 0 ? std::string(c.uLen, 's') : std::string("v=0"),
              std::string(stBlock.pSrcInfo));
  }
}

TEST_F(CoreSettingsTest, PushMediaHeaderIsCopiedAsBytes) {
  uint8_t aHeader[40];
  // Byte 0 and every third byte after it are zero, so a copy made as a string would stop at once
  // and fail the memcmp.
  for (size_t i = 0; i < sizeof(aHeader); ++i) aHeader[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i);
  VQC_STREAM_INFO st = {};
  st.iProtocol = 1;
  st.StreamType = 1;
  st.uSrcInfoType = 1;
  st.uSrcInfoLen = sizeof(aHeader);
  st.pSrcInfo = reinterpret_cast<char*>(aHeader);
  ASSERT_EQ(0, VQC_SetStreamInfo(m_iRtsp, &st));
  const VQC_STREAM_INFO& stBlock = Stream(m_iRtsp)->GetPushBlock();
  EXPECT_EQ(1u, stBlock.uSrcInfoType);
  EXPECT_EQ(0, memcmp(aHeader, stBlock.pSrcInfo, sizeof(aHeader)));
  EXPECT_NE(reinterpret_cast<char*>(aHeader), stBlock.pSrcInfo);
}

TEST_F(CoreSettingsTest, ErrorCodeCallbackOncePerHandle) {
  // SetUp registered a callback already, so a second one is refused.
  EXPECT_EQ(VQC_ERR_ALREADY, VQC_SetErrorCodeCallBack(m_iRtsp, 0, &HostRecorder::OnError, &m_host));
  // A null callback gives VQC_ERR_PARAM even on a handle that already has one, so that check comes
  // before the one for a repeat.
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetErrorCodeCallBack(m_iRtsp, 0, nullptr, &m_host));
  // The same refused call four times reports three times; a report per call.
  VQC_INFO stBad = RtspInfo(3.0f, 0.0, -1.0);
  TakeCodes();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(VQC_ERR_PARAM, VQC_SetInfo(m_iRtsp, &stBad));
  EXPECT_EQ(std::vector<uint32_t>(3, kReportCoreBadScale), TakeCodes());
}

}  // namespace
