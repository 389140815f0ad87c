/*
 * Reads time through a replaceable function pointer, loaded once per call so that a swap cannot
 * fall between test and use.
 */
#include "core/StreamClock.h"

#include <atomic>

#include "zrt.h"

namespace {
std::atomic<StreamClockFunc> g_pfnClock{nullptr};
}

int64_t StreamClockNowMs() {
  StreamClockFunc pfn = g_pfnClock.load(std::memory_order_acquire);
  return pfn ? pfn() : static_cast<int64_t>(ZRT_GetTimeTick64());
}

void SetStreamClockForTest(StreamClockFunc pfnClock) {
  g_pfnClock.store(pfnClock, std::memory_order_release);
}
