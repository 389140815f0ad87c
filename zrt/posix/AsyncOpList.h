// First-in first-out list of operations, linked through the operations (no
// allocation, so queuing a completion cannot fail).
#pragma once

#include "AsyncOp.h"

class AsyncOpList {
 public:
  AsyncOpList() = default;
  AsyncOpList(const AsyncOpList&) = delete;
  AsyncOpList& operator=(const AsyncOpList&) = delete;

  bool IsEmpty() const { return m_pHead == nullptr; }
  AsyncOp* Front() const { return m_pHead; }

  void PushBack(AsyncOp* pOp) {
    pOp->pNext = nullptr;
    if (m_pTail) {
      m_pTail->pNext = pOp;
    } else {
      m_pHead = pOp;
    }
    m_pTail = pOp;
  }

  // Moves every operation of other to the end of this list.
  void Splice(AsyncOpList& other) {
    if (!other.m_pHead) return;
    if (m_pTail) {
      m_pTail->pNext = other.m_pHead;
    } else {
      m_pHead = other.m_pHead;
    }
    m_pTail = other.m_pTail;
    other.m_pHead = other.m_pTail = nullptr;
  }

  AsyncOp* PopFront() {
    AsyncOp* pOp = m_pHead;
    if (pOp) {
      m_pHead = pOp->pNext;
      if (!m_pHead) m_pTail = nullptr;
      pOp->pNext = nullptr;
    }
    return pOp;
  }

 private:
  AsyncOp* m_pHead = nullptr;
  AsyncOp* m_pTail = nullptr;
};
