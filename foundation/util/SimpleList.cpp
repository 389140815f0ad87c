/*
 * Links caller-allocated nodes in both directions and deletes them in Clear; PushBack and front
 * insertion both go through InsertAfter.
 */
#include "foundation/util/SimpleList.h"

void SimpleList::Init() {
  m_pHead = nullptr;
  m_pTail = nullptr;
  m_iCount = 0;
}

// pAfter must already be in this list, and pNode in none.
void SimpleList::InsertAfter(SimpleListNode* pAfter, SimpleListNode* pNode) {
  if (pNode == nullptr) return;
  SimpleListNode* pNext = pAfter != nullptr ? pAfter->m_pNext : m_pHead;
  pNode->m_pPrev = pAfter;
  pNode->m_pNext = pNext;
  if (pAfter != nullptr) {
    pAfter->m_pNext = pNode;
  } else {
    m_pHead = pNode;
  }
  if (pNext != nullptr) {
    pNext->m_pPrev = pNode;
  } else {
    m_pTail = pNode;
  }
  ++m_iCount;
}

void SimpleList::PushBack(SimpleListNode* pNode) { InsertAfter(m_pTail, pNode); }

void SimpleList::Clear() {
  if (m_iCount > 0) {
    SimpleListNode* pNode = m_pHead;
    while (pNode != nullptr) {
      // Read before the delete, which destroys the link.
      SimpleListNode* pNext = pNode->m_pNext;
      delete pNode;
      pNode = pNext;
    }
  }
  Init();
}
