// The entry checks of every per-handle export, in their order: the id range,
// start-up, the entry lock (held for the rest of the call) and the stream.
#pragma once

#include <stdint.h>

class VQCObject;
class VQStream;

class HandleScope {
 public:
  // iLine and pszFunc name the export in the log lines.
  HandleScope(int32_t iId, int iLine, const char* pszFunc);
  ~HandleScope();
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;

  // 0 or VQC_ERR_PARAM.
  int32_t CheckId() const;
  // 0 or VQC_ERR_NOT_INIT.
  int32_t CheckStarted() const;
  // Locks the entry mutex until the scope ends (or Unlock): 0. From inside a
  // callback of a stream whose close or destroy is under way the lock is not
  // taken, also when the wait for it has begun (its holder may be waiting for
  // this very callback to return): VQC_ERR_STATE or VQC_ERR_NO_STREAM.
  int32_t Lock();
  void Unlock();
  // 0 or VQC_ERR_NO_STREAM; a stream whose destroy is under way counts as none.
  int32_t CheckStream();
  // All four in order.
  int32_t Enter();

  VQCObject* Entry() const { return m_pEntry; }
  VQStream* Stream() const { return m_pStream; }

 private:
  int32_t m_iId;
  int m_iLine;
  const char* m_pszFunc;
  VQCObject* m_pEntry = nullptr;
  VQStream* m_pStream = nullptr;
  bool m_bLocked = false;
};
