#include "http/HttpOpenDeadline.h"

#include "core/VQStream.h"
#include "zrt.h"

namespace {

const uint32_t kDefaultTimeoutMs = 5000;

}  // namespace

HttpOpenDeadline::HttpOpenDeadline(const VQStream* pStream) : m_pStream(pStream) {
  const uint32_t uTimeoutMs = pStream->GetTimeout();
  m_ullDeadlineMs = ZRT_GetTimeTick64() + (uTimeoutMs != 0 ? uTimeoutMs : kDefaultTimeoutMs);
}

uint32_t HttpOpenDeadline::RemainingMs() const {
  const uint64_t ullNow = ZRT_GetTimeTick64();
  return ullNow >= m_ullDeadlineMs ? 0 : static_cast<uint32_t>(m_ullDeadlineMs - ullNow);
}

uint32_t HttpOpenDeadline::NextStepMs() const {
  if (IsCloseRequested()) return 0;
  const uint32_t uLeft = RemainingMs();
  return uLeft < kCloseCheckMs ? uLeft : kCloseCheckMs;
}

bool HttpOpenDeadline::IsCloseRequested() const { return m_pStream->IsCloseRequested(); }
