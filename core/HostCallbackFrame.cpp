/*
 * Links the frames of each thread into a stack, innermost first, so they must be destroyed in
 * reverse order of construction.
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

bool HostCallbackFrame::IsActive(const VQStream* pStream) {
  // Outer frames count too, as callbacks can nest.
  for (const HostCallbackFrame* pFrame = t_pInnermost; pFrame; pFrame = pFrame->m_pOuter) {
    if (pFrame->m_pStream == pStream) return true;
  }
  return false;
}
