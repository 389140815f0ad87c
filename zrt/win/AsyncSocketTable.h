// Process-wide table from socket handle to its current asynchronous state and
// to the completion port the handle was tied to (Windows cannot undo that
// tie: a socket bound again after an unbind must use the same port, and one
// whose port was closed can be bound no more).
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "zrt.h"

class AsyncQueue;
class AsyncSocket;

class AsyncSocketTable {
 public:
  static AsyncSocketTable& Instance();

  // Creates and installs the state of a socket being bound to the port;
  // null when it has one, is tied to another port, or memory runs out.
  // *pbTied tells whether the handle is tied to hPort already.
  std::shared_ptr<AsyncSocket> Install(SOCKET s, bool bStream, const std::shared_ptr<AsyncQueue>& pQueue,
                                       HANDLE hPort, bool* pbTied);
  // Records that the handle is now tied to the port.
  void NoteTied(SOCKET s, HANDLE hPort);
  // The current state; null when unbound.
  std::shared_ptr<AsyncSocket> Find(SOCKET s);
  // Drops the state if it is still pSocket (the tie stays).
  void Remove(SOCKET s, const AsyncSocket* pSocket);
  // The port is closing: its sockets can be bound to no queue any more.
  void UntiePort(HANDLE hPort);
  // Forgets the handle entirely: it is being closed.
  void Forget(SOCKET s);

 private:
  struct Entry {
    std::shared_ptr<AsyncSocket> pSocket;
    HANDLE hPort = nullptr;
  };
  AsyncSocketTable() = default;

  std::mutex m_mutex;
  std::unordered_map<SOCKET, Entry> m_mapEntries;
};
