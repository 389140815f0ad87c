#include "core/TimerService.h"

#include <errno.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>

#include "foundation/log/Log.h"
#include "zrt.h"

namespace {

// A slot is taken only when free. A killer marks it stopping and joins the
// thread outside the table mutex; a timer killed from its own callback is
// marked so, and its thread marks the slot ended on the way out, to be
// joined by the next SetTimer that passes it.
enum SlotState : uint32_t {
  kSlotFree = 0,
  kSlotRunning,
  kSlotStopping,
  kSlotStoppedByOwnCallback,
  kSlotThreadEnded,
};

struct TimerSlot {
  std::atomic<uint32_t> uState;
  std::atomic<uint32_t> uStopFlag;
  uint32_t uId;
  TimerCallback pfnCallback;
  void* pUser;
  uint32_t uPeriodMs;
  int iTimerFd;
  ZRT_HANDLE hStop;
  ZRT_HANDLE hThread;
};

const uint32_t kFirstExpiryUs = 1000;
const uint32_t kKillPollMs = 1;
const char kTag[] = "VQC";

TimerSlot g_aTimerSlots[kTimerSlotCount];
thread_local TimerSlot* t_pOwnSlot = nullptr;

ZRT_Mutex& TimerTableMutex() {
  static ZRT_Mutex* s_pMutex = new ZRT_Mutex();  // never destroyed: timers may outlive static destruction
  return *s_pMutex;
}

void CloseSlotFds(TimerSlot* pSlot) {
  if (pSlot->iTimerFd >= 0) close(pSlot->iTimerFd);
  if (pSlot->hStop) ZRT_WakeUpDestroy(pSlot->hStop);
  pSlot->iTimerFd = -1;
  pSlot->hStop = nullptr;
}

void ClearSlot(TimerSlot* pSlot) {
  CloseSlotFds(pSlot);
  pSlot->pfnCallback = nullptr;
  pSlot->pUser = nullptr;
  pSlot->hThread = nullptr;
  pSlot->uStopFlag.store(0, std::memory_order_relaxed);
  pSlot->uState.store(kSlotFree, std::memory_order_release);
}

// Joins the slot's thread, which has ended or is about to, and frees the slot.
void ReleaseSlot(TimerSlot* pSlot) {
  ZRT_Thread_Wait(pSlot->hThread);
  ClearSlot(pSlot);
}

// The lowest free slot, joining ended self-killed timers on the way.
TimerSlot* TakeFreeSlot() {
  for (uint32_t i = 0; i < kTimerSlotCount; ++i) {
    TimerSlot* pSlot = &g_aTimerSlots[i];
    uint32_t uState = pSlot->uState.load(std::memory_order_acquire);
    if (uState == kSlotThreadEnded) {
      ReleaseSlot(pSlot);
      uState = kSlotFree;
    }
    if (uState == kSlotFree) {
      pSlot->uId = i;
      return pSlot;
    }
  }
  return nullptr;
}

// Creates the timer descriptor and the stop wake-up, and arms the timer:
// first expiry in 1 ms, then every period (a period of 0 fires once).
bool ArmSlotTimer(TimerSlot* pSlot) {
  pSlot->iTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  pSlot->hStop = ZRT_WakeUpCreate();
  if (pSlot->iTimerFd < 0 || !pSlot->hStop) return false;
  struct itimerspec stSpec = {};
  stSpec.it_value.tv_nsec = kFirstExpiryUs * 1000;
  stSpec.it_interval.tv_sec = pSlot->uPeriodMs / 1000;
  stSpec.it_interval.tv_nsec = static_cast<long>(pSlot->uPeriodMs % 1000) * 1000000L;
  return timerfd_settime(pSlot->iTimerFd, 0, &stSpec, nullptr) == 0;
}

void SignalStop(TimerSlot* pSlot) {
  pSlot->uStopFlag.store(1, std::memory_order_release);
  ZRT_WakeUpSignal(pSlot->hStop);
}

// Waits for the next expiry: true when the timer fired, false when the
// thread is to end (stop signalled or the wait failed).
bool WaitForExpiry(TimerSlot* pSlot) {
  for (;;) {
    ZRT_WaitSocket stTimer = {pSlot->iTimerFd, ZRT_WAIT_READ, 0};
    int nRet = ZRT_WakeUpWait(pSlot->hStop, &stTimer, 1, -1);
    if (nRet != 0) return false;
    if (stTimer.uReady == 0) continue;
    uint64_t ullExpirations = 0;
    if (read(pSlot->iTimerFd, &ullExpirations, sizeof(ullExpirations)) == sizeof(ullExpirations)) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
  }
}

void* TimerThread(void* pArg) {
  TimerSlot* pSlot = static_cast<TimerSlot*>(pArg);
  t_pOwnSlot = pSlot;
  while (WaitForExpiry(pSlot)) {
    if (pSlot->uStopFlag.load(std::memory_order_acquire) != 0) break;
    if (pSlot->pfnCallback) pSlot->pfnCallback(pSlot->uId, pSlot->pUser);
  }
  t_pOwnSlot = nullptr;
  uint32_t uExpected = kSlotStoppedByOwnCallback;
  pSlot->uState.compare_exchange_strong(uExpected, kSlotThreadEnded, std::memory_order_acq_rel);
  return nullptr;
}

bool IsBeingKilled(uint32_t uState) { return uState == kSlotStopping || uState == kSlotStoppedByOwnCallback; }

// Another kill of the same timer is under way: its callback may still run
// until that kill has joined the thread (or the thread has ended by itself).
void WaitUntilKilled(TimerSlot* pSlot) {
  while (IsBeingKilled(pSlot->uState.load(std::memory_order_acquire))) ZRT_Sleep(kKillPollMs);
}

}  // namespace

