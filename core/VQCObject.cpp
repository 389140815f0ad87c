/*
 * Publishes stream records through atomics, so threads without the entry mutex can test whether a
 * handle still holds the record they remember.
 */
#include "core/VQCObject.h"

namespace {
std::atomic<uint32_t> g_uNextGeneration{0};
}

VQCObject::~VQCObject() {
  m_pStream.store(nullptr);
  m_uStatus.store(kStatusFree);
}

bool VQCObject::Holds(const VQStream* pStream, uint32_t uGeneration) const {
  return pStream != nullptr && GetStream() == pStream && GetGeneration() == uGeneration;
}

// The pointer goes last: a reader that acquires it also sees its generation.
void VQCObject::Bind(VQStream* pStream, uint32_t uGeneration) {
  m_uGeneration.store(uGeneration, std::memory_order_release);
  m_uStatus.store(kStatusFree, std::memory_order_release);
  m_pStream.store(pStream, std::memory_order_release);
}

void VQCObject::Unbind() {
  m_pStream.store(nullptr, std::memory_order_release);
  m_uStatus.store(kStatusFree, std::memory_order_release);
}

uint32_t VQCObject::NextGeneration() {
  uint32_t uGeneration = g_uNextGeneration.fetch_add(1) + 1;
  // Wrapping past 0xFFFFFFFF gives 0, the never-bound value, so 0 is skipped.
  return uGeneration != 0 ? uGeneration : g_uNextGeneration.fetch_add(1) + 1;
}
