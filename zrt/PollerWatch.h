// What a queue's monitor sees of its workers: each counts the steps it begins
// (callbacks, service runs, polls), and the watch tells when the busy poller
// made no step between two looks, i.e. has been held for one to two periods.
#pragma once

#include <stdint.h>

#include <atomic>

struct QueueWorkerState {
  std::atomic<uint64_t> uSteps{0};
  void Step() { uSteps.fetch_add(1, std::memory_order_relaxed); }
};

class PollerWatch {
 public:
  // One look at the busy poller: true when it made no step since the last look at it.
  bool IsStalled(const QueueWorkerState* pPoller) {
    const uint64_t uSteps = pPoller->uSteps.load(std::memory_order_relaxed);
    if (pPoller == m_pWatched && uSteps == m_uWatchedSteps) return true;
    m_pWatched = pPoller;
    m_uWatchedSteps = uSteps;
    return false;
  }
  // The poller's role moved on: the next look starts afresh.
  void Forget() { m_pWatched = nullptr; }

 private:
  const QueueWorkerState* m_pWatched = nullptr;
  uint64_t m_uWatchedSteps = 0;
};
