/*
 * Links each thread's running host callbacks into a list, innermost first, so frames must end on
 * their own thread in reverse order of creation.
 */
#include "core/HostCallbackFrame.h"

namespace {
thread_local HostCallbackFrame* t_pInnermost = nullptr;
}

HostCallbackFrame::HostCallbackFrame(const VQStream* pStream)
    : m_pStream(pStream), m_pOuter(t_pInnermost) {
  t_pInnermost = this;
}

HostCallbackFrame::~HostCallbackFrame() { t_pInnermost = m_pOuter; }

bool HostCallbackFrame::IsActive(const VQStream* pStream) { return CountActive(pStream) > 0; }

int32_t HostCallbackFrame::CountActive(const VQStream* pStream) {
  int32_t iCount = 0;
  // Nested frames for streams A, B, A count 2 for A and 1 for B.
  for (const HostCallbackFrame* pFrame = t_pInnermost; pFrame; pFrame = pFrame->m_pOuter) {
    if (pFrame->m_pStream == pStream) ++iCount;
  }
  return iCount;
}
