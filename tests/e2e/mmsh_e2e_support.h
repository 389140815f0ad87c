// What the MMSH end-to-end tests share: a stream record with its MMSH module
// made by the factory, the pieces the data callback got, and counts of open
// descriptors and threads.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/INetStream.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "vqc.h"

namespace mmsh_e2e {

inline size_t CountEntries(const char* pszDir) {
  size_t n = 0;
  if (DIR* pDir = opendir(pszDir)) {
    while (dirent* pEntry = readdir(pDir)) n += pEntry->d_name[0] != '.';
    closedir(pDir);
  }
  return n;
}
inline size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
inline size_t Threads() { return CountEntries("/proc/self/task"); }

// A stream record bound to no handle, with the factory's module for protocol 7.
class MmshSession {
 public:
  explicit MmshSession(const std::string& strUrl, uint32_t uTimeoutMs = 3000) {
    EXPECT_EQ(VelqonMgr::Init_Inter(), 0);
    m_pStream = new VQStream();
    m_pStream->SetUrl(strUrl.c_str());
    m_pStream->SetTimeout(uTimeoutMs);
    m_pStream->SetDataCallback(&MmshSession::OnData, this);
    m_pModule = VelqonMgr::GetInstance()->CreateModule(m_pStream, VQC_PROTOCOL_MMSH);
  }
  ~MmshSession() {
    if (m_pModule) m_pModule->Close();
    if (m_pModule) VelqonMgr::GetInstance()->DestroyModule(m_pModule, "");
    delete m_pStream;
  }
  MmshSession(const MmshSession&) = delete;
  MmshSession& operator=(const MmshSession&) = delete;

  INetStream* Module() { return m_pModule; }

  // Runs on each piece, from the completion thread, after it is stored.
  std::function<void(MmshSession*, size_t nPieces)> onPiece;

  std::vector<std::string> Pieces() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vPieces;
  }
  size_t PieceCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vPieces.size();
  }
  int32_t TypeErrors() const { return m_iTypeErrors.load(); }
  // Waits until at least n pieces came, or the time is up.
  bool WaitPieces(size_t n, std::chrono::milliseconds tMax) {
    auto tEnd = std::chrono::steady_clock::now() + tMax;
    while (PieceCount() < n) {
      if (std::chrono::steady_clock::now() > tEnd) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  static void OnData(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
    MmshSession* pSelf = static_cast<MmshSession*>(pUser);
    if (uType != VQC_DATA_BODY) pSelf->m_iTypeErrors.fetch_add(1);
    size_t n;
    {
      std::lock_guard<std::mutex> lock(pSelf->m_mutex);
      pSelf->m_vPieces.emplace_back(reinterpret_cast<char*>(pData), uLen);
      n = pSelf->m_vPieces.size();
    }
    if (pSelf->onPiece) pSelf->onPiece(pSelf, n);
  }

  VQStream* m_pStream = nullptr;
  INetStream* m_pModule = nullptr;
  std::mutex m_mutex;
  std::vector<std::string> m_vPieces;
  std::atomic<int32_t> m_iTypeErrors{0};
};

// The ASF header object's GUID, the first bytes of every ASF file.
inline const std::string& AsfHeaderGuid() {
  static const std::string str("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  return str;
}

}  // namespace mmsh_e2e
