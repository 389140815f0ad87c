// The logging library on Windows: a tracelib.dll beside the program is loaded
// when the library starts (the program runs from the fixture directory) and
// gets the library's lines.
#include <gtest/gtest.h>

#include "fixtures/lib/tracelib/TracelibRecord.h"
#include "vqc.h"
#include "zrt.h"

namespace {

TEST(LogStartupTest, TracelibBesideTheProgramIsLoadedAtStartAndGetsTheLines) {
  const int32_t iId = VQC_Create("rtsp://127.0.0.1:9/start", VQC_PROTOCOL_RTSP);  // the first call starts the library
  ASSERT_GE(iId, 0);
  // The module the library loaded: the system hands out the same one again.
  ZRT_HANDLE hLibrary = ZRT_LoadDSo("tracelib.dll");
  ASSERT_NE(hLibrary, nullptr);
  auto pfnRecord = reinterpret_cast<TracelibRecordFunc>(ZRT_GetDsoSym(hLibrary, "tracelib_test_record"));
  ASSERT_NE(pfnRecord, nullptr);
  const TracelibRecord* pRecord = pfnRecord();
  EXPECT_EQ(pRecord->iInitCalls, 1);
  EXPECT_STREQ(pRecord->szInitConfig, "log4cxx.properties");
  EXPECT_GT(pRecord->iFormatCalls, 0) << "the start-up's own lines";
  const int iCallsBefore = pRecord->iFormatCalls;
  EXPECT_EQ(VQC_Destroy(iId), 0);
  EXPECT_GT(pRecord->iFormatCalls, iCallsBefore);
  EXPECT_STREQ(pRecord->szLastTag, "VQC");
  ZRT_UnloadDSo(hLibrary);
}

}  // namespace
