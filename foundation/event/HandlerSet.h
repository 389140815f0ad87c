// The socket handlers of a scheduler: a circular doubly linked list of
// records behind a sentinel (ZRT_INVALID_SOCKET); new records go to the front.
#pragma once

#include <stdint.h>

#include "foundation/event/TaskScheduler.h"

class HandlerDescU {
 public:
  // Links the new record in before pNextHandler (null: a lone sentinel).
  explicit HandlerDescU(HandlerDescU* pNextHandler);
  // Unlinks the record.
  ~HandlerDescU();
  HandlerDescU(const HandlerDescU&) = delete;
  HandlerDescU& operator=(const HandlerDescU&) = delete;

  ZRT_SOCKET m_iSocketNum = ZRT_INVALID_SOCKET;
  uint32_t m_uConditionSet = 0;
  BackgroundHandlerProc* m_pfnHandlerProc = nullptr;
  void* m_pClientData = nullptr;
  uint32_t m_uReadyConditions = 0;  // what the last wait found, filled by the scheduler

 private:
  friend class HandlerSetU;
  friend class HandlerIteratorU;
  HandlerDescU* m_pNext;
  HandlerDescU* m_pPrev;
};

class HandlerSetU {
 public:
  HandlerSetU();
  ~HandlerSetU();  // deletes every record
  HandlerSetU(const HandlerSetU&) = delete;
  HandlerSetU& operator=(const HandlerSetU&) = delete;

  // Creates or updates the socket's record; false when it cannot be allocated.
  bool AssignHandler(ZRT_SOCKET iSocket, uint32_t uConditionSet, BackgroundHandlerProc* pfnHandler,
                     void* pClientData);
  void ClearHandler(ZRT_SOCKET iSocket);
  void MoveHandler(ZRT_SOCKET iOldSocket, ZRT_SOCKET iNewSocket);
  HandlerDescU* Lookup(ZRT_SOCKET iSocket);
  uint32_t Count() const { return m_uCount; }

 private:
  friend class HandlerIteratorU;
  HandlerDescU m_sentinel;
  uint32_t m_uCount = 0;
};

class HandlerIteratorU {
 public:
  explicit HandlerIteratorU(HandlerSetU& handlers);
  // The next record from the front; null at the end.
  HandlerDescU* Next();
  void Reset();

 private:
  HandlerSetU& m_handlers;
  HandlerDescU* m_pNextPtr;
};
