// The RTMP session's receive path after the handshake, on any byte stream:
// chunk headers, control messages, commands and media in pieces whose sizes
// come from the first bytes, from one of the states 2 to 5. What reaches the
// host stays within the assembly bounds.
#include <stdint.h>

#include "FuzzInput.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "rtmp/DataBuffer.h"
#include "rtmp/RTMPSession.h"
#include "rtmp/RtmpChunkReader.h"

namespace {

void OnData(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void*) {
  FUZZ_CHECK(uType == VQC_DATA_VIDEO || uType == VQC_DATA_AUDIO || uType == VQC_DATA_RTMP_INFO);
  FUZZ_CHECK(pData != nullptr && uLen > 0 && uLen <= static_cast<uint32_t>(RtmpChunkReader::kAssemblyCapacity));
  FUZZ_CHECK(uType != VQC_DATA_RTMP_INFO || uLen == 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  static const bool s_bReady = [] {
    SilenceLogs();
    return VelqonMgr::Init_Inter() == 0;
  }();
  if (!s_bReady || nSize < 1) return 0;
  const int32_t nState = RTMPSession::kConnectSent + (pData[0] & 3);
  VQStream stream;
  stream.SetUrl("rtmp://127.0.0.1/live/s");
  stream.SetDataCallback(&OnData, &stream);
  RTMPSession* pSession = RTMPSession::CreateNew(&stream, nullptr);
  FUZZ_CHECK(pSession != nullptr);
  DataBuffer sends;
  sends.Init(1 << 20);
  pSession->CaptureSendsForTest(&sends);
  pSession->EnterStateForTest(nState);
  PieceLayout layout(pData + 1, nSize - 1);
  layout.ForEachPiece([&](const uint8_t* pPiece, size_t nLen) {
    sends.Reset();
    const int32_t nRet = pSession->ProcessRevMsg(pPiece, static_cast<int32_t>(nLen));
    return nRet == VQC_ERR_PORT;
  });
  RTMPSession::Destroy(pSession);
  return 0;
}
