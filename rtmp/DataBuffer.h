// A byte buffer of fixed capacity whose storage comes with the first write.
// Every operation holds the buffer's own mutex for its whole run.
#pragma once

#include <stdint.h>

#include <mutex>

class DataBuffer {
 public:
  DataBuffer() = default;
  ~DataBuffer() { Release(); }
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;

  // Sets the capacity; length 0, no storage yet.
  void Init(int32_t nCapacity);
  // Frees the storage.
  void Release();
  // Length 0, read position at the start (the storage stays).
  void Reset();
  int32_t GetLen() const;
  // The stored bytes; null before the first write.
  uint8_t* GetData() const;
  // Appends n bytes: 0, or -2 for null bytes, a negative n, no storage or no room (nothing written).
  int32_t Write(const uint8_t* pData, int32_t n);
  // Drops the first n bytes: 0, or -2 for a negative n, no storage or n above the length.
  int32_t Skip(int32_t n);
  // Keeps the first n bytes (n from 0 to the length).
  void Truncate(int32_t n);

 private:
  mutable std::mutex m_mutex;
  int32_t m_nLen = 0;
  int32_t m_nCapacity = 0;
  uint8_t* m_pStorage = nullptr;
};
