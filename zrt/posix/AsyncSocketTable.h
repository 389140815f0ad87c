// Process-wide table from descriptor number to the socket's current
// asynchronous state. Each slot counts generations, so an epoll token of an
// old state never matches the state of a later socket with the same number.
// Used by every thread that binds, posts or closes and by the workers: a mutex
// per slot guards state and generation; chunks are published atomically once.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>

class AsyncQueue;
class AsyncSocket;

class AsyncSocketTable {
 public:
  static AsyncSocketTable& Instance();

  // Creates and installs the state of a newly bound socket; null when the
  // number already has one, is out of range, or memory runs out.
  std::shared_ptr<AsyncSocket> Install(int iSockFd, bool bStream, const std::shared_ptr<AsyncQueue>& pQueue);
  // The current state of the number (any generation); null when unbound.
  std::shared_ptr<AsyncSocket> Find(int iSockFd);
  // The state only if it is still the one of that generation.
  std::shared_ptr<AsyncSocket> Find(int iSockFd, uint32_t uGeneration);
  // Drops the number's state if it is still pSocket.
  void Remove(int iSockFd, const AsyncSocket* pSocket);

 private:
  struct Slot {
    std::mutex mutex;
    uint32_t uGeneration = 0;
    std::shared_ptr<AsyncSocket> pSocket;
  };
  static constexpr int kChunkBits = 10;
  static constexpr int kChunkSize = 1 << kChunkBits;
  static constexpr int kMaxChunks = 4096;  // descriptor numbers below 4 Mi

  AsyncSocketTable() = default;
  Slot* GetSlot(int iSockFd, bool bCreate);

  std::atomic<Slot*> m_apChunks[kMaxChunks] = {};
};
