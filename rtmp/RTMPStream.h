// The RTMP protocol module: plays (mode 0) or publishes (mode 1) one stream
// through an RTMPSession. VQC_Open returns once the connection is up and C0C1
// is sent; the rest runs on the completion threads.
#pragma once

#include <stdint.h>

#include "core/INetStream.h"
#include "rtmp/RtmpSessionOwner.h"

class RTMPSession;
class VQStream;

// The factory's create function: a new module, or null.
INetStream* CreateRtmpStreamModule(VQStream* pStream);

class RTMPStream : public INetStream, public RtmpSessionOwner {
 public:
  static RTMPStream* CreateNew(VQStream* pStream);
  // A pull (mode 0) or push (mode 1) session bound to the record, or null.
  static RTMPSession* CreateSession(VQStream* pStream, RtmpSessionOwner* pOwner);
  ~RTMPStream() override;

  // VQC_ERR_PARAM for an offset, a pull stream without data callback or user
  // pointer, or a push chunk size above 0xFFFFFF; 0 when already open;
  // VQC_ERR_CREATE when no session can be made; else the session's open result.
  int32_t Open(int64_t llOffset) override;
  int32_t Close() override;
  // VQC_ERR_CREATE without a session.
  int32_t ChangeStatus(VQC_CTRL_INFO* pCtrl, int32_t iCtrlType) override;
  // VQC_ERR_STATE without a session.
  int32_t InputData(uint32_t uDataType, uint8_t* pData, uint32_t uLen) override;
  void SetSessionPaused(bool bPaused) override { SetPaused(bPaused); }

 private:
  explicit RTMPStream(VQStream* pStream) : m_pStream(pStream) {}

  VQStream* m_pStream;
  RTMPSession* m_pcRtmpSession = nullptr;
};
