// SRTP reception of one subsession as the packet hand-off uses it. The
// hand-off only calls this interface; CreateSrtpReceiver is where an
// implementation is plugged in.
#pragma once

#include <stdint.h>

class ISrtpReceiver {
 public:
  virtual ~ISrtpReceiver() = default;

  // Verifies and decrypts one packet in place: 0 with *puLen no longer
  // counting the tag; any other result means the packet must be dropped.
  virtual int32_t Unprotect(uint8_t* pPacket, uint32_t* puLen) = 0;
};

// A receiver for the "a=crypto:" line of the section, or null when the line
// is missing or refused, with *ppszRefusal naming the reason (the section's
// packets are then dropped, never delivered unverified). iStreamId only
// names the stream in log lines.
ISrtpReceiver* CreateSrtpReceiver(const char* pszCryptoLine, int32_t iStreamId, const char** ppszRefusal);
