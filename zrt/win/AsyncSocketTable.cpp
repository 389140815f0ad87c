/*
 * Keeps one entry per socket handle under a single mutex: Install fills it, NoteTied records the
 * port once the system has accepted the tie, and Remove drops the state but keeps a tied entry for
 * a later bind. Queues call in here with their own mutex held, so nothing under this lock may call
 * back into a queue.
 */
#include "AsyncSocketTable.h"

#include <new>

#include "AsyncSocket.h"

AsyncSocketTable& AsyncSocketTable::Instance() {
  // Never destroyed: workers may still look sockets up during static destruction.
  static AsyncSocketTable* s_pTable = new AsyncSocketTable();
  return *s_pTable;
}

std::shared_ptr<AsyncSocket> AsyncSocketTable::Install(SOCKET s, bool bStream,
                                                       const std::shared_ptr<AsyncQueue>& pQueue, HANDLE hPort,
                                                       bool* pbTied) {
  std::lock_guard<std::mutex> lock(m_mutex);
  try {
    Entry& entry = m_mapEntries[s];
    // After a bind and detach on one port, pSocket is null and hPort matches, so a second bind
    // passes and learns through pbTied to skip the association.
    if (entry.pSocket || (entry.hPort && entry.hPort != hPort)) return nullptr;
    entry.pSocket = std::make_shared<AsyncSocket>(s, bStream, pQueue);
    *pbTied = entry.hPort == hPort;
    return entry.pSocket;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void AsyncSocketTable::NoteTied(SOCKET s, HANDLE hPort) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapEntries.find(s);
  if (it != m_mapEntries.end()) it->second.hPort = hPort;
}

std::shared_ptr<AsyncSocket> AsyncSocketTable::Find(SOCKET s) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapEntries.find(s);
  return it == m_mapEntries.end() ? nullptr : it->second.pSocket;
}

void AsyncSocketTable::Remove(SOCKET s, const AsyncSocket* pSocket) {
  std::shared_ptr<AsyncSocket> pDropped;  // released outside the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapEntries.find(s);
  // A newer bind may have installed another state under the same handle; that one must stay.
  if (it == m_mapEntries.end() || it->second.pSocket.get() != pSocket) return;
  pDropped = std::move(it->second.pSocket);
  if (!it->second.hPort) m_mapEntries.erase(it);
}

void AsyncSocketTable::UntiePort(HANDLE hPort) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_mapEntries) {
    // The marker is non-null and equals no real port, so Install refuses the socket until Forget,
    // even if a new port reuses the old handle value.
    if (entry.second.hPort == hPort) entry.second.hPort = INVALID_HANDLE_VALUE;
  }
}

void AsyncSocketTable::Forget(SOCKET s) {
  std::shared_ptr<AsyncSocket> pDropped;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapEntries.find(s);
  if (it == m_mapEntries.end()) return;
  pDropped = std::move(it->second.pSocket);
  m_mapEntries.erase(it);
}
