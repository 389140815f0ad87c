// The exported functions on a started library: entry checks, protocol
// detection, the pass-through to the module, and the handle table's limits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core_test_support.h"

namespace {

using namespace coretest;

// Drives the exported calls against fake modules and compares return codes, entry status and the
// operations the fakes logged. The fixture installs the fakes and clears the log before a test
// makes its first handle, and Create records each id so TearDown can destroy it. The handle table
// and the fakes' settings are shared by the whole process, so a handle or forced result left
// behind would change the ids and codes that later tests expect.
class CoreApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFakeModules();
    ModuleLog::Get().Clear();
  }
  void TearDown() override {
    // Results are ignored because a test may have destroyed an id itself. An id freed and taken
    // again is listed twice, and its second destroy just returns VQC_ERR_NO_STREAM.
    for (int32_t iId : m_vHandles) VQC_Destroy(iId);
    // Comes after the destroys, so forced results such as iCloseResult still apply to them but do
    // not reach the next test.
    ModuleBehaviour::Get().Reset();
  }
  int32_t Create(int32_t iProtocol, const char* pszUrl = "rtsp://127.0.0.1:8554/test") {
    int32_t iId = CreateHandle(iProtocol, &m_host, pszUrl);
    // A negative value is an error code, not an id, so it is returned to the test but not kept for
    // TearDown.
    if (iId >= 0) m_vHandles.push_back(iId);
    return iId;
  }

  // Its address goes to the library as the callbacks' user pointer, so it must outlive the
  // handles; TearDown destroys those before the members go.
  HostRecorder m_host;
  std::vector<int32_t> m_vHandles;
};

TEST_F(CoreApiTest, EntryChecksOfEveryPerHandleExport) {
  ASSERT_GE(Create(1), 0);  // starts the library
  // The last valid id. Low ids are handed out first, so with one handle created this entry is
  // still free.
  const int32_t iFreeId = 4095;
  ASSERT_EQ(nullptr, Stream(iFreeId));
  for (const ExportCall& call : PerHandleExports()) {
    SCOPED_TRACE(call.pszName);
    // -1 and 4096 lie just outside the range 0 to 4095 and fail as parameters, whereas 4095 passes
    // the range check and fails because it has no stream.
    EXPECT_EQ(VQC_ERR_PARAM, call.fnCall(-1));
    EXPECT_EQ(VQC_ERR_PARAM, call.fnCall(4096));
    // Close tests the status word first: a free handle is not open.
    int32_t nExpected = std::string(call.pszName) == "Close" ? 0 : VQC_ERR_NO_STREAM;
    EXPECT_EQ(nExpected, call.fnCall(iFreeId));
  }
  EXPECT_EQ(nullptr, Stream(iFreeId));
}

