#include "core/HostCallGate.h"

// The count goes up before the shut flag is read, and the flag is set before
// the count is read (both sequentially consistent): a callback either sees
// the gate shut, or its count is seen by the waiter.
HostCallGate::Pass::Pass(HostCallGate* pGate) : m_pGate(pGate) {
  m_pGate->m_iRunning.fetch_add(1);
  m_bAdmitted = !m_pGate->m_bShut.load();
}

HostCallGate::Pass::~Pass() { m_pGate->Leave(); }

bool HostCallGate::Shut() { return !m_bShut.exchange(true); }

void HostCallGate::WaitUntilRunning(int32_t iOwn) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_left.wait(lock, [this, iOwn] { return m_iRunning.load() <= iOwn; });
}

void HostCallGate::Leave() {
  m_iRunning.fetch_sub(1);
  if (!m_bShut.load()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_left.notify_all();
}
