// The socket of one RTMP session: one connection, at most one receive
// outstanding, and sends that own their bytes until they complete. Every
// completion follows the registry rule; a completion of an earlier
// connection (before the handshake fallback reconnected) only frees its record.
#pragma once

#include <stdint.h>

#include <atomic>

#include "net/INetRequest.h"

class RtmpReceiver;
class VQStream;

class TCPRequest : public INetRequest {
 public:
  static constexpr uint32_t kRecvSize = 32768;
  // Bytes of sends posted and not yet completed.
  static constexpr uint32_t kMaxBytesInFlight = 8u << 20;

  static TCPRequest* CreateNew(VQStream* pStream, RtmpReceiver* pReceiver);
  static void Destroy(TCPRequest* pRequest);

  // Binds the request to its registry id (posts are refused before).
  void SetRegistry(int32_t nManageId, uint32_t uGeneration);
  // Connects (closing a previous connection first) within the time-out.
  int32_t Reconnect(const char* pszHost, uint16_t uPort, uint32_t uTimeoutMs);
  // Arms the next receive: 0, VQC_ERR_CREATE or VQC_ERR_IO.
  int32_t StartRecv();
  // Posts a copy of the bytes: 0; VQC_ERR_IO past the in-flight cap; VQC_ERR_CREATE
  // without memory; else the post's result.
  int32_t AsyncSendCopy(const uint8_t* pData, uint32_t uLen);
  // Closes the socket; completions still under way are then dropped.
  void CloseSocket();

  static void TCPRequestAsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext);

 private:
  struct IoRecord;

  TCPRequest(VQStream* pStream, RtmpReceiver* pReceiver);
  ~TCPRequest() override = default;
  int32_t ProcessData(int32_t nLen);
  void OnCompletion(uint32_t nErrorCode, uint32_t nNumberOfBytes, IoRecord* pRecord);
  IoRecord* NewRecord(uint32_t uKind);
  static void FreeRecord(void* pRecord);

  RtmpReceiver* m_pReceiver;
  uint8_t m_aRecv[kRecvSize + 1] = {};
  uint32_t m_uGeneration = 0;
  std::atomic<uint32_t> m_uConnSerial{0};
  std::atomic<uint32_t> m_uBytesInFlight{0};
};
