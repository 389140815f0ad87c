// The exported functions before the library has started: nothing creates a
// handle here, so every per-handle export meets a library that is not started.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/VelqonMgr.h"
#include "core_test_support.h"
#include "vqc.h"

namespace {

using coretest::ExportCall;
using coretest::PerHandleExports;

// Pins the order in which exports refuse a call while the library is not started: the id range and
// other arguments first, then the start-up check, so id 5 with good arguments gives
// VQC_ERR_NOT_INIT. The tests need a process in which no VQC_Create has succeeded, since the
// manager is shared by the whole process. The null GetInstance at the end of each test shows that
// its calls kept it so.
TEST(CoreApiBeforeStartUp, EveryPerHandleExportChecksTheIdThenStartUp) {
  for (const ExportCall& call : PerHandleExports()) {
    SCOPED_TRACE(call.pszName);
    EXPECT_EQ(VQC_ERR_PARAM, call.fnCall(-1));
    EXPECT_EQ(VQC_ERR_PARAM, call.fnCall(4096));
    EXPECT_EQ(VQC_ERR_NOT_INIT, call.fnCall(5));
  }
  EXPECT_EQ(nullptr, VelqonMgr::GetInstance()) << "no export but VQC_Create starts the library";
}

TEST(CoreApiBeforeStartUp, ArgumentChecksComeBeforeTheStartUpCheck) {
  uint8_t aData[4] = {};
  EXPECT_EQ(VQC_ERR_PARAM, VQC_InputData(5, 1, nullptr, 10));
  EXPECT_EQ(VQC_ERR_PARAM, VQC_InputData(5, 1, aData, 0));
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetTransmitMode_Ex(-1, nullptr));
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetTransmitMode_Ex(5, nullptr));
  EXPECT_EQ(VQC_ERR_PARAM, VQC_SetSessionThreadProperty(5, nullptr));
  // VQC_Create is the call that starts the library, so it has to check the URL and the protocol
  // range before doing so.
  EXPECT_EQ(VQC_ERR_PARAM, VQC_Create(nullptr, 1));
  EXPECT_EQ(VQC_ERR_PARAM, VQC_Create("rtsp://127.0.0.1/a", 8));
  EXPECT_EQ(VQC_ERR_PARAM, VQC_Create("rtsp://127.0.0.1/a", -1));
  EXPECT_EQ(nullptr, VelqonMgr::GetInstance()) << "refused arguments must not start the library";
}

TEST(CoreApiBeforeStartUp, VersionNeedsNoStartUp) {
  char szBuf[64];
  ASSERT_EQ(0, VQC_GetVersion(szBuf, sizeof(szBuf)));
  // Compares just the 12 fixed characters, as the build date follows them.
  EXPECT_EQ(0, strncmp(szBuf, "V2.6.1 build", 12)) << szBuf;
  EXPECT_EQ(nullptr, VelqonMgr::GetInstance());
}

}  // namespace
