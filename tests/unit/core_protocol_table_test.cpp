/*
 * Checks the protocol table in three ways: lookup by number, detection from a URL, and the
 * behaviour each record carries. The first two tests walk the records that the table itself
 * returns, so an added record is covered by them once the expected count is raised. The third
 * compares against a hand-written list, which has to be changed together with a record's
 * behaviour. No test leaves state for another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/ProtocolTable.h"
#include "core/VQStream.h"
#include "vqc.h"

namespace {

TEST(ProtocolTableTest, EveryRecordIsFoundByItsNumberOnce) {
  size_t uCount = 0;
  const ProtocolRecord* pRecords = ProtocolTable::Records(&uCount);
  ASSERT_EQ(7u, uCount);
  std::set<int32_t> numbers;
  for (size_t i = 0; i < uCount; ++i) {
    EXPECT_TRUE(numbers.insert(pRecords[i].iProtocol).second) << pRecords[i].iProtocol;
    // Comparing addresses shows that Find() returns the table's own entry; with a number used
    // twice it would fail for one of the two.
    EXPECT_EQ(&pRecords[i], ProtocolTable::Find(pRecords[i].iProtocol));
  }
  for (int32_t iProtocol : {VQC_PROTOCOL_AUTO, VQC_PROTOCOL_NIC, VQC_PROTOCOL_AUTO_EX, 8, -1}) {
    EXPECT_EQ(nullptr, ProtocolTable::Find(iProtocol)) << iProtocol;
  }
}

// A URL made from each record's scheme and marker is detected as that record,
// both schemes where there are two: the table order resolves the overlaps.
TEST(ProtocolTableTest, DetectionOfEachRecordsOwnUrl) {
  size_t uCount = 0;
  const ProtocolRecord* pRecords = ProtocolTable::Records(&uCount);
  for (size_t i = 0; i < uCount; ++i) {
    const ProtocolRecord& record = pRecords[i];
    for (const char* pszScheme : {record.pszScheme, record.pszSchemeAlt}) {
      // pszSchemeAlt is null in a record with one scheme.
      if (!pszScheme) continue;
      std::string url = std::string(pszScheme) + "://host/path";
      if (record.pszUrlMarker) url += std::string("/") + record.pszUrlMarker;
      EXPECT_EQ(record.iProtocol, ProtocolTable::DetectFromUrl(url.c_str())) << url;
      EXPECT_EQ(record.iProtocol, VQStream::ParseSignalProtocolType(url.c_str())) << url;
    }
  }
}

struct RecordCase {
  int32_t iProtocol;
  const char* pszTypeCode;
  bool bRefused;
  bool bBuilt;
  ProtocolRecord::EndPolicy eOnClosed;
  ProtocolRecord::EndPolicy eOnComplete;
};

TEST(ProtocolTableTest, RecordsCarryTheProtocolsBehaviour) {
  const RecordCase kCases[] = {
      {VQC_PROTOCOL_RTSP, "rtsp", false, true, ProtocolRecord::kCloseStream, ProtocolRecord::kCloseAfterDelay},
      {VQC_PROTOCOL_RTMP, "rtmp", false, true, ProtocolRecord::kCloseStream, ProtocolRecord::kTellHost},
      {VQC_PROTOCOL_HLS, "hls", false, true, ProtocolRecord::kTellHost, ProtocolRecord::kTellHost},
      {VQC_PROTOCOL_HTTP, "http", false, true, ProtocolRecord::kCloseStream, ProtocolRecord::kCloseStream},
      {VQC_PROTOCOL_ONVIF, "onvif", false, true, ProtocolRecord::kTellHost, ProtocolRecord::kTellHost},
      {VQC_PROTOCOL_DASH, "dash", false, true, ProtocolRecord::kTellHost, ProtocolRecord::kTellHost},
      {VQC_PROTOCOL_MMSH, "", true, true, ProtocolRecord::kTellHost, ProtocolRecord::kTellHost},
  };
  for (const RecordCase& c : kCases) {
    const ProtocolRecord* pRecord = ProtocolTable::Find(c.iProtocol);
    ASSERT_NE(nullptr, pRecord) << c.iProtocol;
    EXPECT_STREQ(c.pszTypeCode, pRecord->pszTypeCode) << c.iProtocol;
    EXPECT_EQ(c.bRefused, pRecord->bRefusedAtCreate) << c.iProtocol;
    // The last row is both refused at create and built: having a pfnCreate does not mean that a
    // handle can be made.
    EXPECT_EQ(c.bBuilt, pRecord->pfnCreate != nullptr) << c.iProtocol;
    EXPECT_EQ(c.eOnClosed, pRecord->eOnClosed) << c.iProtocol;
    EXPECT_EQ(c.eOnComplete, pRecord->eOnComplete) << c.iProtocol;
  }
}

}  // namespace
