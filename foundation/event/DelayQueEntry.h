// One entry of the delay queue: a link in a circular doubly linked list, the
// time remaining after the entry before it, and a process-wide unique token.
#pragma once

#include <stdint.h>

#include "foundation/event/TimeInterval.h"

class DelayQueEntry {
 public:
  virtual ~DelayQueEntry();
  DelayQueEntry(const DelayQueEntry&) = delete;
  DelayQueEntry& operator=(const DelayQueEntry&) = delete;

  // Called once the entry is due and unlinked; the base deletes the entry.
  virtual void HandleTimeout();

  int64_t Token() const { return m_llToken; }

 protected:
  explicit DelayQueEntry(const TimeInterval& tvDelta);

 private:
  friend class DelayQue;

  DelayQueEntry* m_pNext;
  DelayQueEntry* m_pPrev;
  TimeInterval m_tvDeltaTimeRemaining;
  int64_t m_llToken;
};
