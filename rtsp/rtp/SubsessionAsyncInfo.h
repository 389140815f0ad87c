// Context record of one operation that a media subsession posts on its UDP
// sockets: the common part that the registry rule reads, the sender's
// address of a receive, and the bytes of a send, owned until it completes.
#pragma once

#include <stdint.h>

#include "net/AsyncContext.h"
#include "zrt.h"

class CMediaSubsession;

struct SubsessionAsyncInfo : AsyncContext {
  // I/O kinds (eVqcIoType).
  static constexpr uint32_t kIoRtpSend = 0;
  static constexpr uint32_t kIoRtpRecv = 1;
  static constexpr uint32_t kIoRtcpSend = 3;
  static constexpr uint32_t kIoRtcpRecv = 4;
  static constexpr uint32_t kIoRtcpFirstRecv = 5;

  ZRT_SockAddr stFrom;    // receives: written before the completion
  uint32_t uErrorRun;     // receives: failed completions in a row
  uint8_t* pOwnedData;    // sends: new[] bytes released with the record
  uint32_t uOwnedLen;

  // A new record (non-throwing), or null; pRequest is the subsession.
  static SubsessionAsyncInfo* Create(uint32_t eIoType, CMediaSubsession* pSubsession, VQStream* pStream,
                                     int32_t nManageId, uint32_t uManageGeneration);
  // Releases the record and what it owns; the registry rule's free function.
  static void Free(void* pRecord);

  CMediaSubsession* Subsession() const { return static_cast<CMediaSubsession*>(stBase.pRequest); }
};