TEST_F(CoreApiTest, NullBlocksAreRefusedWithoutTouchingTheHandle) {
  int32_t iId = Create(1);
  ASSERT_GE(iId, 0);
  ASSERT_EQ(0, OpenHandle(iId, &m_host));
  uint8_t aData[4] = {};
  // The calls run while aCases is being built, in the order listed, because braced initialisers
  // are evaluated left to right. The loop below merely compares stored results.
  struct Case {
    const char* pszName;
    int32_t nResult;
    int32_t nExpected;
  } aCases[] = {
      {"SetInfo", VQC_SetInfo(iId, nullptr), VQC_ERR_PARAM},
      {"SetInfoV1", VQC_SetInfoV1(iId, nullptr), VQC_ERR_PARAM},
      {"SetInfoV2", VQC_SetInfoV2(iId, nullptr), VQC_ERR_PARAM},
      {"GetInfo", VQC_GetInfo(iId, nullptr), VQC_ERR_PARAM},
      {"SetStreamInfo", VQC_SetStreamInfo(iId, nullptr), VQC_ERR_PARAM},
      {"SetTransmitMode_Ex", VQC_SetTransmitMode_Ex(iId, nullptr), VQC_ERR_PARAM},
      {"SetSessionThreadProperty", VQC_SetSessionThreadProperty(iId, nullptr), VQC_ERR_PARAM},
      {"ChangeStatus", VQC_ChangeStatus(iId, nullptr), VQC_ERR_STATE},
      {"InputData null", VQC_InputData(iId, 1, nullptr, 10), VQC_ERR_PARAM},
      {"InputData empty", VQC_InputData(iId, 1, aData, 0), VQC_ERR_PARAM},
      {"SetErrorCodeCallBack", VQC_SetErrorCodeCallBack(iId, 0, nullptr, nullptr), VQC_ERR_PARAM},
      {"SetTimeout 0", VQC_SetTimeout(iId, 0), VQC_ERR_PARAM},
      {"GetVersion", VQC_GetVersion(nullptr, 64), VQC_ERR_PARAM},
      {"SetLogCallBack", VQC_SetLogCallBack(nullptr, nullptr), VQC_ERR_PARAM},
      {"SetTimer", VQC_SetTimer(nullptr, nullptr, 1000, nullptr, 0), static_cast<int32_t>(0xFFFFFFFFu)},
  };
  for (const Case& c : aCases) EXPECT_EQ(c.nExpected, c.nResult) << c.pszName;
  // The open is the sole operation logged, so none of the refused calls got through to the module.
  EXPECT_EQ((std::vector<std::string>{"open:0"}), ModuleLog::Get().Ops(iId));
  EXPECT_EQ(VQCObject::kStatusOpen, Entry(iId)->GetStatus());
  // The refused timeout of 0 left the default in place.
  EXPECT_EQ(VQStream::kDefaultTimeoutMs, Stream(iId)->GetTimeout());
}

// The text before "://" is compared over its own length: "rt" matches the first two letters of
// "rtsp" and gives 1, while "rtspx" is longer than the name and gives 100, the answer for an
// unknown scheme. For http and https the rest of the URL decides: ONVIF, then .m3u8, then .mpd,
// and 4 if none of them is found.
TEST(CoreProtocolDetection, FromTheUrl) {
  struct Case {
    const char* pszUrl;
    int32_t iProtocol;
  } aCases[] = {
      {"rtsp://127.0.0.1/live", 1},
      {"rt://127.0.0.1/live", 1},  // only the scheme's own length is compared
      {"rtmp://127.0.0.1/app/stream", 2},
      {"rtmpt://127.0.0.1/app/stream", 2},
      {"rtmps://127.0.0.1/app/stream", 2},
      {"http://127.0.0.1/index.m3u8", 3},
      {"http://127.0.0.1/file.mp4", 4},
      {"https://127.0.0.1/file.mp4", 4},
      {"https://127.0.0.1/onvif/device_service", 5},
      {"http://127.0.0.1/onvif/a.m3u8?b.mpd", 5},  // the ONVIF test comes first
      {"http://127.0.0.1/manifest.mpd", 6},
      {"http://127.0.0.1/a.mpd/b.m3u8", 3},  // HLS before DASH
      {"mmsh://127.0.0.1/stream", 7},
      {"RTSP://127.0.0.1/live", 100},  // case-sensitive
      {"rtspx://127.0.0.1/live", 100},
      {"ftp://127.0.0.1/file", 100},
      {"127.0.0.1/live", 100},
      {"://127.0.0.1/live", 100},
      {"", 100},
  };
  for (const Case& c : aCases) {
    EXPECT_EQ(c.iProtocol, VQStream::ParseSignalProtocolType(c.pszUrl)) << c.pszUrl;
  }
  EXPECT_EQ(100, VQStream::ParseSignalProtocolType(nullptr));
}

