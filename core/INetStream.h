// The protocol-module interface: the core reaches every protocol only through
// these operations, and a module talks back only through its stream record.
// Called on host threads and the event loop under the handle's entry mutex;
// the pause flag is atomic, as the watchdog reads it without that mutex.
#pragma once

#include <stdint.h>

#include <atomic>

#include "vqc.h"

class INetStream {
 public:
  INetStream() = default;
  virtual ~INetStream();
  INetStream(const INetStream&) = delete;
  INetStream& operator=(const INetStream&) = delete;

  // Runs on the host thread with the handle's entry mutex held; sets the
  // record's work status to 0 when the stream is established.
  virtual int32_t Open(int64_t llOffset) = 0;
  // Sets the record's work status to 1; the module may be opened again afterwards.
  virtual int32_t Close() = 0;
  // Pause, resume, scale and seek: VQC_ERR_NOT_SUPPORTED unless the module overrides it.
  virtual int32_t ChangeStatus(VQC_CTRL_INFO* pCtrl, int32_t iCtrlType);
  // Non-zero while paused: the silence watchdog leaves the stream alone.
  virtual int32_t GetPauseState();
  // Push streams: VQC_ERR_NOT_SUPPORTED unless the module overrides it.
  virtual int32_t InputData(uint32_t uDataType, uint8_t* pData, uint32_t uLen);

 protected:
  void SetPaused(bool bPaused) { m_uPaused.store(bPaused ? 1 : 0); }

  std::atomic<uint32_t> m_uPaused{0};
};
