// The RTCP input parser on a datagram of any bytes, then the receiver report
// built after it: the parse reads only the datagram, answers one of its three
// results, and the report stays a well-formed RR + SDES compound packet.
#include <string.h>

#include <memory>

#include "fuzz/FuzzInput.h"
#include "rtsp/rtp/CRtspRtcp.h"
#include "vqc.h"

using TQXINVQC::CRtspRtcp;

namespace {

uint32_t WordAt(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize > 65535) return 0;
  uint32_t uLen = static_cast<uint32_t>(nSize);
  // An exact copy, so that a read past the end is caught.
  std::unique_ptr<uint8_t[]> datagram(new uint8_t[uLen ? uLen : 1]);
  if (uLen) memcpy(datagram.get(), pData, uLen);

  CRtspRtcp rtcp;
  const uint8_t aRtp[12] = {0x80, 96, 0, 1, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  rtcp.NotePacket(aRtp, sizeof(aRtp), 0);
  int32_t nRet = rtcp.RtcpParserAt(datagram.get(), uLen, 1000);
  FUZZ_CHECK(nRet == 0 || nRet == VQC_ERR_PROTOCOL || nRet == VQC_ERR_PARAM);

  rtcp.BuildRRAt(2000);
  const uint8_t* pReport = nullptr;
  uint32_t uReportLen = 0;
  FUZZ_CHECK(rtcp.GetData(&pReport, &uReportLen) == 0);
  FUZZ_CHECK(uReportLen >= 32 + 8 && uReportLen % 4 == 0);
  FUZZ_CHECK(WordAt(pReport) == 0x81C90007u);
  uint32_t uSdes = WordAt(pReport + 32);
  FUZZ_CHECK((uSdes >> 16) == 0x81CAu && 32 + 4 + 4 * (uSdes & 0xFFFF) == uReportLen);
  return 0;
}
