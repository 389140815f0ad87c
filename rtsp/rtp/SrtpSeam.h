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

// A receiver for the inline key text of an "a=crypto:" line, or null when the
// key is refused or no SRTP is built in (the section's packets are then
// dropped, never delivered unverified).
ISrtpReceiver* CreateSrtpReceiver(const char* pszKeyText);
