// Connection information of a stream, written by request objects and the RTSP
// client on their own threads, and sent to the host as message 7.
#pragma once

#include <stdint.h>

#include <mutex>

#include "vqc.h"

class StreamConnInfo {
 public:
  // Kinds of the message-7 record.
  enum Kind : uint32_t {
    kRtspTcp = 0,
    kRtspUdpSignal = 1,
    kRtspUdpMedia = 2,
    kRtmp = 3,
    kHls = 4,
    kHttp = 5,
  };
  static constexpr uint32_t kAddrTextSize = 64;

  // The address texts of one message-7 record; the record points into it.
  struct Texts {
    char szLocal[kAddrTextSize];
    char szPeer[kAddrTextSize];
  };

  StreamConnInfo() = default;
  StreamConnInfo(const StreamConnInfo&) = delete;
  StreamConnInfo& operator=(const StreamConnInfo&) = delete;

  uint32_t GetSelector() const;
  void SetSelector(uint32_t uSelector);
  // First: the local end of the connected socket; second: the peer.
  void SetFirst(const char* pszAddr, uint32_t uPort);
  void SetSecond(const char* pszAddr, uint32_t uPort);
  void SetLocalRtpPort(uint32_t uPort);
  void SetMediaPeer(const char* pszAddr, uint32_t uPort);

  // Fills the 48-byte record for a kind; a kind outside 0 to 5 gives zeros.
  void BuildRecord(uint32_t uKind, VQC_CONN_INFO* pRecord, Texts* pTexts) const;

 private:
  static void CopyAddr(char* pszDst, const char* pszSrc);

  mutable std::mutex m_mutex;
  uint32_t m_uSelector = 100;
  char m_szFirstAddr[kAddrTextSize] = {};
  uint32_t m_uFirstPort = 0;
  uint32_t m_uLocalRtpPort = 0;
  char m_szSecondAddr[kAddrTextSize] = {};
  uint32_t m_uSecondPort = 0;
  char m_szMediaPeerAddr[kAddrTextSize] = {};
  uint32_t m_uMediaPeerPort = 0;
};
