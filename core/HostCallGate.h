// Admits the host callbacks of one stream until the gate is shut, and lets
// the one who shut it wait until the callbacks already admitted have returned.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class HostCallGate {
 public:
  // One host callback while it runs: admitted unless the gate is shut.
  class Pass {
   public:
    explicit Pass(HostCallGate* pGate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    bool IsAdmitted() const { return m_bAdmitted; }

   private:
    HostCallGate* m_pGate;
    bool m_bAdmitted;
  };

  // No callback is admitted from now on: true for the first caller only.
  bool Shut();
  bool IsShut() const { return m_bShut.load(); }
  // Returns once at most iOwn admitted callbacks still run (the caller's own,
  // when it waits from inside callbacks).
  void WaitUntilRunning(int32_t iOwn);

 private:
  void Leave();

  std::atomic<int32_t> m_iRunning{0};
  std::atomic<bool> m_bShut{false};
  std::mutex m_mutex;
  std::condition_variable m_left;
};
