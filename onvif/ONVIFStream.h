// The protocol module for ONVIF URLs: its open asks the device for the stream
// URI and plays it over an inner RTSP module.
#pragma once

#include <stdint.h>

#include "core/INetStream.h"

class ONVIFClient;
class VQStream;

class ONVIFStream : public INetStream {
 public:
  static ONVIFStream* CreateNew(VQStream* pStream);
  ~ONVIFStream() override;

  int32_t Open(int64_t llOffset) override;
  int32_t Close() override;

 private:
  explicit ONVIFStream(VQStream* pStream);
  // Cuts "user[:password]@" (percent-decoded) out of an http:// URL into the
  // record: 1, or 0 for another scheme or when memory runs out.
  int32_t ParseUrl();

  VQStream* m_pStream;
  ONVIFClient* m_pClient = nullptr;
};

// The module factory's entry for protocol 5.
INetStream* CreateOnvifStreamModule(VQStream* pStream);
