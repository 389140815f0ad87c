#include "core/TimerService.h"

#include <atomic>

#include "foundation/log/Log.h"
#include "zrt.h"

#ifdef _WIN32
#include <mmsystem.h>
#else
#include <errno.h>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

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

// The system timer of a running slot. On Linux a monotonic timerfd and a
// wake-up to stop the thread; on Windows either a multimedia timer or a
// waitable timer and a stop event for the thread.
#ifdef _WIN32
struct SlotTimer {
  UINT uMultimediaId;
  HANDLE hWaitable;
  HANDLE hStop;
};
#else
struct SlotTimer {
  int iTimerFd;
  ZRT_HANDLE hStop;
};
#endif

struct TimerSlot {
  std::atomic<uint32_t> uState;
  std::atomic<uint32_t> uStopFlag;
  std::atomic<uint32_t> uInCallback;  // multimedia callbacks under way (never reset)
  uint32_t uId;
  TimerCallback pfnCallback;
  void* pUser;
  uint32_t uPeriodMs;
  SlotTimer stTimer;
  ZRT_HANDLE hThread;  // null for a multimedia timer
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

// ---- the system timers -------------------------------------------------------
// StartThreadTimer creates and arms a timer whose expiries the slot's thread
// waits for (first in 1 ms, then every period; a period of 0 fires once);
// WaitForExpiry waits for the next one (false: the thread is to end).
#ifdef _WIN32
const UINT kSystemTimerResolutionMs = 1;

void ResetSlotTimer(TimerSlot* pSlot) { pSlot->stTimer = SlotTimer{0, nullptr, nullptr}; }

void CloseSlotTimer(TimerSlot* pSlot) {
  if (pSlot->stTimer.hWaitable) {
    CloseHandle(pSlot->stTimer.hWaitable);
    timeEndPeriod(kSystemTimerResolutionMs);
  }
  if (pSlot->stTimer.hStop) CloseHandle(pSlot->stTimer.hStop);
  ResetSlotTimer(pSlot);
}

// While a waitable timer runs, the system timer ticks every millisecond, so
// that periods hold to it.
bool StartThreadTimer(TimerSlot* pSlot) {
  timeBeginPeriod(kSystemTimerResolutionMs);
  pSlot->stTimer.hWaitable = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  if (!pSlot->stTimer.hWaitable) {
    timeEndPeriod(kSystemTimerResolutionMs);
    return false;
  }
  pSlot->stTimer.hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!pSlot->stTimer.hStop) return false;
  LARGE_INTEGER liDue;
  liDue.QuadPart = -static_cast<LONGLONG>(kFirstExpiryUs) * 10;  // relative, in 100 ns
  return SetWaitableTimer(pSlot->stTimer.hWaitable, &liDue, static_cast<LONG>(pSlot->uPeriodMs), nullptr, nullptr,
                          TRUE) != FALSE;
}

void SignalStop(TimerSlot* pSlot) {
  pSlot->uStopFlag.store(1, std::memory_order_release);
  SetEvent(pSlot->stTimer.hStop);
}

bool WaitForExpiry(TimerSlot* pSlot) {
  HANDLE ahWait[2] = {pSlot->stTimer.hWaitable, pSlot->stTimer.hStop};
  return WaitForMultipleObjects(2, ahWait, FALSE, INFINITE) == WAIT_OBJECT_0;
}

void CALLBACK MultimediaTimerProc(UINT, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR);

