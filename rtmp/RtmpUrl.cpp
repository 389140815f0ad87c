/*
 * Splits an RTMP URL by position: it finds the scheme, lets UrlAuthority separate host and port,
 * then cuts the path at its first and last slash. The fields change only after the authority has
 * been accepted, so a failed parse leaves the earlier contents. A name or tcUrl over its limit is
 * logged and left empty while the result is still 0, so 0 alone does not mean that each field is
 * filled.
 */
#include "rtmp/RtmpUrl.h"

#include <string.h>

#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/UrlAuthority.h"
#include "vqc.h"

namespace {

const char kTag[] = "RTMP";
// The highest port, 65535, has five digits.
const size_t kPortTextMax = 5;

static_assert(kRtmpAddressRules.uHostMaxLen == RtmpUrl::kHostMax, "one host limit");

// The port text runs from after the host's ':' to the end of the authority.
bool PortTextTooLong(const UrlAuthority& authority, const char* pszAuthorityEnd) {
  if (!authority.HasExplicitPort()) return false;
  const char* pszPortText = authority.Host() + authority.HostLen() + 1;
  // Counts characters, not the value: "001935" has six and is refused.
  return static_cast<size_t>(pszAuthorityEnd - pszPortText) > kPortTextMax;
}

}  // namespace

int32_t RtmpUrl::Parse(const char* pszUrl, ErrorCodeReporter* pReporter, int32_t iId) {
  if (!pszUrl) {
    VQC_LOG(5, kTag, "Url is null");
    return VQC_ERR_PARAM;
  }
  const MaskedUrl logUrl(pszUrl);
  const UrlScheme& stScheme = kRtmpAddressRules.pSchemes[0];
  const char* pszScheme = strstr(pszUrl, stScheme.pszPrefix);
  if (!pszScheme) {
    VQC_LOG(5, kTag, "Find scheme in url failed,url[%s]", logUrl.Get());
    VQC_REPORT(pReporter, kReportRtmpNoScheme, "[id:%d]Find scheme in url failed,url[%s]", iId, logUrl.Get());
    return VQC_ERR_PARAM;
  }
  const char* pszAuthority = pszScheme + strlen(stScheme.pszPrefix);
  const char* pszAuthorityEnd = pszAuthority + strcspn(pszAuthority, kRtmpAddressRules.pszAuthorityEnds);
  // The search stops at the end of the authority, so an '@' after it is accepted.
  if (memchr(pszAuthority, '@', static_cast<size_t>(pszAuthorityEnd - pszAuthority))) {
    VQC_LOG(5, kTag, "credentials in url refused,url[%s]", logUrl.Get());
    return VQC_ERR_PARAM;
  }
  UrlAuthority authority;
  const UrlAuthority::Result eResult =
      authority.SplitAfterScheme(pszAuthority, kRtmpAddressRules, stScheme.uDefaultPort);
  if (eResult == UrlAuthority::kHostTooLong) {
    VQC_LOG(5, kTag, "m_szHost len is not enough!");
    return VQC_ERR_NO_ANSWER;
  }
  if (*pszAuthority == '\0' || eResult != UrlAuthority::kOk || PortTextTooLong(authority, pszAuthorityEnd)) {
    VQC_LOG(5, kTag, "Parse host and port int url failed,url[%s]", logUrl.Get());
    VQC_REPORT(pReporter, kReportRtmpHostPort, "[id:%d]Parse host and port int url failed,url[%s]", iId,
               logUrl.Get());
    return VQC_ERR_PARAM;
  }
  strHost.assign(authority.Host(), authority.HostLen());
  usPort = authority.Port();
  // Clears what an earlier Parse left, since the paths below may not set these fields.
  strAppName.clear();
  strStreamName.clear();
  strReqUrl.clear();

  const char* pszFirst = strchr(pszAuthority, '/');
  // A URL without a path is accepted with host and port only.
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