// Protocols 0 and 100 both ask for detection from the URL. Protocol 7 is within the accepted range
// but has no module, so it is not supported whether given or detected from "mmsh"; 8 and -1 are
// out of range and fail as parameters. A positive nExpected is a protocol, a negative one an error
// code.
TEST_F(CoreApiTest, CreateDerivesOrRefusesTheProtocol) {
  struct Case {
    const char* pszUrl;
    int32_t iProtocol;
    int32_t nExpected;  // the module's protocol, or the refusal
  } aCases[] = {
      {"rtsp://127.0.0.1/live", 0, 1},
      {"http://127.0.0.1/index.m3u8", 100, 3},
      {"https://127.0.0.1/onvif/device_service", 0, 5},
      {"rtmpt://127.0.0.1/app/s", 0, 2},
      {"http://127.0.0.1/anything", 6, 6},  // an explicit number wins
      {"RTSP://127.0.0.1/live", 0, VQC_ERR_NOT_SUPPORTED},
      {"mmsh://127.0.0.1/stream", 0, VQC_ERR_NOT_SUPPORTED},
      {"http://127.0.0.1/stream", 7, VQC_ERR_NOT_SUPPORTED},
      {"rtsp://127.0.0.1/live", 8, VQC_ERR_PARAM},
      {"rtsp://127.0.0.1/live", -1, VQC_ERR_PARAM},
      {"rtsp://127.0.0.1/li\r\nve", 1, VQC_ERR_PARAM},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(std::string(c.pszUrl) + " protocol " + std::to_string(c.iProtocol));
    // Reset for each case; otherwise the protocol of the previous successful create would still be
    // there and a refused create could not be told from one that reached the factory.
    ModuleBehaviour::Get().iLastProtocol = -1;
    int32_t iId = Create(c.iProtocol, c.pszUrl);
    if (c.nExpected > 0) {
      ASSERT_GE(iId, 0);
      EXPECT_EQ(c.nExpected, ModuleBehaviour::Get().iLastProtocol.load());
      EXPECT_EQ(c.nExpected, Stream(iId)->GetProtocol());
      EXPECT_STREQ(c.pszUrl, Stream(iId)->GetUrl());
    } else {
      EXPECT_EQ(c.nExpected, iId);
      EXPECT_EQ(-1, ModuleBehaviour::Get().iLastProtocol.load()) << "no module for a refused create";
    }
  }
  // The prefix has 17 characters, so the URL is 5017 long. It must be refused, not cut short.
  std::string strLong = "rtsp://127.0.0.1/" + std::string(5000, 'a');
  EXPECT_EQ(VQC_ERR_PARAM, Create(1, strLong.c_str()));
}

TEST_F(CoreApiTest, ProtocolsWithoutABuiltModuleAreRefused) {
  // Its id is the reference for the last check: if it is 0, the creates in between use entry 1 and
  // give it back, so the final Create must get 1.
  ASSERT_GE(Create(1), 0);
  // Null removes the fake factory, so the next create gets the library's own RTMP module.
  VelqonMgr::SetModuleFactoryForTest(nullptr);
  // Every protocol VQC_Create takes has its module now, RTMP the last of them.
  const int32_t iRtmp = VQC_Create("rtmp://127.0.0.1/live/s", VQC_PROTOCOL_RTMP);
  EXPECT_GE(iRtmp, 0);
  // Destroyed by hand, since a direct VQC_Create does not put the id in m_vHandles.
  EXPECT_EQ(0, VQC_Destroy(iRtmp));
  // bFailCreate acts on the fakes, so they must be back before it is set.
  UseFakeModules();
  ModuleBehaviour::Get().bFailCreate = true;
  EXPECT_EQ(VQC_ERR_CREATE, VQC_Create("rtsp://127.0.0.1/live", 1));
  ModuleBehaviour::Get().bFailCreate = false;
  // The failed creates left their entries free.
  EXPECT_EQ(m_vHandles[0] + 1, Create(1));
}

