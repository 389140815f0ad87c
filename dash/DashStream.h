// The DASH protocol module: plays an MPD manifest's first AdaptationSet (and
// the second's init segment) through a CDASHClient.
#pragma once

#include <stdint.h>

#include "core/INetStream.h"

class CDASHClient;
class VQStream;

class DashStream : public INetStream {
 public:
  static DashStream* CreateNew(VQStream* pStream);
  ~DashStream() override;

  // Returns after the manifest and the init segments: 0 or a result code.
  int32_t Open(int64_t llOffset) override;
  int32_t Close() override;

 private:
  explicit DashStream(VQStream* pStream) : m_pStream(pStream) {}

  VQStream* m_pStream;
  CDASHClient* m_pClient = nullptr;
};

INetStream* CreateDashStreamModule(VQStream* pStream);
