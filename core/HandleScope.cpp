/*
 * Runs the checks that come before work on a handle and holds the entry mutex until the scope
 * ends. Enter stops at the first failure. The order matters: Lock uses the manager instance and
 * the id without testing them, and CheckStream reads the entry pointer that Lock sets.
 */
#include "core/HandleScope.h"

#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "foundation/log/Log.h"
#include "vqc.h"
#include "zrt.h"

namespace {
// How often a call from inside a callback tries the entry mutex again.
const uint32_t kCallbackLockRetryMs = 1;
}  // namespace

HandleScope::HandleScope(int32_t iId, int iLine, const char* pszFunc)
    : m_iId(iId), m_iLine(iLine), m_pszFunc(pszFunc) {}

HandleScope::~HandleScope() {
  if (m_bLocked) m_pEntry->GetMutex()->Unlock();
}

int32_t HandleScope::CheckId() const {
  if (m_iId >= 0 && m_iId < VelqonMgr::kMaxHandles) return 0;
  WriteLog(5, "VQC", "<[%d] - %s> <Parameter is invalid,Id[%d]>", m_iLine, m_pszFunc, m_iId);
  return VQC_ERR_PARAM;
}

int32_t HandleScope::CheckStarted() const {
  if (VelqonMgr::IsInitialised()) return 0;
  WriteLog(5, "VQC", "<[%d] - %s> <VelqonMgr is init failed or plugin load failed,id[%d]>", m_iLine,
           m_pszFunc, m_iId);
  return VQC_ERR_NOT_INIT;
}

int32_t HandleScope::Lock() {
  // A repeated Lock returns 0 without taking the mutex again, so a single unlock balances it.
  if (m_bLocked) return 0;
  m_pEntry = VelqonMgr::GetInstance()->GetObject(m_iId);
  VQStream* pStream = m_pEntry->GetStream();
  if (pStream && pStream->IsInHostCallback()) {
    // Both flags are read again before each try, 1 ms apart, so a close or destroy that starts
    // during the wait ends it. With both set, destroy decides the result.
    for (;;) {
      if (pStream->IsDestroyRequested()) return VQC_ERR_NO_STREAM;
      if (pStream->IsCloseRequested()) return VQC_ERR_STATE;
      if (m_pEntry->GetMutex()->TryLock()) break;
      ZRT_Sleep(kCallbackLockRetryMs);
    }
  } else {
    m_pEntry->GetMutex()->Lock();
  }
  m_bLocked = true;
  return 0;
}

void HandleScope::Unlock() {
  if (!m_bLocked) return;
  m_pEntry->GetMutex()->Unlock();
  m_bLocked = false;
}

int32_t HandleScope::CheckStream() {
  m_pStream = m_pEntry->GetStream();
  if (m_pStream && !m_pStream->IsDestroyRequested()) return 0;
  // Stream() is null after this failure, but the mutex stays held until Unlock or the destructor.
  m_pStream = nullptr;
  WriteLog(5, "VQC", "<[%d] - %s> <VQCObject GetPtr is Null,id[%d]>", m_iLine, m_pszFunc, m_iId);
  return VQC_ERR_NO_STREAM;
}

int32_t HandleScope::Enter() {
  int32_t nRet = CheckId();
  if (nRet == 0) nRet = CheckStarted();
  if (nRet == 0) nRet = Lock();
  return nRet != 0 ? nRet : CheckStream();
}
