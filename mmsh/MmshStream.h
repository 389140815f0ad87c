// The MMSH protocol module (ASF over HTTP). VQC_Create refuses the protocol;
// the module factory still makes it for protocol 7.
// Open comes from host threads, Close also from inside the data callback on a
// completion worker; a leaf mutex guards the client pointer and the flags.
#pragma once

#include <stdint.h>

#include <mutex>

#include "core/INetStream.h"

class CMMSHClient;
class VQStream;

// The factory's create function: a new module, or null.
INetStream* CreateMmshStreamModule(VQStream* pStream);

class MmshStream : public INetStream {
 public:
  static MmshStream* CreateNew(VQStream* pStream);
  ~MmshStream() override;

  // VQC_ERR_PARAM for an offset or no data callback; 0 when already open;
  // VQC_ERR_CREATE when no client can be made; else the client's open result.
  int32_t Open(int64_t llOffset) override;
  // VQC_ERR_STATE when not open. Also from inside the data callback, and while
  // an open runs on another thread (that open then fails).
  int32_t Close() override;

 private:
  explicit MmshStream(VQStream* pStream) : m_pStream(pStream) {}

  VQStream* m_pStream;
  std::mutex m_mutex;  // the fields below; never held across the client's work
  CMMSHClient* m_pClient = nullptr;
  bool m_bOpening = false;
  bool m_bCloseAsked = false;
};
