// A doubly linked list of nodes that the list owns. Nodes are allocated with
// new by the user (as any type derived from SimpleListNode) and released by
// Clear through their virtual destructor, so a node's own members go with it.
#pragma once

#include <stdint.h>

struct SimpleListNode {
  SimpleListNode* m_pNext = nullptr;
  SimpleListNode* m_pPrev = nullptr;
  virtual ~SimpleListNode() = default;
};

class SimpleList {
 public:
  SimpleList() { Init(); }
  ~SimpleList() { Clear(); }
  SimpleList(const SimpleList&) = delete;
  SimpleList& operator=(const SimpleList&) = delete;

  // Empties the list without releasing anything.
  void Init();
  // Links pNode after pAfter (null: at the front).
  void InsertAfter(SimpleListNode* pAfter, SimpleListNode* pNode);
  void PushBack(SimpleListNode* pNode);
  // Releases every node and empties the list.
  void Clear();

  SimpleListNode* Head() const { return m_pHead; }
  SimpleListNode* Tail() const { return m_pTail; }
  int32_t Count() const { return m_iCount; }

 private:
  SimpleListNode* m_pHead;
  SimpleListNode* m_pTail;
  int32_t m_iCount;
};
