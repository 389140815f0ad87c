// The protocol module for HTTP Live Streaming (protocol 3): one CHLSClient
// that downloads the playlists and segments through nested HTTP handles and
// hands the media format record (type 9) and every segment byte (type 3) to
// the stream's data callback. It sends no messages of its own.
#pragma once

#include <stdint.h>

#include "core/INetStream.h"

class CHLSClient;
class VQStream;

class HTTPLiveStream : public INetStream {
 public:
  // Null when memory is short.
  static HTTPLiveStream* CreateNew(VQStream* pStream);
  ~HTTPLiveStream() override;

  int32_t Open(int64_t llOffset) override;
  int32_t Close() override;

  // Cuts "user[:password]@" out of the stream's URL into the stream record:
  // 1, or 0 when the URL does not begin with http:// or https:// (any case)
  // or memory runs out. The credentials are sent nowhere.
  int32_t ParseUrl();

 private:
  explicit HTTPLiveStream(VQStream* pStream) : m_pStream(pStream) {}

  VQStream* m_pStream;
  CHLSClient* m_pClient = nullptr;
};

// The module factory's entry for protocol 3.
INetStream* CreateHlsStreamModule(VQStream* pStream);
