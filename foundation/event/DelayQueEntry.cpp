/*
 * Links a new entry to itself and draws its token from an atomic counter, the first being 1.
 */
#include "foundation/event/DelayQueEntry.h"

#include <atomic>

namespace {

std::atomic<int64_t> g_llTokenCounter{0};

}  // namespace

DelayQueEntry::DelayQueEntry(const TimeInterval& tvDelta)
    : m_pNext(this), m_pPrev(this), m_tvDeltaTimeRemaining(tvDelta), m_llToken(++g_llTokenCounter) {}

DelayQueEntry::~DelayQueEntry() = default;

// Requires an entry allocated with new.
void DelayQueEntry::HandleTimeout() { delete this; }