// The system's multimedia timer: the first call after one period, then every
// period, on the system's timer thread. No call starts once timeKillEvent has
// returned (TIME_KILL_SYNCHRONOUS).
bool StartMultimediaTimer(TimerSlot* pSlot) {
  pSlot->stTimer.uMultimediaId = timeSetEvent(pSlot->uPeriodMs, 0, MultimediaTimerProc, pSlot->uId,
                                              TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
  return pSlot->stTimer.uMultimediaId != 0;
}

bool KillMultimediaTimer(TimerSlot* pSlot) {
  bool bKilled = timeKillEvent(pSlot->stTimer.uMultimediaId) == TIMERR_NOERROR;
  pSlot->stTimer.uMultimediaId = 0;
  return bKilled;
}
#else
void ResetSlotTimer(TimerSlot* pSlot) { pSlot->stTimer = SlotTimer{-1, nullptr}; }

void CloseSlotTimer(TimerSlot* pSlot) {
  if (pSlot->stTimer.iTimerFd >= 0) close(pSlot->stTimer.iTimerFd);
  if (pSlot->stTimer.hStop) ZRT_WakeUpDestroy(pSlot->stTimer.hStop);
  ResetSlotTimer(pSlot);
}

bool StartThreadTimer(TimerSlot* pSlot) {
  pSlot->stTimer.iTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  pSlot->stTimer.hStop = ZRT_WakeUpCreate();
  if (pSlot->stTimer.iTimerFd < 0 || !pSlot->stTimer.hStop) return false;
  struct itimerspec stSpec = {};
  stSpec.it_value.tv_nsec = kFirstExpiryUs * 1000;
  stSpec.it_interval.tv_sec = pSlot->uPeriodMs / 1000;
  stSpec.it_interval.tv_nsec = static_cast<long>(pSlot->uPeriodMs % 1000) * 1000000L;
  return timerfd_settime(pSlot->stTimer.iTimerFd, 0, &stSpec, nullptr) == 0;
}

void SignalStop(TimerSlot* pSlot) {
  pSlot->uStopFlag.store(1, std::memory_order_release);
  ZRT_WakeUpSignal(pSlot->stTimer.hStop);
}

bool WaitForExpiry(TimerSlot* pSlot) {
  for (;;) {
    ZRT_WaitSocket stTimer = {pSlot->stTimer.iTimerFd, ZRT_WAIT_READ, 0};
    int nRet = ZRT_WakeUpWait(pSlot->stTimer.hStop, &stTimer, 1, -1);
    if (nRet != 0) return false;
    if (stTimer.uReady == 0) continue;
    uint64_t ullExpirations = 0;
    if (read(pSlot->stTimer.iTimerFd, &ullExpirations, sizeof(ullExpirations)) == sizeof(ullExpirations)) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
  }
}

// No multimedia timer here: the callers fall back to a timer thread.
bool StartMultimediaTimer(TimerSlot*) { return false; }
bool KillMultimediaTimer(TimerSlot*) { return true; }
#endif

// ---- the table --------------------------------------------------------------
void ClearSlot(TimerSlot* pSlot) {
  CloseSlotTimer(pSlot);
  pSlot->pfnCallback = nullptr;
  pSlot->pUser = nullptr;
  pSlot->hThread = nullptr;
  pSlot->uStopFlag.store(0, std::memory_order_relaxed);
  pSlot->uState.store(kSlotFree, std::memory_order_release);
}

// Joins the slot's thread, which has ended or is about to (for a multimedia
// timer: waits for the calls under way), and frees the slot.
void ReleaseSlot(TimerSlot* pSlot) {
  if (pSlot->hThread) {
    ZRT_Thread_Wait(pSlot->hThread);
  } else {
    while (pSlot->uInCallback.load(std::memory_order_acquire) != 0) ZRT_Sleep(kKillPollMs);
  }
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

#ifdef _WIN32
// The system's timer thread: the slot's index is the user data.
void CALLBACK MultimediaTimerProc(UINT, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR) {
  if (dwUser >= kTimerSlotCount) return;
  TimerSlot* pSlot = &g_aTimerSlots[dwUser];
  pSlot->uInCallback.fetch_add(1, std::memory_order_acq_rel);
  if (pSlot->uState.load(std::memory_order_acquire) == kSlotRunning && pSlot->pfnCallback) {
    t_pOwnSlot = pSlot;
    pSlot->pfnCallback(pSlot->uId, pSlot->pUser);
    t_pOwnSlot = nullptr;
  }
  pSlot->uInCallback.fetch_sub(1, std::memory_order_acq_rel);
}
#endif

// Starts the slot's thread on a timer of its own.
bool StartTimerThread(TimerSlot* pSlot) {
  if (!StartThreadTimer(pSlot)) {
    VQC_LOG(5, kTag, "VQC_SetTimer error, timer set-up failed, errno:%u", GetOsLastError());
    return false;
  }
  pSlot->hThread = ZRT_Thread_Create(TimerThread, pSlot, 0, 0);
  if (!pSlot->hThread) {
    VQC_LOG(5, kTag, "VQC_SetTimer error, thread creation failed, err:%u", ZRT_GetSystemLastError());
    return false;
  }
  return true;
}

// A multimedia timer stops at once; the slot is freed when the calls under
// way have returned (at once from inside its own callback). Another thread
// kills it outside the table: the kill waits for a call under way, which may
// use the table. 0, or 0xFFFFFFFF when the system refused the kill (the slot
// is freed all the same).
int32_t KillMultimediaSlot(TimerSlot* pSlot, ZRT_Guard& guard) {
  bool bKilled;
  if (t_pOwnSlot == pSlot) {
    bKilled = KillMultimediaTimer(pSlot);
    ClearSlot(pSlot);
  } else {
    pSlot->uState.store(kSlotStopping, std::memory_order_release);
    guard.Release();
    bKilled = KillMultimediaTimer(pSlot);
    ReleaseSlot(pSlot);
  }
  if (!bKilled) VQC_LOG(5, kTag, "VQC_KillTimer error, multimedia timer kill failed, err:%u", GetOsLastError());
  return bKilled ? 0 : static_cast<int32_t>(kTimerFailed);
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
  pSlot->hThread = nullptr;
  ResetSlotTimer(pSlot);
  if (bUseMultimediaTimer) {
    pSlot->uState.store(kSlotRunning, std::memory_order_release);  // its first call may come at once
    if (StartMultimediaTimer(pSlot)) {
      *puTimerId = pSlot->uId;
      return 0;
    }
    pSlot->uState.store(kSlotFree, std::memory_order_release);
    VQC_LOG(3, kTag, "multimedia timer unavailable, using a timer thread");
  }
  if (!StartTimerThread(pSlot)) {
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
  if (!pSlot->hThread) return KillMultimediaSlot(pSlot, guard);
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
