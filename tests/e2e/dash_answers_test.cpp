// DASH opens against answers no real server gives: each fails with its code.
#include <gtest/gtest.h>

#include <string>

#include "e2e/fixture_process.h"
#include "vqc.h"

namespace {

void OnData(int32_t, uint32_t, uint8_t*, uint32_t, void*) {}

TEST(DashAnswers, BadManifestAnswersFailTheOpen) {
  e2e::FixtureProcess server(e2e::Fixture("http_answer_server.py"), {}, "python3");
  ASSERT_NE(0, server.Port()) << server.Error();
  const struct {
    const char* path;
    int32_t code;
  } kCases[] = {
      {"/split-header", VQC_ERR_STATE},      // header over many writes; the body is no manifest
      {"/long-body", VQC_ERR_STATE},         // Content-Length bytes taken; no manifest
      {"/long-header", VQC_ERR_PROTOCOL},    // header over 32 KiB
      {"/chunked-split", VQC_ERR_PROTOCOL},  // no Content-Length
      {"/bad-length", VQC_ERR_PROTOCOL},     // negative
      {"/huge-length", VQC_ERR_PROTOCOL},    // overflowing
      {"/garbage-status", VQC_ERR_PROTOCOL},
      {"/short-body", VQC_ERR_IO},            // closed before Content-Length
      {"/big-body", VQC_ERR_PROTOCOL},       // manifest over 16 MiB
      {"/nothing-here", VQC_ERR_PARAM},      // 404: no manifest text
  };
  for (const auto& c : kCases) {
    std::string strUrl = "http://127.0.0.1:" + std::to_string(server.Port()) + c.path + "?x.mpd";
    int32_t iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_DASH);
    ASSERT_GE(iId, 0);
    EXPECT_EQ(c.code, VQC_Open(iId, &OnData, nullptr)) << c.path;
    VQC_Destroy(iId);
  }
}

}  // namespace
