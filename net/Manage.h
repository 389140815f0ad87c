// Process-wide registry of the objects that post asynchronous I/O. Each of
// 4096 ids has a used flag, a generation (a new value for every owner of the
// id) and a re-entrant mutex of its own; completion callbacks lock the id's
// mutex and touch their object only while the id still belongs to it (see
// CompletionGuard).
#pragma once

#include <stdint.h>

#include <atomic>

#include "zrt.h"

class Manage {
 public:
  static const int32_t kMaxIds = 4096;
  static const int32_t kNoId = -1;

  // The registry, created on first use and never destroyed; null when the
  // allocation fails (the next call tries again).
  static Manage* Object();

  // Takes a free id and marks it used: the id, or -1 when the registry is full.
  void Register(int32_t* pnManageId);
  // Also gives the generation the id has for this owner.
  void Register(int32_t* pnManageId, uint32_t* puGeneration);
  // Frees the id; its mutex is left alone. An id outside 0..4095 changes nothing.
  void Unregister(int32_t nManageId);
  // Null for an id outside 0..4095. No lock is taken.
  ZRT_Mutex* getMutex(int32_t nManageId);
  // 1 while the id is in use, else 0 (also outside 0..4095). No lock is taken.
  int32_t isUsed(int32_t nManageId);
  // The generation of the id's current (or last) owner; 0 outside 0..4095.
  uint32_t GetGeneration(int32_t nManageId);
  // True while the id is in use by the owner that got this generation.
  bool IsOwnedBy(int32_t nManageId, uint32_t uGeneration);
  // A free id (random draws first, then a scan), or -1.
  int32_t AllocId();

 private:
  // Used flag in bit 0, generation above it: one word, so that a reader never
  // pairs the flag of one owner with the generation of another.
  static const uint64_t kUsedBit = 1;

  Manage();
  Manage(const Manage&) = delete;
  Manage& operator=(const Manage&) = delete;

  static bool IsValidId(int32_t nManageId) { return nManageId >= 0 && nManageId < kMaxIds; }
  bool IsFree(int32_t nManageId) const;

  ZRT_Mutex m_aMutexes[kMaxIds];
  std::atomic<uint64_t> m_aState[kMaxIds];
};
