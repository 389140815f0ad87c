// An RTMP URL split into what a session connects to and names: host, port,
// application, stream name (query text included) and the tcUrl.
#pragma once

#include <stdint.h>

#include <string>

class ErrorCodeReporter;

struct RtmpUrl {
  static constexpr uint16_t kDefaultPort = 1935;
  static constexpr size_t kHostMax = 1023;
  static constexpr size_t kAppNameMax = 1023;
  static constexpr size_t kStreamNameMax = 2047;
  static constexpr size_t kReqUrlMax = 2046;

  std::string strHost;
  uint16_t usPort = kDefaultPort;
  std::string strAppName;
  std::string strStreamName;
  std::string strReqUrl;  // the tcUrl

  // 0; VQC_ERR_PARAM for a null URL, no "rtmp://", credentials, an empty
  // authority or a bad port (the last three with a report); VQC_ERR_NO_ANSWER for a
  // host longer than 1023 characters. Log lines show the URL masked.
  int32_t Parse(const char* pszUrl, ErrorCodeReporter* pReporter, int32_t iId);
};
