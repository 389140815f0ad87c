/*
 * Holds an id's mutex for the guard's whole life; ownership is tested after locking, and an
 * outdated generation leaves the id registered.
 */
#include "net/TearDownGuard.h"

#include "net/Manage.h"

TearDownGuard::TearDownGuard(int32_t nManageId, uint32_t uGeneration) : m_nManageId(nManageId) {
  Manage* pManage = Manage::Object();
  if (!pManage || nManageId < 0 || nManageId >= Manage::kMaxIds) return;
  m_pMutex = pManage->getMutex(nManageId);
  m_pMutex->Lock();
  m_bOwner = pManage->IsOwnedBy(nManageId, uGeneration);
}

TearDownGuard::~TearDownGuard() {
  if (m_bOwner) Manage::Object()->Unregister(m_nManageId);
  if (m_pMutex) m_pMutex->Unlock();
}
