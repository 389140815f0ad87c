/*
 * Stores one record per registered socket in a ring whose sentinel is part of the set, so linking
 * and unlinking need no special case for an empty list. Records link themselves in on construction
 * and out on destruction; the set adjusts only the count. Lookups walk the ring from the front.
 */
#include "foundation/event/HandlerSet.h"

#include <new>

HandlerDescU::HandlerDescU(HandlerDescU* pNextHandler) {
  if (pNextHandler == nullptr) {
    m_pNext = this;
    m_pPrev = this;
    return;
  }
  m_pNext = pNextHandler;
  m_pPrev = pNextHandler->m_pPrev;
  // The old predecessor has to be read before this line overwrites it.
  pNextHandler->m_pPrev = this;
  m_pPrev->m_pNext = this;
}

HandlerDescU::~HandlerDescU() {
  m_pNext->m_pPrev = m_pPrev;
  m_pPrev->m_pNext = m_pNext;
}

HandlerSetU::HandlerSetU() : m_sentinel(nullptr) {}

// Each delete unlinks its record, which moves the sentinel's next pointer on and ends the loop.
HandlerSetU::~HandlerSetU() {
  while (m_sentinel.m_pNext != &m_sentinel) delete m_sentinel.m_pNext;
}

bool HandlerSetU::AssignHandler(ZRT_SOCKET iSocket, uint32_t uConditionSet, BackgroundHandlerProc* pfnHandler,
                                void* pClientData) {
  HandlerDescU* pHandler = Lookup(iSocket);
  if (pHandler == nullptr) {
    pHandler = new (std::nothrow) HandlerDescU(m_sentinel.m_pNext);
    if (pHandler == nullptr) return false;
    pHandler->m_iSocketNum = iSocket;
    ++m_uCount;
  }
  pHandler->m_uConditionSet = uConditionSet;
  pHandler->m_pfnHandlerProc = pfnHandler;
  pHandler->m_pClientData = pClientData;
  // Conditions found for an earlier registration must not reach the new handler.
  pHandler->m_uReadyConditions = 0;
  return true;
}

void HandlerSetU::ClearHandler(ZRT_SOCKET iSocket) {
  HandlerDescU* pHandler = Lookup(iSocket);
  if (pHandler == nullptr) return;
  delete pHandler;
  --m_uCount;
}

void HandlerSetU::MoveHandler(ZRT_SOCKET iOldSocket, ZRT_SOCKET iNewSocket) {
  HandlerDescU* pHandler = Lookup(iOldSocket);
  if (pHandler != nullptr) pHandler->m_iSocketNum = iNewSocket;
}

HandlerDescU* HandlerSetU::Lookup(ZRT_SOCKET iSocket) {
  HandlerIteratorU iter(*this);
  HandlerDescU* pHandler;
  while ((pHandler = iter.Next()) != nullptr) {
    if (pHandler->m_iSocketNum == iSocket) break;
  }
  return pHandler;
}

HandlerIteratorU::HandlerIteratorU(HandlerSetU& handlers) : m_handlers(handlers) { Reset(); }

// The position advances before the record is returned, so the caller may delete that record and go
// on, but not the one after it.
HandlerDescU* HandlerIteratorU::Next() {
  HandlerDescU* pResult = m_pNextPtr;
  if (pResult == &m_handlers.m_sentinel) return nullptr;
  m_pNextPtr = pResult->m_pNext;
  return pResult;
}

void HandlerIteratorU::Reset() { m_pNextPtr = m_handlers.m_sentinel.m_pNext; }