uint32_t TimerSetTimer(TimerCallback pfnCallback, void* pUser, uint32_t uPeriodMs, uint32_t* puTimerId,
                       int32_t bUseMultimediaTimer, bool* pbTableFull) {
  if (pbTableFull) *pbTableFull = false;
  if (!puTimerId) {
    VQC_LOG(5, kTag, "VQC_SetTimer error, id pointer is null");
    return kTimerFailed;
  }
  if (bUseMultimediaTimer) VQC_LOG(3, kTag, "multimedia timer unavailable, using a timer thread");
  ZRT_Guard guard(TimerTableMutex());
  TimerSlot* pSlot = TakeFreeSlot();
  if (!pSlot) {
    VQC_LOG(5, kTag, "VQC_SetTimer error, timer table full: all %u slots in use", kTimerSlotCount);
    if (pbTableFull) *pbTableFull = true;
    return kTimerFailed;
  }
  pSlot->pfnCallback = pfnCallback;
  pSlot->pUser = pUser;
  pSlot->uPeriodMs = uPeriodMs;
  pSlot->uStopFlag.store(0, std::memory_order_relaxed);
  pSlot->iTimerFd = -1;
  pSlot->hStop = nullptr;
  if (!ArmSlotTimer(pSlot)) {
    VQC_LOG(5, kTag, "VQC_SetTimer error, timer set-up failed, errno:%u", GetOsLastError());
    ClearSlot(pSlot);
    return kTimerFailed;
  }
  pSlot->hThread = ZRT_Thread_Create(TimerThread, pSlot, 0, 0);
  if (!pSlot->hThread) {
    VQC_LOG(5, kTag, "VQC_SetTimer error, thread creation failed, err:%u", ZRT_GetSystemLastError());
    ClearSlot(pSlot);
    return kTimerFailed;
  }
  *puTimerId = pSlot->uId;
  pSlot->uState.store(kSlotRunning, std::memory_order_release);
  return 0;
}

int32_t TimerKillTimer(uint32_t uTimerId) {
  ZRT_Guard guard(TimerTableMutex());
  TimerSlot* pSlot = uTimerId < kTimerSlotCount ? &g_aTimerSlots[uTimerId] : nullptr;
  if (pSlot && IsBeingKilled(pSlot->uState.load(std::memory_order_acquire)) && t_pOwnSlot != pSlot) {
    guard.Release();
    WaitUntilKilled(pSlot);
    return 0;
  }
  if (!pSlot || pSlot->uState.load(std::memory_order_acquire) != kSlotRunning) {
    VQC_LOG(2, kTag, "VQC_KillTimer error, timer unused, hEvent:[%d]", static_cast<int32_t>(uTimerId));
    return 0;
  }
  SignalStop(pSlot);
  if (t_pOwnSlot == pSlot) {
    pSlot->uState.store(kSlotStoppedByOwnCallback, std::memory_order_release);
    return 0;
  }
  pSlot->uState.store(kSlotStopping, std::memory_order_release);
  guard.Release();
  ReleaseSlot(pSlot);
  return 0;
}
