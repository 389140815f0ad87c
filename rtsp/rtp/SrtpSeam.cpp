#include "rtsp/rtp/SrtpSeam.h"

ISrtpReceiver* CreateSrtpReceiver(const char* pszKeyText) {
  // SRTP reception is not part of this build yet.
  (void)pszKeyText;
  return nullptr;
}
