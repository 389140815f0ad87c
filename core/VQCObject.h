// One entry of the handle table: the stream record behind a handle id, its
// status word and the entry mutex that serialises every call on the handle.
#pragma once

#include <stdint.h>

#include <atomic>

#include "zrt.h"

class VQStream;

class VQCObject {
 public:
  // Status words: 0 created or free, 1 closed, 5 open; 4 and above count as open
  // (the HTTP module writes 3 and 4).
  static constexpr uint32_t kStatusFree = 0;
  static constexpr uint32_t kStatusClosed = 1;
  static constexpr uint32_t kStatusOpenFrom = 4;
  static constexpr uint32_t kStatusOpen = 5;

  VQCObject() = default;
  ~VQCObject();
  VQCObject(const VQCObject&) = delete;
  VQCObject& operator=(const VQCObject&) = delete;

  // Read without the entry mutex by completion callbacks and the event loop.
  VQStream* GetStream() const { return m_pStream.load(std::memory_order_acquire); }
  uint32_t GetStatus() const { return m_uStatus.load(std::memory_order_acquire); }
  void SetStatus(uint32_t uStatus) { m_uStatus.store(uStatus, std::memory_order_release); }
  bool IsOpen() const { return GetStatus() >= kStatusOpenFrom; }
  ZRT_Mutex* GetMutex() { return &m_mutex; }

  // The generation of the record the entry holds: a new value for every record
  // bound, so that a deferred task never acts on a re-created handle.
  uint32_t GetGeneration() const { return m_uGeneration.load(std::memory_order_acquire); }
  bool Holds(const VQStream* pStream, uint32_t uGeneration) const;

  // Under the entry mutex: binds a new record (status 0), or frees the entry.
  void Bind(VQStream* pStream, uint32_t uGeneration);
  void Unbind();

  static uint32_t NextGeneration();

 private:
  std::atomic<VQStream*> m_pStream{nullptr};
  std::atomic<uint32_t> m_uStatus{kStatusFree};
  std::atomic<uint32_t> m_uGeneration{0};
  ZRT_Mutex m_mutex;
};
