/*
 * Hands out ids, each with a mutex and an atomic state word that packs a used bit below a
 * generation count. Register and Unregister change the words under one global mutex, while isUsed,
 * GetGeneration and IsOwnedBy read them without it. The generation lets a late completion notice
 * that its id has passed to a new owner.
 */
#include "net/Manage.h"

#include <new>

#include "foundation/log/Log.h"

namespace {

const char* const kTag = "VQC";
const int32_t kRandomDraws = 12;

// Guards creation of the registry, id allocation, Register and Unregister.
// Constant-initialised and never destroyed.
ZRT_Mutex g_registryMutex;
std::atomic<Manage*> g_pRegistry{nullptr};

}  // namespace

Manage::Manage() {
  for (std::atomic<uint64_t>& state : m_aState) state.store(0, std::memory_order_relaxed);
}

Manage* Manage::Object() {
  Manage* pRegistry = g_pRegistry.load(std::memory_order_acquire);
  if (pRegistry) return pRegistry;
  ZRT_Guard guard(g_registryMutex);
  // Looked at again under the lock, since another thread may have created the registry in between.
  // If the allocation fails, null is stored and the next call tries again.
  pRegistry = g_pRegistry.load(std::memory_order_acquire);
  if (!pRegistry) {
    VQC_LOG(2, kTag, "Object new");
    pRegistry = new (std::nothrow) Manage();
    g_pRegistry.store(pRegistry, std::memory_order_release);
  }
  return pRegistry;
}

bool Manage::IsFree(int32_t nManageId) const {
  return (m_aState[nManageId].load(std::memory_order_acquire) & kUsedBit) == 0;
}

// Only finds an id and does not mark it, so Register keeps the mutex until the state is stored.
// The scan after the random draws finds a free id if one exists.
int32_t Manage::AllocId() {
  ZRT_Guard guard(g_registryMutex);
  for (int32_t i = 0; i < kRandomDraws; ++i) {
    int32_t nId = static_cast<int32_t>(ZRT_Rand() % kMaxIds);
    if (IsFree(nId)) return nId;
  }
  for (int32_t nId = 0; nId < kMaxIds; ++nId) {
    if (IsFree(nId)) return nId;
  }
  return kNoId;
}

void Manage::Register(int32_t* pnManageId) {
  uint32_t uGeneration = 0;
  Register(pnManageId, &uGeneration);
}

void Manage::Register(int32_t* pnManageId, uint32_t* puGeneration) {
  ZRT_Guard guard(g_registryMutex);
  int32_t nId = AllocId();
  if (pnManageId) *pnManageId = nId;
  if (puGeneration) *puGeneration = 0;
  if (nId == kNoId) {
    VQC_LOG(5, kTag, "Register err");
    return;
  }
  uint64_t uOld = m_aState[nId].load(std::memory_order_relaxed);
  // With a used bit of 1, state 0 becomes 3 (generation 1), Unregister makes it 2, and the next
  // Register stores 5 (generation 2).
  uint64_t uNew = (((uOld >> 1) + 1) << 1) | kUsedBit;
  m_aState[nId].store(uNew, std::memory_order_release);
  if (puGeneration) *puGeneration = static_cast<uint32_t>(uNew >> 1);
  VQC_LOG(2, kTag, "Register iClientId=%d", nId);
}

void Manage::Unregister(int32_t nManageId) {
  if (!IsValidId(nManageId)) {
    VQC_LOG(5, kTag, "Unregister err");
    return;
  }
  ZRT_Guard guard(g_registryMutex);
  // Drops the used bit alone; the generation stays for the next Register to count on.
  m_aState[nManageId].fetch_and(~kUsedBit, std::memory_order_acq_rel);
  VQC_LOG(2, kTag, "Unregister iClientId=%d", nManageId);
}

ZRT_Mutex* Manage::getMutex(int32_t nManageId) {
  if (!IsValidId(nManageId)) {
    VQC_LOG(5, kTag, "getMutex err");
    return nullptr;
  }
  return &m_aMutexes[nManageId];
}

int32_t Manage::isUsed(int32_t nManageId) {
  if (!IsValidId(nManageId)) {
    VQC_LOG(5, kTag, "isUsed err");
    return 0;
  }
  return IsFree(nManageId) ? 0 : 1;
}

uint32_t Manage::GetGeneration(int32_t nManageId) {
  if (!IsValidId(nManageId)) return 0;
  return static_cast<uint32_t>(m_aState[nManageId].load(std::memory_order_acquire) >> 1);
}

bool Manage::IsOwnedBy(int32_t nManageId, uint32_t uGeneration) {
  if (!IsValidId(nManageId)) return false;
  // A single load, so used bit and generation belong to the same moment.
  uint64_t uState = m_aState[nManageId].load(std::memory_order_acquire);
  return (uState & kUsedBit) != 0 && static_cast<uint32_t>(uState >> 1) == uGeneration;
}
