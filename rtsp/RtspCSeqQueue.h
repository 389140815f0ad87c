// The CSeq numbers of the requests sent on one RTSP connection and not yet
// answered, oldest first, each with what its answer needs: method, tag and
// response handler. Guarded by its own mutex.
#pragma once

#include <stdint.h>

#include <deque>

#include "rtsp/IRtspRequestOwner.h"
#include "zrt.h"

struct RtspPendingRequest {
  static const uint32_t kTextSize = 16;

  uint32_t uCSeq = 0;
  char szMethod[kTextSize] = {};
  char szTag[kTextSize] = {};
  RtspResponseHandler pfnResponse = nullptr;
  IRtspRequestOwner* pResponseCtx = nullptr;

  bool IsMethod(const char* pszMethod) const;
  bool IsHeartBeat() const;
};

class RtspCSeqQueue {
 public:
  // More unanswered requests than this drop the oldest.
  static const uint32_t kMaxPending = 128;

  RtspCSeqQueue() = default;
  RtspCSeqQueue(const RtspCSeqQueue&) = delete;
  RtspCSeqQueue& operator=(const RtspCSeqQueue&) = delete;

  // Takes the next CSeq (the last one plus 1) and appends the request: the
  // CSeq, or 0 when no memory is left (nothing changes then).
  uint32_t Push(const char* pszMethod, const char* pszTag, RtspResponseHandler pfnResponse,
                IRtspRequestOwner* pResponseCtx, uint32_t* puQueueSize);
  // Removes the newest entry when it carries this CSeq (a send that failed).
  void RemoveNewest(uint32_t uCSeq);
  // The oldest entry; false when none.
  bool PeekOldest(RtspPendingRequest* pOut) const;
  bool PopOldest(RtspPendingRequest* pOut);
  // The CSeq an answer should carry: the oldest entry's, or the last one sent.
  uint32_t ExpectedCSeq(uint32_t* puQueueSize) const;
  uint32_t GetLastCSeq() const;
  uint32_t GetSize() const;

 private:
  mutable ZRT_Mutex m_mutex;
  uint32_t m_uCSeq = 0;
  std::deque<RtspPendingRequest> m_queue;
};
