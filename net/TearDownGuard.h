// The tear-down side of the completion rule: an object that posts
// asynchronous I/O is released under its registry id's mutex, so that a
// completion waiting on that mutex finds the id no longer owned and only frees
// its record.
//
//   {
//     TearDownGuard guard(m_nManageId, m_uManageGeneration);
//     DisConnect();        // release sockets and buffers
//     ...                  // free the object
//   }                      // the id is unregistered (when still owned), then unlocked
#pragma once

#include <stdint.h>

#include "zrt.h"

class TearDownGuard {
 public:
  // Locks the id's mutex when the registry exists and the id is valid.
  TearDownGuard(int32_t nManageId, uint32_t uGeneration);
  // Unregisters the id when this owner still holds it, then unlocks.
  ~TearDownGuard();
  TearDownGuard(const TearDownGuard&) = delete;
  TearDownGuard& operator=(const TearDownGuard&) = delete;

  // True when the id was still registered to this owner.
  bool IsOwner() const { return m_bOwner; }

 private:
  ZRT_Mutex* m_pMutex = nullptr;
  int32_t m_nManageId;
  bool m_bOwner = false;
};
