/*
 * Opens and closes one CDASHClient for a VQStream, keeping the stream's work status in step with
 * it.
 */
#include "dash/DashStream.h"

#include <new>

#include "core/VQStream.h"
#include "dash/CDASHClient.h"
#include "vqc.h"

INetStream* CreateDashStreamModule(VQStream* pStream) { return DashStream::CreateNew(pStream); }

DashStream* DashStream::CreateNew(VQStream* pStream) { return new (std::nothrow) DashStream(pStream); }

DashStream::~DashStream() { Close(); }

int32_t DashStream::Open(int64_t llOffset) {
  // Opening works only from offset 0 and needs a data callback on the stream beforehand.
  if (llOffset != 0 || !m_pStream->GetDataCallback()) return VQC_ERR_PARAM;
  if (m_pStream->GetWorkStatus() == VQStream::kWorkOpen || m_pClient) return 0;
  m_pClient = CDASHClient::CreateNew(m_pStream);
  if (!m_pClient) return VQC_ERR_CREATE;
  int32_t iRet = m_pClient->Open();
  // A client that fails to open is destroyed and the pointer cleared, so a later Open can start
  // afresh.
  if (iRet != 0) {
    CDASHClient::Destroy(m_pClient);
    m_pClient = nullptr;
    return iRet;
  }
  m_pStream->SetWorkStatus(VQStream::kWorkOpen);
  return 0;
}

int32_t DashStream::Close() {
  if (m_pClient) {
    if (m_pStream->GetWorkStatus() == VQStream::kWorkOpen) m_pClient->Close();
    CDASHClient::Destroy(m_pClient);
    m_pClient = nullptr;
  }
  m_pStream->SetWorkStatus(VQStream::kWorkClosed);
  return 0;
}
