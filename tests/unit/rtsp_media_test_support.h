// Test support for media sessions: a handle whose stream record carries the
// settings, reports and messages; an owner standing in for the RTSP client
// with a registry id; a recorder of what the subsession callbacks receive.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "net/Manage.h"
#include "net/TearDownGuard.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/IRtspRequestOwner.h"
#include "unit/core_test_support.h"
#include "vqc.h"

namespace mediatest {

inline bool WaitFor(const std::function<bool()>& fnDone, int iMaxMs = 10000) {
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMaxMs);
  while (!fnDone()) {
    if (std::chrono::steady_clock::now() > tEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The registry id and generation of a client; nothing else of it is used.
class TestOwner : public IRtspRequestOwner {
 public:
  TestOwner() { Manage::Object()->Register(&m_nManageId, &m_uGeneration); }
  ~TestOwner() override {
    if (Manage::Object()->IsOwnedBy(m_nManageId, m_uGeneration)) Manage::Object()->Unregister(m_nManageId);
  }
  int32_t DoSignal(const char*, RtspAnswerResult, Authentic*, bool) override { return 0; }
  int32_t SignalOpenResult(uint32_t) override { return 0; }
  void SetMediaInfo(char*, uint16_t, uint8_t) override {}
  uint32_t GetState() const override { return kStateRunning; }
  int32_t GetManageId() const override { return m_nManageId; }
  uint32_t GetManageGeneration() const override { return m_uGeneration; }

 private:
  int32_t m_nManageId = -1;
  uint32_t m_uGeneration = 0;
};

// Messages posted through the stream record's message handler.
class StreamMessages {
 public:
  static void OnMessage(int32_t, uint32_t uType, void* pData, uint32_t uLen, void* pUser) {
    StreamMessages* pSelf = static_cast<StreamMessages*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    pSelf->m_vMessages.push_back({uType, std::string(static_cast<char*>(pData), uLen)});
  }
  std::vector<std::pair<uint32_t, std::string>> Get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vMessages;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<uint32_t, std::string>> m_vMessages;
};

// A handle with a fake module; reports go to the host recorder, messages of
// the stream record to the message list.
class MediaHandle {
 public:
  MediaHandle() {
    coretest::UseFakeModules();
    m_iId = VQC_Create("rtsp://127.0.0.1:8554/x", VQC_PROTOCOL_RTSP);
    EXPECT_GE(m_iId, 0);
    EXPECT_EQ(VQC_SetErrorCodeCallBack(m_iId, 0, &coretest::HostRecorder::OnError, &m_host), 0);
    m_pStream = coretest::Stream(m_iId);
    m_pStream->SetMsgHandler(&StreamMessages::OnMessage, &m_messages);
  }
  ~MediaHandle() {
    m_pStream->SetMsgHandler(nullptr, nullptr);
    VQC_Destroy(m_iId);
  }
  // Receiver reports on or off, with their interval.
  void SetReceiverReports(bool bOn, int32_t iGapMs = 5000) {
    VQC_STREAM_INFO stInfo = {};
    stInfo.iProtocol = VQC_PROTOCOL_RTSP;
    stInfo.StreamType = 0;
    stInfo.bSendRtcp = bOn ? 1 : 0;
    stInfo.RRGap = iGapMs;
    EXPECT_EQ(VQC_SetStreamInfo(m_iId, &stInfo), 0);
  }
  // A new host call: the reporter lets the next report through.
  void ResetReports() { ErrorCodeReporter::Reset(m_pStream->GetReporter(), 0); }

  int32_t m_iId = -1;
  VQStream* m_pStream = nullptr;
  coretest::HostRecorder m_host;
  StreamMessages m_messages;
};

// A parsed session of the handle, torn down as the client does it: under
// the owner's registry mutex, which is then released.
class MediaSessionFixture {
 public:
  explicit MediaSessionFixture(MediaHandle* pHandle, const std::string& strSdp) {
    m_pSession = CMediaSession::CreateNew(strSdp.c_str(), pHandle->m_pStream, &m_owner);
    EXPECT_NE(m_pSession, nullptr);
  }
  ~MediaSessionFixture() { TearDown(); }
  void TearDown() {
    if (!m_pSession) return;
    m_pSession->SetClosing();
    TearDownGuard guard(m_owner.GetManageId(), m_owner.GetManageGeneration());
    CMediaSession::Destroy(m_pSession);
    m_pSession = nullptr;
  }
  CMediaSubsession* Subsession(uint32_t uIndex) {
    return static_cast<CMediaSubsession*>(m_pSession->GetSubsession(uIndex));
  }

  TestOwner m_owner;
  CMediaSession* m_pSession = nullptr;
};

// What a subsession's callbacks received.
class SubsessionRecorder {
 public:
  struct Packet {
    uint32_t uType;
    std::vector<uint8_t> vBytes;
  };
  struct Message {
    uint32_t uType;
    std::string strText;
  };

  static void OnData(uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
    SubsessionRecorder* pSelf = static_cast<SubsessionRecorder*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    pSelf->m_vPackets.push_back({uType, std::vector<uint8_t>(pData, pData + uLen)});
  }
  static void OnMessage(uint32_t uType, char* pszText, uint32_t uLen, void* pUser) {
    SubsessionRecorder* pSelf = static_cast<SubsessionRecorder*>(pUser);
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    pSelf->m_vMessages.push_back({uType, std::string(pszText, uLen)});
  }
  void Attach(CMediaSubsession* pSubsession) {
    pSubsession->SetDataCallback(&OnData, this);
    pSubsession->SetMsgCallback(&OnMessage);
  }
  std::vector<Packet> Packets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vPackets;
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vMessages;
  }
  size_t PacketCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vPackets.size();
  }

 private:
  std::mutex m_mutex;
  std::vector<Packet> m_vPackets;
  std::vector<Message> m_vMessages;
};

// The loopback address of the test's senders.
const char* const kPeer = "127.0.0.1";

// A session of the handle whose subsessions receive over UDP from the peer.
class ReceivingSession {
 public:
  ReceivingSession(MediaHandle* pHandle, const std::string& strSdp) : m_session(pHandle, strSdp) {
    if (!m_session.m_pSession) return;
    for (uint32_t i = 0; i < m_session.m_pSession->GetSubsessionCount(); ++i) {
      m_vRecorders.emplace_back(new SubsessionRecorder());
      CMediaSubsession* pSub = m_session.Subsession(i);
      m_vRecorders[i]->Attach(pSub);
      EXPECT_EQ(pSub->InitSocket(0, 0, false), 0);
      EXPECT_EQ(pSub->InitServAddr(kPeer, 9), 0);
    }
  }
  void Start() {
      for (uint32_t i = 0; i < m_vRecorders.size(); ++i) EXPECT_EQ(m_session.Subsession(i)->StartRecv(), 0);
  }
  uint16_t Port(uint32_t i) { return m_session.Subsession(i)->GetClientPort(); }
  CMediaSubsession* Sub(uint32_t i) { return m_session.Subsession(i); }
  SubsessionRecorder& Recorder(uint32_t i) { return *m_vRecorders[i]; }
  void TearDown() { m_session.TearDown(); }

 private:
  // The recorders outlive the session that delivers to them.
  std::vector<std::unique_ptr<SubsessionRecorder>> m_vRecorders;
  MediaSessionFixture m_session;
};

}  // namespace mediatest