TEST_F(CoreApiTest, OperationsReachTheModule) {
  int32_t iId = Create(1);
  ASSERT_GE(iId, 0);
  VQC_CTRL_INFO stCtrl = {};
  stCtrl.iCrtlType = VQC_CTRL_PAUSE;
  EXPECT_EQ(VQC_ERR_ALREADY, VQC_ChangeStatus(iId, &stCtrl)) << "not open yet";
  EXPECT_EQ(0, VQC_Close(iId)) << "closing a handle that is not open does nothing";
  EXPECT_EQ(VQC_ERR_NOT_SUPPORTED, VQC_OpenEx(iId, &HostRecorder::OnData, &m_host, 100))
      << "an open offset is for HTTP only";

  ASSERT_EQ(0, OpenHandle(iId, &m_host));
  EXPECT_EQ(VQCObject::kStatusOpen, Entry(iId)->GetStatus());
  EXPECT_EQ(0, VQC_ChangeStatus(iId, &stCtrl));
  EXPECT_EQ(0, VQC_ChangeScale(iId, 2.0f));
  uint8_t aPacket[12] = {};
  EXPECT_EQ(0, VQC_InputData(iId, 1, aPacket, sizeof(aPacket)));
  EXPECT_EQ(0, VQC_Close(iId));
  EXPECT_EQ(VQCObject::kStatusClosed, Entry(iId)->GetStatus());
  // The pause is logged as status 0 and ChangeScale as status 2 with its scale, so both arrive as
  // the same module operation. The exact list also shows that the early close and the refused
  // calls before the open left no trace.
  EXPECT_EQ((std::vector<std::string>{"open:0", "status:0:0.000000", "status:2:2.000000", "input:1:12",
                                      "close"}),
            ModuleLog::Get().Ops(iId));

  int32_t iHttp = Create(4, "http://127.0.0.1/file");
  ASSERT_GE(iHttp, 0);
  // The offset needs more than 32 bits, so the logged number would differ if it were narrowed on
  // the way.
  EXPECT_EQ(0, VQC_OpenEx(iHttp, &HostRecorder::OnData, &m_host, 1234567890123LL));
  EXPECT_EQ(1, ModuleLog::Get().Count(iHttp, "open:1234567890123"));
}

TEST_F(CoreApiTest, DestroyClosesAnOpenHandleFirstAndFreesIt) {
  int32_t iId = Create(1);
  ASSERT_GE(iId, 0);
  ASSERT_EQ(0, OpenHandle(iId, &m_host));
  EXPECT_EQ(0, VQC_Destroy(iId));
  EXPECT_EQ((std::vector<std::string>{"open:0", "close", "destroy"}), ModuleLog::Get().Ops(iId));
  // The stream is gone, but its table entry can still be read and reports itself free.
  EXPECT_EQ(nullptr, Stream(iId));
  EXPECT_EQ(VQCObject::kStatusFree, Entry(iId)->GetStatus());
  EXPECT_EQ(VQC_ERR_NO_STREAM, VQC_SetTimeout(iId, 1000));
  EXPECT_EQ(VQC_ERR_NO_STREAM, VQC_Destroy(iId));
  // The freed id is taken again.
  EXPECT_EQ(iId, Create(1));
}

TEST_F(CoreApiTest, FailedCloseStillClosesTheHandle) {
  int32_t iId = Create(1);
  ASSERT_GE(iId, 0);
  ASSERT_EQ(0, OpenHandle(iId, &m_host));
  ModuleBehaviour::Get().iCloseResult = VQC_ERR_IO;
  EXPECT_EQ(VQC_ERR_IO, VQC_Close(iId));
  EXPECT_EQ(VQCObject::kStatusClosed, Entry(iId)->GetStatus());
  // iCloseResult still forces an error here, so the 0 shows that the second close never reached
  // the module.
  EXPECT_EQ(0, VQC_Close(iId));
  EXPECT_EQ(1, ModuleLog::Get().Count(iId, "close"));
}

