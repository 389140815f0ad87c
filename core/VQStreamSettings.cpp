// The setting operations of the stream record: each validates the host's
// record and stores what it needs; a refused value changes nothing.
#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/StringUtil.h"

namespace {

// The string limits leave out the terminator. Checks scan at most one character past a limit, so
// an overlong string is refused without being read to its end.
const size_t kMaxUserAgentLen = 1023;
const size_t kMaxHttpContentLen = 1024;        // VQC_SetInfo
const size_t kMaxHttpContentLenV1 = 32 * 1024;  // VQC_SetInfoV1: the HTTP message builder's limit
const size_t kMaxNicNameLen = 255;
const size_t kMaxCertPathLen = 4096;
const uint32_t kMaxSdpLen = 5120;
const int32_t kMaxRRGapMs = 60000;
const uint32_t kMinUdpPort = 58000;
const uint32_t kMaxUdpPort = 65535;

// Exact comparison works because these scales are powers of two, which a float holds without
// rounding. 0.25 matches, while 0.3, 3.0 and NaN match nothing.
bool IsAllowedScale(float fScale) {
  static const float kScales[] = {1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f,
                                  2.0f,      4.0f,     8.0f,     16.0f};
  for (float fAllowed : kScales) {
    if (fScale == fAllowed) return true;
  }
  return false;
}

// Control characters would end or split a request header line.
bool HasControlChars(const char* psz, size_t uLen) {
  for (size_t i = 0; i < uLen; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20. The cast
    // lets them through, so UTF-8 text is not refused.
    unsigned char c = static_cast<unsigned char>(psz[i]);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// One file of VQC_SetInfoV2: given when it has both a path and a length.
int32_t CheckCertFile(const VQC_CERT_FILE& stFile, bool* pGiven) {
  // A file with neither path nor length is valid and reported as not given. One without the other
  // is an error, and *pGiven is then left unwritten.
  bool bPath = stFile.pszPath != nullptr;
  bool bLength = stFile.uLength != 0;
  if (bPath != bLength) return VQC_ERR_PARAM;
  *pGiven = bPath;
  return 0;
}

}  // namespace

// Fails without a module, that is before Create succeeds and after Destroy. A closed stream
// passes, so these settings can be changed again before a reopen.
bool VQStream::PassesBeforeOpenTest() const { return m_pModule && GetWorkStatus() != kWorkOpen; }

// There is no before-open test: the value is atomic and can be changed while module threads read
// it. Zero is refused here, whereas StoreTimeout lets modules store a value unchecked.
int32_t VQStream::SetTimeout(uint32_t uTimeoutMs) {
  ResetReporter();
  if (uTimeoutMs == 0) {
    VQC_LOG(5, "VQC", "Err Timeout: %u", uTimeoutMs);
    return VQC_ERR_PARAM;
  }
  m_uTimeout.store(uTimeoutMs);
  VQC_LOG(2, "VQC", "Now Set Timeout, iClientId = %d, uTimeout = %u", m_iId, uTimeoutMs);
  return 0;
}

int32_t VQStream::SetUserAgent(const char* pszUserAgent) {
  ResetReporter();
  if (!PassesBeforeOpenTest()) {
    VQC_REPORT(GetReporter(), kReportCoreUserAgentAfterOpen, "[id:%d]please call before VQC_Open!", m_iId);
    return VQC_ERR_CREATE;
  }
  if (m_iProtocolType != VQC_PROTOCOL_RTSP) {
    VQC_REPORT(GetReporter(), kReportCoreUserAgentNotRtsp, "[id:%d]only support rtsp! m_iProtocolType:%d", m_iId,
               m_iProtocolType);
    return VQC_ERR_NOT_SUPPORTED;
  }
  // A null argument leaves this null, so the call removes the stored user agent.
  char* pszCopy = nullptr;
  if (pszUserAgent) {
    // The scan stops at 1024: a string of 1023 characters passes, and a longer one measures 1024
    // and is refused.
    size_t uLen = strnlen(pszUserAgent, kMaxUserAgentLen + 1);
    if (uLen > kMaxUserAgentLen || HasControlChars(pszUserAgent, uLen)) {
      VQC_LOG(5, "VQC", "User agent refused, length %zu or control characters", uLen);
      return VQC_ERR_PARAM;
    }
    pszCopy = DuplicateString(pszUserAgent);
    if (!pszCopy) return VQC_ERR_CREATE;
  }
  // The old string is freed only once the new one is ready. Pointers obtained earlier from
  // GetUserAgent end here.
  delete[] m_pszUserAgent;
  m_pszUserAgent = pszCopy;
  VQC_LOG(2, "VQC", "SetUserAgent Str:[%s]", pszCopy ? pszCopy : "");
  return 0;
}

// Function and user change together under the mutex, so NotifyHost cannot pair a new function with
// an old user. A null function switches messages off. A NotifyHost that copied the old pair just
// before may still call it after this returns.
int32_t VQStream::SetMsgCallBack(VQC_MsgCallBack pfnMsg, void* pUser) {
  std::lock_guard<std::mutex> lock(m_msgCallbackMutex);
  m_pfnHostMsg = pfnMsg;
  m_pHostMsgUser = pUser;
  return 0;
}

int32_t VQStream::SetErrorCodeCallBack(int32_t iLevel, VQC_ErrorCodeCallBack pfn, void* pUser) {
  if (!pfn) return VQC_ERR_PARAM;
  // The reporter can be set once per record and stays until the destructor. Replacing it would
  // pull it away from threads that got it through GetReporter.
  if (GetReporter()) return VQC_ERR_ALREADY;
  ErrorCodeReporter* pReporter = new (std::nothrow) ErrorCodeReporter();
  if (!pReporter) return VQC_ERR_CREATE;
  // The hook is filled before the reporter gets its address, and the reporter is published last,
  // so a thread that finds it sees a complete callback. The hook is a member because the reporter
  // keeps using it after this call.
  m_stErrorHook = {pfn, pUser, this};
  pReporter->SetCallback(iLevel, &ErrorHookCallback, &m_stErrorHook);
  m_pReporter.store(pReporter);
  return 0;
}

int32_t VQStream::CheckRtspRange(float fScale, double dStart, double dEnd) {
  if (!IsAllowedScale(fScale)) {
    VQC_REPORT(GetReporter(), kReportCoreBadScale, "[id:%d]rtsp Scale err, fScale:%f", m_iId,
               static_cast<double>(fScale));
    VQC_LOG(5, "VQC", "Scale err[%f]", static_cast<double>(fScale));
    return VQC_ERR_PARAM;
  }
  // An end of exactly -1.0 is accepted with any valid start. So 10 to 60 and 10 to -1 pass, while
  // 60 to 10 and a start of -1 fail. NaN in either value fails too, as its comparisons are false.
  bool bRangeOk = dStart >= 0.0 && (dStart <= dEnd || dEnd == -1.0);
  if (!bRangeOk) {
    VQC_REPORT(GetReporter(), kReportCoreBadRange, "[id:%d]time err starttime =%f,fEndTiem=%f", m_iId, dStart, dEnd);
    VQC_LOG(5, "VQC", "time err starttime =%f,fEndTiem=%f", dStart, dEnd);
    return VQC_ERR_PARAM;
  }
  return 0;
}

// Serves SetInfo and SetInfoV1, which differ in limit (1024 or 32768 bytes) and in the report
// codes passed in. Length 0 is valid even with null content and stores an empty body.
int32_t VQStream::StoreHttpContent(const VQC_HTTP_SETTINGS& stHttp, size_t uMaxLen,
                                   uint32_t uLenCode, uint32_t uAllocCode) {
  int32_t iLen = stHttp.iContentLen;
  if (iLen < 0 || static_cast<size_t>(iLen) > uMaxLen || (iLen > 0 && !stHttp.pContent)) {
    VQC_REPORT(GetReporter(), uLenCode, "[id:%d]iContentLen:%d", m_iId, iLen);
    return VQC_ERR_PARAM;
  }
  size_t uLen = static_cast<size_t>(iLen);
  char* pszCopy = new (std::nothrow) char[uLen + 1];
  if (!pszCopy) {
    VQC_REPORT(GetReporter(), uAllocCode, "[id:%d]new faild! iContentLen:%d", m_iId, iLen);
    return VQC_ERR_CREATE;
  }
  // Copying comes before freeing, so the host may hand back the pContent it got from GetInfo,
  // which points into the buffer about to be replaced. The extra byte terminates the body without
  // counting in its length.
  if (uLen > 0) memcpy(pszCopy, stHttp.pContent, uLen);
  pszCopy[uLen] = '\0';
  delete[] m_pszHttpContent;
  m_pszHttpContent = pszCopy;
  m_uHttpMethod = stHttp.uMethod;
  m_iHttpContentLen = iLen;
  return 0;
}

int32_t VQStream::SetInfo(const VQC_INFO* pInfo) {
  ResetReporter();
  if (!pInfo) return VQC_ERR_PARAM;
  if (!PassesBeforeOpenTest()) {
    VQC_REPORT(GetReporter(), kReportCoreInfoAfterOpen, "[id:%d]SetInfo must before open!", m_iId);
    return VQC_ERR_CREATE;
  }
  if (pInfo->iProtocol != m_iProtocolType) {
    VQC_REPORT(GetReporter(), kReportCoreInfoProtocol, "[id:%d]protocol not equal! m_iProtocolType:%d,iProtocol:%d",
               m_iId, m_iProtocolType, pInfo->iProtocol);
    return VQC_ERR_PARAM;
  }
  switch (m_iProtocolType) {
    case VQC_PROTOCOL_RTSP: {
      int32_t nRet = CheckRtspRange(pInfo->u.stRtsp.fScale, pInfo->u.stRtsp.dStart, pInfo->u.stRtsp.dEnd);
      if (nRet != 0) return nRet;
      // Takes just the scale and range from the host's record and resets the other two fields. A
      // push flag or range type stored earlier through SetInfoV1 is lost here.
      m_uSettings.stRtsp.uPushFlag = 0;
      m_uSettings.stRtsp.uRangeType = VQC_RANGE_NPT;
      m_uSettings.stRtsp.fScale = pInfo->u.stRtsp.fScale;
      m_uSettings.stRtsp.dStart = pInfo->u.stRtsp.dStart;
      m_uSettings.stRtsp.dEnd = pInfo->u.stRtsp.dEnd;
      return 0;
    }
    case VQC_PROTOCOL_RTMP:
      // RTMP and RTSP settings share one union, so this writes over the RTSP defaults from the
      // constructor.
      memcpy(&m_uSettings.stRtmp, &pInfo->u.stRtmp, sizeof(VQC_RTMP_SETTINGS));
      return 0;
    case VQC_PROTOCOL_HTTP:
      return StoreHttpContent(pInfo->u.stHttp, kMaxHttpContentLen, kReportCoreInfoContentLength,
                              kReportCoreInfoContentMemory);
    case VQC_PROTOCOL_ONVIF:
      m_uOnvifInputNo = pInfo->u.stOnvif.nInputNo;
      m_uOnvifStreamNo = pInfo->u.stOnvif.nStreamNo;
      return 0;
    default:
      return VQC_ERR_NOT_SUPPORTED;
  }
}

int32_t VQStream::SetInfoV1(const VQC_INFO_V1* pInfo) {
  ResetReporter();
  if (!pInfo) return VQC_ERR_PARAM;
  if (!PassesBeforeOpenTest()) {
    VQC_REPORT(GetReporter(), kReportCoreInfoV1AfterOpen, "[id:%d]SetInfoV1 must before open!", m_iId);
    return VQC_ERR_CREATE;
  }
  // VQC_PROTOCOL_NIC is exempt from the match because it adds a setting to an RTSP handle;
  // SetNicName checks the handle's protocol itself. For the same reason the switch below goes by
  // the record's protocol, not the handle's.
  if (pInfo->iProtocol != VQC_PROTOCOL_NIC && pInfo->iProtocol != m_iProtocolType) {
    VQC_LOG(5, "VQC", "protocol err %d %d", pInfo->iProtocol, m_iProtocolType);
    VQC_REPORT(GetReporter(), kReportCoreInfoV1Protocol, "[id:%d]protocol not equal! m_iProtocolType:%d,iProtocol:%d",
               m_iId, m_iProtocolType, pInfo->iProtocol);
    return VQC_ERR_PARAM;
  }
  if (pInfo->iVersion != 1) {
    VQC_LOG(5, "VQC", "version err iVersion=%d", pInfo->iVersion);
    VQC_REPORT(GetReporter(), kReportCoreInfoV1Version, "[id:%d]version err iVersion=%d", m_iId, pInfo->iVersion);
    return VQC_ERR_PARAM;
  }
  switch (pInfo->iProtocol) {
    case VQC_PROTOCOL_RTSP: {
      const VQC_RTSP_SETTINGS& stRtsp = pInfo->u.stRtsp;
      int32_t nRet = CheckRtspRange(stRtsp.fScale, stRtsp.dStart, stRtsp.dEnd);
      if (nRet != 0) return nRet;
      // Unlike SetInfo, this stores the whole block, including the push flag that IsPushMode
      // reads. Only scale, start and end have been checked.
      m_uSettings.stRtsp = stRtsp;
      return 0;
    }
    case VQC_PROTOCOL_RTMP:
      memcpy(&m_uSettings.stRtmp, &pInfo->u.stRtmp, sizeof(VQC_RTMP_SETTINGS));
      return 0;
    case VQC_PROTOCOL_HTTP:
      return StoreHttpContent(pInfo->u.stHttp, kMaxHttpContentLenV1, kReportCoreInfoV1ContentLength,
                              kReportCoreInfoV1ContentMemory);
    case VQC_PROTOCOL_ONVIF:
      m_uOnvifInputNo = pInfo->u.stOnvif.nInputNo;
      m_uOnvifStreamNo = pInfo->u.stOnvif.nStreamNo;
      return 0;
    case VQC_PROTOCOL_NIC:
      return SetNicName(pInfo);
    default:
      return VQC_ERR_NOT_SUPPORTED;
  }
}

int32_t VQStream::SetNicName(const VQC_INFO_V1* pInfo) {
  if (pInfo->u.stNic.uMustBeZero != 0) return VQC_ERR_NOT_SUPPORTED;
  if (m_iProtocolType != VQC_PROTOCOL_RTSP) {
    VQC_LOG(5, "VQC", "protocol err %d, only rtsp!", m_iProtocolType);
    return VQC_ERR_NOT_SUPPORTED;
  }
  const char* pszName = pInfo->u.stNic.pNICName;
  // The scan stops at 256, so 255 characters pass and a longer name is refused.
  if (pszName && strnlen(pszName, kMaxNicNameLen + 1) > kMaxNicNameLen) {
    VQC_LOG(5, "VQC", "pNICName longer than %zu", kMaxNicNameLen);
    return VQC_ERR_PARAM;
  }
  char* pszCopy = DuplicateString(pszName);
  if (!pszCopy) {
    VQC_LOG(5, "VQC", "new pNICName faild!");
    return VQC_ERR_CREATE;
  }
  delete[] m_pszNicName;
  m_pszNicName = pszCopy;
  return 0;
}

// Works in two passes: the first checks which files are given, the second copies their paths into
// a local array. The stored files change only after both succeed, so a bad third path leaves the
// earlier set intact. pFiles must point to three entries in CertIndex order.
int32_t VQStream::SetInfoV2(const VQC_INFO_V2* pInfo) {
  ResetReporter();
  if (!pInfo) return VQC_ERR_PARAM;
  if (!PassesBeforeOpenTest()) {
    VQC_REPORT(GetReporter(), kReportCoreInfoV1AfterOpen, "[id:%d]SetInfoV2 must before open!", m_iId);
    return VQC_ERR_CREATE;
  }
  if (pInfo->uProtocol != VQC_PROTOCOL_HTTP || pInfo->uReserved != 0) return VQC_ERR_NOT_SUPPORTED;
  if (!pInfo->pFiles) return VQC_ERR_PARAM;
  bool aGiven[kCertCount] = {};
  for (int i = 0; i < kCertCount; ++i) {
    if (CheckCertFile(pInfo->pFiles[i], &aGiven[i]) != 0) return VQC_ERR_PARAM;
  }
  // The CA file is required; certificate and key come together.
  if (!aGiven[kCertCa] || aGiven[kCertClient] != aGiven[kCertKey]) return VQC_ERR_PARAM;
  CertFile aCopies[kCertCount] = {};
  for (int i = 0; i < kCertCount; ++i) {
    if (!aGiven[i]) continue;
    const VQC_CERT_FILE& stFile = pInfo->pFiles[i];
    // The path is read up to the given length or 4097 characters, whichever is less, so it need
    // not be terminated within that length. "ca.pem" with length 7 measures 6, and 6 is what gets
    // stored.
    size_t uMax = stFile.uLength < kMaxCertPathLen + 1 ? stFile.uLength : kMaxCertPathLen + 1;
    size_t uLen = strnlen(stFile.pszPath, uMax);
    // An empty path with a nonzero length reaches this point and is refused here. Copies from
    // earlier rounds are released; slots not yet filled are null, which delete[] accepts.
    if (uLen == 0 || uLen > kMaxCertPathLen) {
      FreeCertFiles(aCopies);
      return VQC_ERR_PARAM;
    }
    aCopies[i].pszPath = DuplicateStringN(stFile.pszPath, static_cast<uint32_t>(uLen));
    if (!aCopies[i].pszPath) {
      FreeCertFiles(aCopies);
      return VQC_ERR_CREATE;
    }
    aCopies[i].uLength = static_cast<uint32_t>(uLen);
  }
  FreeCertFiles(m_aCertFiles);
  // Ownership of the strings moves to the member with the pointers, so aCopies must not be freed
  // afterwards. Files not given become null: a call with just the CA file drops an earlier
  // certificate and key.
  memcpy(m_aCertFiles, aCopies, sizeof(m_aCertFiles));
  return 0;
}

// Clearing the entries after freeing them lets the destructor or a later SetInfoV2 run over the
// same array again. pFiles must have kCertCount entries.
void VQStream::FreeCertFiles(CertFile* pFiles) {
  for (int i = 0; i < kCertCount; ++i) {
    delete[] pFiles[i].pszPath;
    pFiles[i].pszPath = nullptr;
    pFiles[i].uLength = 0;
  }
}

int32_t VQStream::GetInfo(VQC_INFO* pOut) {
  ResetReporter();
  if (!pOut) return VQC_ERR_PARAM;
  // Fields not filled below read as zero, among them the RTSP push flag and range type, which this
  // call does not return.
  memset(pOut, 0, sizeof(*pOut));
  pOut->iProtocol = m_iProtocolType;
  switch (m_iProtocolType) {
    case VQC_PROTOCOL_RTSP:
      pOut->u.stRtsp.fScale = m_uSettings.stRtsp.fScale;
      pOut->u.stRtsp.dStart = m_uSettings.stRtsp.dStart;
      pOut->u.stRtsp.dEnd = m_uSettings.stRtsp.dEnd;
      return 0;
    case VQC_PROTOCOL_HTTP:
      pOut->u.stHttp.uMethod = m_uHttpMethod;
      pOut->u.stHttp.iContentLen = m_iHttpContentLen;
      // This is the record's own buffer, not a copy. The host must not free it, and it ends with
      // the next stored body or with the record.
      pOut->u.stHttp.pContent = m_pszHttpContent;
      return 0;
    case VQC_PROTOCOL_ONVIF:
      pOut->u.stOnvif.nInputNo = m_uOnvifInputNo;
      pOut->u.stOnvif.nStreamNo = m_uOnvifStreamNo;
      return 0;
    default:
      VQC_REPORT(GetReporter(), kReportCoreGetInfoProtocol, "[id:%d]GetInfo not support! m_iProtocolType:%d", m_iId,
                 m_iProtocolType);
      return VQC_ERR_NOT_SUPPORTED;
  }
}

int32_t VQStream::SetTransmitMode_Ex(VQC_TRANSMIT_INFO* pInfo) {
  ResetReporter();
  if (!pInfo) return VQC_ERR_PARAM;
  if (m_iProtocolType != VQC_PROTOCOL_RTSP) return VQC_ERR_NOT_SUPPORTED;
  // Modes above VQC_TRANSMIT_HTTP are invalid, while that mode itself is known but unsupported,
  // hence the different error codes.
  if (pInfo->uMode > VQC_TRANSMIT_HTTP) return VQC_ERR_PARAM;
  if (pInfo->uMode == VQC_TRANSMIT_HTTP) {
    VQC_LOG(2, "VQC", "Unsupport VQC_TRANSMIT_HTTP! id:[%d]", m_iId);
    VQC_REPORT(GetReporter(), kReportCoreTransmitHttp, "[id:%d]Unsupport VQC_TRANSMIT_HTTP! id:[%d]", m_iId, m_iId);
    return VQC_ERR_NOT_SUPPORTED;
  }
  if (pInfo->uMode == VQC_TRANSMIT_TCP) {
    // The UDP port and count from an earlier call stay stored; only the mode changes.
    m_uTransmitMode.store(VQC_TRANSMIT_TCP);
    return 0;
  }
  return StoreUdpPorts(pInfo);
}

int32_t VQStream::StoreUdpPorts(VQC_TRANSMIT_INFO* pInfo) {
  uint32_t uPort = pInfo->uPort;
  // RTP conventionally uses an even port with RTCP on the odd one above it. Port 0 passes this
  // test and the range test below.
  if (uPort % 2 != 0) {
    VQC_REPORT(GetReporter(), kReportCoreOddUdpPort, "[id:%d]m_iProtocolType:%d,uPort:%u", m_iId, m_iProtocolType,
               uPort);
    return VQC_ERR_PORT;
  }
  if (uPort != 0 && (uPort < kMinUdpPort || uPort > kMaxUdpPort)) {
    VQC_REPORT(GetReporter(), kReportCoreUdpPortRange, "[id:%d]uPort:%u", m_iId, uPort);
    return VQC_ERR_PORT;
  }
  // Number of ports from uPort up to 65535. With port 65000 that is 536: a count of 1 or 600
  // becomes 536, a count of 100 is kept, and 0 stays 0.
  uint32_t uFits = 65536 - uPort;
  uint32_t uCount = pInfo->uPortCount;
  if (uCount != 0 && (uCount < 2 || uCount > uFits)) {
    uCount = uFits;
    // The corrected count is written back so the host can see the value in use.
    pInfo->uPortCount = uCount;
  }
  // The mode switches to UDP after the port checks, so a refused port leaves the previous mode and
  // ports in force.
  m_uTransmitMode.store(VQC_TRANSMIT_UDP);
  m_uRtpPort = uPort;
  m_uRtpPortCount = uCount;
  return 0;
}

int32_t VQStream::SetPullStreamType(uint32_t uType) {
  ResetReporter();
  if (!PassesBeforeOpenTest()) return VQC_ERR_CREATE;
  if (m_iProtocolType != VQC_PROTOCOL_RTSP) {
    VQC_REPORT(GetReporter(), kReportCorePullTypeNotRtsp, "[id:%d]only support rtsp! m_iProtocolType:%d", m_iId,
               m_iProtocolType);
    return VQC_ERR_NOT_SUPPORTED;
  }
  // The value is stored as given, without a range check; until this call it is 255.
  m_uPullStreamType = uType;
  return 0;
}

int32_t VQStream::SetSessionThreadProperty(const VQC_SESSION_THREAD_INFO* pInfo) {
  ResetReporter();
  if (!pInfo || pInfo->iThreadProperty < 0) return VQC_ERR_PARAM;
  if (!PassesBeforeOpenTest()) return VQC_ERR_CREATE;
  if (m_iProtocolType != VQC_PROTOCOL_RTSP) {
    VQC_REPORT(GetReporter(), kReportCoreThreadInfoNotRtsp, "[id:%d]only support rtsp! m_iProtocolType:%d", m_iId,
               m_iProtocolType);
    return VQC_ERR_NOT_SUPPORTED;
  }
  // Only iThreadProperty has been checked, and just for being negative; the other fields are
  // stored as the host gave them. Before this call the block is all zero.
  memcpy(&m_stSessionThread, pInfo, sizeof(m_stSessionThread));
  return 0;
}

int32_t VQStream::SetStreamInfo(const VQC_STREAM_INFO* pInfo) {
  ResetReporter();
  if (!pInfo) {
    VQC_LOG(5, "VQC", "SetStreamInfo  pStreamInfo NULL");
    return VQC_ERR_PARAM;
  }
  // Both the record and the handle must be RTSP; a matching pair of another protocol is refused as
  // well.
  if (pInfo->iProtocol != m_iProtocolType || m_iProtocolType != VQC_PROTOCOL_RTSP) {
    VQC_LOG(5, "VQC", "protocol err %d %d", pInfo->iProtocol, m_iProtocolType);
    VQC_REPORT(GetReporter(), kReportCoreStreamInfoNotRtsp,
               "[id:%d]only support rtsp! m_iProtocolType:%d,pStreamInfo->iProtocol:%d", m_iId, m_iProtocolType,
               pInfo->iProtocol);
    return VQC_ERR_NOT_SUPPORTED;
  }
  // After this test the type is 0 or 1, so the choice at the end needs no third case.
  if (pInfo->StreamType >= 2) {
    VQC_LOG(5, "VQC", "StreamType err StreamType=%u", pInfo->StreamType);
    VQC_REPORT(GetReporter(), kReportCoreStreamInfoType, "[id:%d]StreamType err StreamType=%u", m_iId,
               pInfo->StreamType);
    return VQC_ERR_PARAM;
  }
  return pInfo->StreamType == 0 ? StorePullInfo(pInfo) : StorePushInfo(pInfo);
}

int32_t VQStream::StorePullInfo(const VQC_STREAM_INFO* pInfo) {
  VQC_LOG(2, "VQC", "StreamType is Pull!");
  // Both ends are allowed: 0 and 60000 pass, -1 and 60001 do not.
  if (pInfo->RRGap < 0 || pInfo->RRGap > kMaxRRGapMs) {
    VQC_LOG(5, "VQC", "RRGap is not good %d", pInfo->RRGap);
    VQC_REPORT(GetReporter(), kReportCoreReceiverReportGap, "[id:%d]RRGap is not good %d", m_iId, pInfo->RRGap);
    return VQC_ERR_PARAM;
  }
  // Type 0 ends the push mode set through StorePushInfo, though IsPushMode still answers true if
  // the RTSP push flag is 1. A push source copied earlier is kept until the next push call or the
  // destructor.
  m_stPushBlock.StreamType = 0;
  m_stPushBlock.bSendRtcp = pInfo->bSendRtcp;
  m_stPushBlock.bNoHeartbeat = pInfo->bNoHeartbeat;
  m_stPushBlock.RRGap = pInfo->RRGap;
  return 0;
}

// The source bytes are copied by their length: a media information header is
// binary, not text.
int32_t VQStream::StorePushInfo(const VQC_STREAM_INFO* pInfo) {
  uint32_t uLen = pInfo->uSrcInfoLen;
  // The source type must be 0 or 1 and the length 1 to 5120; an empty source is refused.
  if (!pInfo->pSrcInfo || pInfo->uSrcInfoType > 1 || uLen < 1 || uLen > kMaxSdpLen) {
    VQC_LOG(5, "VQC", "SDP Len or ptr err, NowLen=%u", uLen);
    VQC_REPORT(GetReporter(), kReportCorePushSdpLength, "[id:%d]SDP Len or ptr err, uSrcInfoType:%u,uSrcInfoLen=%u",
               m_iId, pInfo->uSrcInfoType, uLen);
    return VQC_ERR_PARAM;
  }
  // The parentheses zero the buffer, so the byte after the copied data is a terminator for readers
  // that treat the source as text. A source of 5120 bytes takes 5121.
  char* pCopy = new (std::nothrow) char[uLen + 1]();
  if (!pCopy) {
    VQC_LOG(5, "VQC", "New SDP Memory Err !");
    VQC_REPORT(GetReporter(), kReportCorePushSdpMemory, "[id:%d]New SDP Memory Err uSrcInfoLen:%u", m_iId, uLen);
    return VQC_ERR_CREATE;
  }
  if (m_stPushBlock.pSrcInfo) VQC_LOG(4, "VQC", "Multi Call! Only Save The Latest SDP!");
  // The new source is copied before the old one is freed, so pSrcInfo may be the pointer stored by
  // an earlier call.
  memcpy(pCopy, pInfo->pSrcInfo, uLen);
  delete[] m_stPushBlock.pSrcInfo;
  // The RTCP, heartbeat and RRGap fields are not touched, so they keep what an earlier pull call
  // stored. The block owns pCopy, which the destructor frees.
  m_stPushBlock.iProtocol = pInfo->iProtocol;
  m_stPushBlock.StreamType = 1;
  m_stPushBlock.uSrcInfoLen = uLen;
  m_stPushBlock.uSrcInfoType = pInfo->uSrcInfoType;
  m_stPushBlock.pSrcInfo = pCopy;
  return 0;
}
