/*
 * Closes streams that have stayed silent for longer than their time-out. Run cancels the pending
 * timer, has CheckAll visit the handle table, then books the next pass. CheckAll takes an entry's
 * mutex before CheckEntry judges the stream and, if needed, marks the entry closed and sends the
 * close message.
 */
#include "core/Watchdog.h"

#include <inttypes.h>

#include "core/StreamClock.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "foundation/event/TaskScheduler.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"

namespace {

// Streams the watchdog never closes: paused, pushing, not open, DASH and MMSH.
bool IsWatched(VQStream* pStream, VQCObject* pEntry) {
  if (pStream->IsModulePaused()) return false;
  if (pStream->IsPushMode()) return false;
  if (!pEntry->IsOpen()) return false;
  int32_t iProtocol = pStream->GetProtocol();
  return iProtocol != VQC_PROTOCOL_MMSH && iProtocol != VQC_PROTOCOL_DASH;
}

}  // namespace

void Watchdog::Run(void* pArg) {
  VelqonMgr* pMgr = static_cast<VelqonMgr*>(pArg);
  TaskScheduler* pScheduler = pMgr->GetScheduler();
  pScheduler->UnscheduleDelayedTask(pMgr->WatchdogToken());
  CheckAll(pMgr);
  pMgr->WatchdogToken() = pScheduler->ScheduleDelayedTask(VelqonMgr::kWatchdogPeriodUs, &Run, pMgr);
}

void Watchdog::CheckAll(VelqonMgr* pMgr) {
  for (int32_t iId = 0; iId < VelqonMgr::kMaxHandles; ++iId) {
    VQCObject* pEntry = pMgr->GetObject(iId);
    if (!pEntry->GetStream()) continue;
    if (!pEntry->GetMutex()->TryLock()) continue;
    CheckEntry(iId, pEntry);
    pEntry->GetMutex()->Unlock();
  }
}

void Watchdog::CheckEntry(int32_t iId, VQCObject* pEntry) {
  VQStream* pStream = pEntry->GetStream();
  // The stream is read again because CheckAll tested it before the mutex was held.
  if (!pStream || !IsWatched(pStream, pEntry)) return;
  int64_t llLastMs = pStream->GetLastPacketTimeMs();
  int64_t llNowMs = StreamClockNowMs();
  // Signed: a last packet stamped after "now" was read is not silence.
  int64_t llSilentSec = (llNowMs - llLastMs) / 1000;
  // Both sides are whole seconds: with a time-out of 5000 ms, a silence of 5999 ms gives 5 and is
  // kept, while 6000 ms gives 6 and closes.
  if (llSilentSec <= static_cast<int64_t>(pStream->GetTimeout() / 1000)) return;
  MaskedUrl masked(pStream->GetUrl());
  VQC_LOG(2, "VQC", "ReOpen Now[%" PRId64 "]-Get[%" PRId64 "],id[%d],Url[%s]", llNowMs / 1000,
          llLastMs / 1000, iId, masked.Get());
  // Set first, so the entry already reads closed when the message goes out.
  pEntry->SetStatus(VQCObject::kStatusClosed);
  pStream->StreamCloseMsg(llSilentSec);
}
