// The rule every completion callback follows before it touches the object
// that posted the operation: lock the poster's registry mutex, check that the
// handle entry still holds the stream record of posting time and that the
// registry id still belongs to the poster (same generation), and free the
// context record exactly once, before the mutex is released.
//
//   void OnDone(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext) {
//     MyRecord* pRecord = static_cast<MyRecord*>(pContext);
//     CompletionGuard guard(pRecord, pRecord ? pRecord->Owner() : CompletionOwner(), &MyRecord::Free);
//     if (!guard.IsLive()) return;
//     ... use the object; guard.TakeRecord() to post the record again ...
//   }
#pragma once

#include <stdint.h>

#include "zrt.h"

class VQStream;

// What a context record tells about the object that posted it.
struct CompletionOwner {
  int32_t iStreamId = -1;             // handle id; -1: no handle-entry test (short form)
  const VQStream* pcObject = nullptr;  // the record the handle entry held at posting time
  int32_t nManageId = -1;              // registry id of the poster; -1 is never live
  uint32_t uManageGeneration = 0;      // the id's generation when the poster registered
};

class CompletionGuard {
 public:
  typedef void (*RecordFreeFunc)(void* pRecord);

  // Holds the id's mutex (when the id is valid) until the guard ends. A null
  // record is logged and never live; a null free function leaves the record alone.
  CompletionGuard(void* pRecord, const CompletionOwner& stOwner, RecordFreeFunc pfnFree);
  // Frees the record (unless taken), then releases the mutex.
  ~CompletionGuard();
  CompletionGuard(const CompletionGuard&) = delete;
  CompletionGuard& operator=(const CompletionGuard&) = delete;

  // True when the poster still exists: the object may be used.
  bool IsLive() const { return m_bLive; }
  // Hands the record on (e.g. posted again); the guard will not free it.
  void* TakeRecord();

 private:
  static bool EntryHolds(int32_t iStreamId, const VQStream* pcObject);
  bool CheckOwner(const CompletionOwner& stOwner);

  ZRT_Mutex* m_pMutex = nullptr;
  void* m_pRecord;
  RecordFreeFunc m_pfnFree;
  bool m_bLive = false;
};
