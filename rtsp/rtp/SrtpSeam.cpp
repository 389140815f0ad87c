/*
 * Parses the master key from the crypto line into a stack buffer, builds a receiver from it and
 * wipes the buffer whether or not that worked.
 */
#include "rtsp/rtp/SrtpSeam.h"

#include <new>

#include <openssl/crypto.h>

#include "rtsp/srtp/SrtpCryptoLine.h"
#include "rtsp/srtp/SrtpReceiver.h"

ISrtpReceiver* CreateSrtpReceiver(const char* pszCryptoLine, int32_t iStreamId, const char** ppszRefusal) {
  uint8_t aMasterKey[SrtpCryptoLine::kMasterKeyLength];
  ISrtpReceiver* pReceiver = nullptr;
  if (SrtpCryptoLine::Parse(pszCryptoLine, aMasterKey, ppszRefusal)) {
    pReceiver = new (std::nothrow) SrtpReceiver(aMasterKey, iStreamId);
    if (!pReceiver) *ppszRefusal = "no memory for the SRTP receiver";
  }
  // Unlike a plain memset, this call is not optimised away.
  OPENSSL_cleanse(aMasterKey, sizeof(aMasterKey));
  return pReceiver;
}
