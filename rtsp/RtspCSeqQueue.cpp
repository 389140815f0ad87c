/*
 * Numbers the requests of a connection and keeps the unanswered ones in sending order. Push
 * appends at the back, PeekOldest and PopOldest serve the front, and RemoveNewest takes back an
 * entry whose send failed. The counter and the deque change under one mutex, so the order of the
 * entries follows the order of their numbers.
 */
#include "rtsp/RtspCSeqQueue.h"

#include <string.h>

#include <new>

bool RtspPendingRequest::IsMethod(const char* pszMethod) const { return strcmp(szMethod, pszMethod) == 0; }

bool RtspPendingRequest::IsHeartBeat() const { return strcmp(szTag, "HeartBeat") == 0; }

uint32_t RtspCSeqQueue::Push(const char* pszMethod, const char* pszTag, RtspResponseHandler pfnResponse,
                             IRtspRequestOwner* pResponseCtx, uint32_t* puQueueSize) {
  RtspPendingRequest stEntry;
  ZRT_Strncpy(stEntry.szMethod, pszMethod ? pszMethod : "", RtspPendingRequest::kTextSize);
  ZRT_Strncpy(stEntry.szTag, pszTag ? pszTag : "", RtspPendingRequest::kTextSize);
  stEntry.pfnResponse = pfnResponse;
  stEntry.pResponseCtx = pResponseCtx;
  ZRT_Guard guard(m_mutex);
  stEntry.uCSeq = m_uCSeq + 1;
  try {
    if (m_queue.size() >= kMaxPending) m_queue.pop_front();
    m_queue.push_back(stEntry);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The counter moves only after the entry is stored, so a failed push does not use up a number.
  m_uCSeq = stEntry.uCSeq;
  if (puQueueSize) *puQueueSize = static_cast<uint32_t>(m_queue.size());
  return stEntry.uCSeq;
}

// The counter is not turned back: if 7 is removed here, the next request still gets 8.
void RtspCSeqQueue::RemoveNewest(uint32_t uCSeq) {
  ZRT_Guard guard(m_mutex);
  if (!m_queue.empty() && m_queue.back().uCSeq == uCSeq) m_queue.pop_back();
}

bool RtspCSeqQueue::PeekOldest(RtspPendingRequest* pOut) const {
  ZRT_Guard guard(m_mutex);
  if (m_queue.empty()) return false;
  *pOut = m_queue.front();
  return true;
}

bool RtspCSeqQueue::PopOldest(RtspPendingRequest* pOut) {
  ZRT_Guard guard(m_mutex);
  if (m_queue.empty()) return false;
  *pOut = m_queue.front();
  m_queue.pop_front();
  return true;
}

uint32_t RtspCSeqQueue::ExpectedCSeq(uint32_t* puQueueSize) const {
  ZRT_Guard guard(m_mutex);
  if (puQueueSize) *puQueueSize = static_cast<uint32_t>(m_queue.size());
  // With 5 and 6 pending this gives 5; once both are answered it gives 6.
  return m_queue.empty() ? m_uCSeq : m_queue.front().uCSeq;
}

uint32_t RtspCSeqQueue::GetLastCSeq() const {
  ZRT_Guard guard(m_mutex);
  return m_uCSeq;
}

uint32_t RtspCSeqQueue::GetSize() const {
  ZRT_Guard guard(m_mutex);
  return static_cast<uint32_t>(m_queue.size());
}
