// Marks, per thread, that a host callback of a stream is running, so that a
// VQC_Close or VQC_Destroy from inside it can be told apart and deferred.
#pragma once

#include <stdint.h>

class VQStream;

class HostCallbackFrame {
 public:
  explicit HostCallbackFrame(const VQStream* pStream);
  ~HostCallbackFrame();
  HostCallbackFrame(const HostCallbackFrame&) = delete;
  HostCallbackFrame& operator=(const HostCallbackFrame&) = delete;

  // True while this thread runs inside a host callback of the stream.
  static bool IsActive(const VQStream* pStream);
  // How many host callbacks of the stream this thread runs inside (nested).
  static int32_t CountActive(const VQStream* pStream);

 private:
  const VQStream* m_pStream;
  HostCallbackFrame* m_pOuter;
};
