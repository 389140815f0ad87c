/*
 * Splits an RTMP URL by searching the text in place, first for the scheme, then for the host and
 * port, then for the path. Faults in the first two parts end the parse with an error, while a
 * missing or over-long path part is only logged and leaves its field empty. The fields are written
 * after the host and port have been accepted, so a failed parse keeps the values from before.
 */
#include "rtmp/RtmpUrl.h"

#include <string.h>

#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "vqc.h"

namespace {

const char kTag[] = "RTMP";
const char kScheme[] = "rtmp://";
const char kAuthorityEnds[] = ";/?#";
const size_t kPortDigitsMax = 5;

// The decimal port of a text of digits: 1 to 65535, or 0 when not usable.
uint32_t PortValue(const std::string& strPort) {
  // At most five digits keeps the sum at 99999 or below, so it cannot overflow before the range
  // test at the end.
  if (strPort.empty() || strPort.size() > kPortDigitsMax) return 0;
  uint32_t uPort = 0;
  for (char c : strPort) {
    if (c < '0' || c > '9') return 0;
    uPort = uPort * 10 + static_cast<uint32_t>(c - '0');
  }
  return uPort <= 0xFFFF ? uPort : 0;
}

}  // namespace

int32_t RtmpUrl::Parse(const char* pszUrl, ErrorCodeReporter* pReporter, int32_t iId) {
  if (!pszUrl) {
    VQC_LOG(5, kTag, "Url is null");
    return VQC_ERR_PARAM;
  }
  const MaskedUrl logUrl(pszUrl);
  const char* pszScheme = strstr(pszUrl, kScheme);
  if (!pszScheme) {
    VQC_LOG(5, kTag, "Find scheme in url failed,url[%s]", logUrl.Get());
    VQC_REPORT(pReporter, kReportRtmpNoScheme, "[id:%d]Find scheme in url failed,url[%s]", iId, logUrl.Get());
    return VQC_ERR_PARAM;
  }
  const char* pszAuthority = pszScheme + strlen(kScheme);
  // Stops at the first of these characters or at the end of the text, so a colon or an at sign in
  // the path or query is not taken for part of the host.
  const size_t uAuthorityLen = strcspn(pszAuthority, kAuthorityEnds);
  if (*pszAuthority == '\0') {
    VQC_LOG(5, kTag, "Parse host and port int url failed,url[%s]", logUrl.Get());
    VQC_REPORT(pReporter, kReportRtmpHostPort, "[id:%d]Parse host and port int url failed,url[%s]", iId,
               logUrl.Get());
    return VQC_ERR_PARAM;
  }
  const std::string strAuthority(pszAuthority, uAuthorityLen);
  if (strAuthority.find('@') != std::string::npos) {
    VQC_LOG(5, kTag, "credentials in url refused,url[%s]", logUrl.Get());
    return VQC_ERR_PARAM;
  }
  const size_t uColon = strAuthority.find(':');
  // Without a colon uColon is npos, and substr then returns the whole authority.
  const std::string strHostText = strAuthority.substr(0, uColon);
  if (strHostText.size() > kHostMax) {
    VQC_LOG(5, kTag, "m_szHost len is not enough!");
    return VQC_ERR_NO_ANSWER;
  }
  uint32_t uPort = kDefaultPort;
  if (uColon != std::string::npos && uColon + 1 < strAuthority.size()) {
    uPort = PortValue(strAuthority.substr(uColon + 1));
    if (uPort == 0) {
      VQC_LOG(5, kTag, "Parse host and port int url failed,url[%s]", logUrl.Get());
      VQC_REPORT(pReporter, kReportRtmpHostPort, "[id:%d]Parse host and port int url failed,url[%s]", iId,
                 logUrl.Get());
      return VQC_ERR_PARAM;
    }
  }
  strHost = strHostText;
  usPort = static_cast<uint16_t>(uPort);
  strAppName.clear();
  strStreamName.clear();
  strReqUrl.clear();

  const char* pszFirst = strchr(pszAuthority, '/');
  if (!pszFirst) {
    VQC_LOG(2, kTag, "Parse stream name failed,url[%s]", logUrl.Get());
    return 0;
  }
  const char* pszLast = strrchr(pszFirst, '/');
  const char* pszName = pszLast + 1;
  if (strlen(pszName) <= kStreamNameMax) {
    strStreamName = pszName;
  } else {
    VQC_LOG(5, kTag, "m_szStreamName len is not enough!  strlen pszStreamName %zu", strlen(pszName));
  }
  const size_t uReqLen = pszLast != pszFirst ? static_cast<size_t>(pszLast - pszUrl) : strlen(pszUrl);
  if (pszLast != pszFirst) {
    const size_t uAppLen = static_cast<size_t>(pszLast - pszFirst - 1);
    if (uAppLen <= kAppNameMax) {
      strAppName.assign(pszFirst + 1, uAppLen);
    } else {
      VQC_LOG(5, kTag, "m_szAppName len is not enough! nLen=%zu", uAppLen);
    }
  }
  if (uReqLen <= kReqUrlMax) {
    strReqUrl.assign(pszUrl, uReqLen);
  } else {
    VQC_LOG(5, kTag, "m_szReqUrl len is not enough!");
  }
  return 0;
}
