// The protocol module for rtsp:// URLs (protocol 1): takes the credentials
// out of the URL, creates and opens the RTSP client, maps the host's play
// control onto it and closes it under its registry mutex.
#pragma once

#include <stdint.h>

#include "core/INetStream.h"
#include "core/VQStream.h"

class Authentic;
class CRTSPClient;

class RTSPStream : public INetStream {
 public:
  static constexpr uint32_t kPausedTimeoutMs = 0x7fffffff;

  // Null when memory runs out.
  static RTSPStream* CreateNew(VQStream* pStream);
  ~RTSPStream() override;

  // Blocks until the open sequence ends: 0 or its code; a failed open is
  // closed again before it returns.
  int32_t Open(int64_t llOffset) override;
  int32_t Close() override;
  int32_t ChangeStatus(VQC_CTRL_INFO* pCtrl, int32_t iCtrlType) override;
  int32_t InputData(uint32_t uDataType, uint8_t* pData, uint32_t uLen) override;

  // Takes user and password out of the stream's URL: 1 accepted (with or
  // without credentials), 0 refused (reported).
  int32_t ParseUserAndPassword(char** ppszUser, char** ppszPassword);

  CRTSPClient* GetClient() const { return m_pClient; }

 private:
  explicit RTSPStream(VQStream* pStream);

  int32_t OpenStream(Authentic* pAuth);
  int32_t Pause();
  int32_t Resume();
  int32_t Seek(const VQC_CTRL_INFO* pCtrl);
  int32_t Id() const;

  VQStream* m_pStream;
  char* m_pszUserName = nullptr;
  char* m_pszPassword = nullptr;
  CRTSPClient* m_pClient = nullptr;
  uint32_t m_uSavedTimeout;
  ProtocolSettings m_stSettingsCopy;
};

// The module factory's entry for protocol 1.
INetStream* CreateRtspStreamModule(VQStream* pStream);