TEST_F(CoreApiTest, FailedOpenLeavesTheHandleClosed) {
  int32_t iId = Create(1);
  ASSERT_GE(iId, 0);
  ModuleBehaviour::Get().iOpenResult = VQC_ERR_TIMEOUT;
  EXPECT_EQ(VQC_ERR_TIMEOUT, OpenHandle(iId, &m_host));
  EXPECT_FALSE(Entry(iId)->IsOpen());
  // The failed open left nothing to close, so this returns 0 without calling the module, as the
  // count below confirms.
  EXPECT_EQ(0, VQC_Close(iId));
  EXPECT_EQ(0, ModuleLog::Get().Count(iId, "close"));
}

TEST_F(CoreApiTest, TheTableHolds4096HandlesAndRecovers) {
  std::set<int32_t> ids;
  // One attempt more than the table holds, so the last one must meet the refusal. The table has to
  // be empty at the start for the count to come out.
  for (int i = 0; i < VelqonMgr::kMaxHandles + 1; ++i) {
    int32_t iId = Create(1);
    if (iId < 0) {
      EXPECT_EQ(VQC_ERR_NO_STREAM, iId);
      break;
    }
    ids.insert(iId);
  }
  // 4096 different ids with 0 the lowest and 4095 the highest mean that each entry was handed out
  // exactly once.
  EXPECT_EQ(static_cast<size_t>(VelqonMgr::kMaxHandles), ids.size());
  EXPECT_EQ(0, *ids.begin());
  EXPECT_EQ(VelqonMgr::kMaxHandles - 1, *ids.rbegin());
  EXPECT_EQ(VQC_ERR_NO_STREAM, Create(1)) << "still full";
  // With the table full, this is the one free entry, so the next create has to find it.
  ASSERT_EQ(0, VQC_Destroy(1234));
  EXPECT_EQ(1234, Create(1));
}

TEST_F(CoreApiTest, VersionText) {
  char szBuf[300];
  memset(szBuf, 'x', sizeof(szBuf));
  // "V2.6.1 " is 7 characters and needs 8 bytes with its terminator: 7 is refused, 8 gets the text
  // without the build date.
  EXPECT_EQ(VQC_ERR_PARAM, VQC_GetVersion(szBuf, 7));
  EXPECT_EQ('x', szBuf[0]) << "a refused call writes nothing";
  ASSERT_EQ(0, VQC_GetVersion(szBuf, 8));
  EXPECT_STREQ("V2.6.1 ", szBuf);
  ASSERT_EQ(0, VQC_GetVersion(szBuf, sizeof(szBuf)));
  int iYear = 0, iMonth = 0, iDay = 0;
  char cEnd = 0;
  // The final %c must find nothing to read; a character after the date would make the result 4.
  ASSERT_EQ(3, sscanf(szBuf, "V2.6.1 build%4d%2d%2d%c", &iYear, &iMonth, &iDay, &cEnd)) << szBuf;
  // 12 characters up to "build" plus 8 digits. The scan alone would also accept shorter numbers.
  EXPECT_EQ(20u, strlen(szBuf)) << szBuf;
  EXPECT_GE(iYear, 2020);
  EXPECT_TRUE(iMonth >= 1 && iMonth <= 12) << szBuf;
  EXPECT_TRUE(iDay >= 1 && iDay <= 31) << szBuf;
  for (size_t i = strlen(szBuf); i < sizeof(szBuf); ++i) ASSERT_EQ('\0', szBuf[i]);
}

TEST_F(CoreApiTest, LogCallbackIsSetOnce) {
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetLogCallBack(nullptr, nullptr));
  // Relies on a callback having been set before this test runs, which is why a valid one is
  // refused.
  EXPECT_EQ(VQC_ERR_CREATE, VQC_SetLogCallBack(&QuietLog, nullptr));
}

}  // namespace
