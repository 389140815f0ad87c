// The RTSP servers that misbehave during the open (tests/fixtures/rtsp_hostile_server.py),
// one row each: the open's result, a report it gives and the time it may take.
// Both the in-process test and the one of the Windows build under wine run
// these rows.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/rtsp_play_support.h"
#include "foundation/log/ReportCodes.h"

namespace rtsphostile {

const uint32_t kOpenTimeoutMs = 5000;

struct HostileRow {
  std::string strUrl;
  int32_t iResult;
  uint32_t uReport;  // a report expected among those of the open; 0: none looked for
  std::chrono::milliseconds tBound;
};

// A loopback port that nothing listens on: bound once, then released.
inline uint16_t UnusedPort() {
  int iFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t uLen = sizeof(stAddr);
  uint16_t uPort = 0;
  if (iFd >= 0 && bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0 &&
      getsockname(iFd, reinterpret_cast<sockaddr*>(&stAddr), &uLen) == 0) {
    uPort = ntohs(stAddr.sin_port);
  }
  if (iFd >= 0) close(iFd);
  return uPort;
}

// Each fault ends the open at once with a code that names what happened.
inline std::vector<HostileRow> HostileRows(const rtspe2e::ServerProcess& server) {
  const std::chrono::milliseconds kFast(1000);
  return {
      {server.Url("/close-at-options"), VQC_ERR_NO_ANSWER, kReportRtspConnectionEnded, kFast},
      {server.Url("/reset-at-describe"), VQC_ERR_IO, kReportRtspConnectionEnded, kFast},
      {server.Url("/short-body"), VQC_ERR_NO_ANSWER, kReportRtspConnectionEnded, kFast},
      {server.Url("/close-at-setup"), VQC_ERR_NO_ANSWER, kReportRtspConnectionEnded, kFast},
      {server.Url("/bad-sdp"), VQC_ERR_PROTOCOL, kReportRtspSdpInvalidLine, kFast},
      {server.Url("/negative-length"), VQC_ERR_PROTOCOL, 0, kFast},
      {server.Url("/long-control"), VQC_ERR_PROTOCOL, kReportRtspSdpInvalidLine, kFast},
      {"rtsp://127.0.0.1:" + std::to_string(UnusedPort()) + "/refused", VQC_ERR_NO_ANSWER, kReportNetConnect, kFast},
  };
}

}  // namespace rtsphostile
