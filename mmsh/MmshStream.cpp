/*
 * Ties one client to a stream and settles which thread destroys it. The mutex guards only the
 * client pointer and the two flags, while the client's open, disconnect and destruction run
 * outside it. Work status is set once an open or close has finished.
 */
#include "mmsh/MmshStream.h"

#include <new>

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "mmsh/CMMSHClient.h"
#include "vqc.h"

namespace {

const char kTag[] = "MMSH";

}  // namespace

INetStream* CreateMmshStreamModule(VQStream* pStream) { return MmshStream::CreateNew(pStream); }

MmshStream* MmshStream::CreateNew(VQStream* pStream) {
  if (!pStream) return nullptr;
  return new (std::nothrow) MmshStream(pStream);
}

MmshStream::~MmshStream() { CMMSHClient::Destroy(m_pClient); }

int32_t MmshStream::Open(int64_t llOffset) {
  if (llOffset != 0 || !m_pStream->GetDataCallback()) return VQC_ERR_PARAM;
  CMMSHClient* pClient;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pClient) return 0;
    pClient = CMMSHClient::CreateNew(m_pStream);
    if (!pClient) return VQC_ERR_CREATE;
    // Stored before the open starts, so that a Close on another thread can find and stop it.
    m_pClient = pClient;
    m_bOpening = true;
    m_bCloseAsked = false;
  }
  int32_t nRet = pClient->Open();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpening = false;
    // A Close that came during the open wins, even if the client opened successfully.
    if (m_bCloseAsked && nRet == 0) nRet = VQC_ERR_STATE;
    if (nRet == 0) {
      m_pStream->SetWorkStatus(VQStream::kWorkOpen);
      return 0;
    }
    m_pClient = nullptr;
  }
  VQC_LOG(5, kTag, "VqcId[%03d]MmshStream::Open err 0x%x", m_pStream->GetId(), static_cast<uint32_t>(nRet));
  CMMSHClient::Destroy(pClient);
  m_pStream->SetWorkStatus(VQStream::kWorkClosed);
  return nRet;
}

int32_t MmshStream::Close() {
  CMMSHClient* pClient;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pClient) return VQC_ERR_STATE;
    if (m_bOpening) {
      // The opening thread destroys the client when its open returns.
      m_bCloseAsked = true;
      // Called under the lock, so the opening thread cannot destroy the client meanwhile.
      m_pClient->Stop();
      return 0;
    }
    pClient = m_pClient;
    // Taking the pointer makes this thread the sole destroyer; a second Close gets VQC_ERR_STATE.
    m_pClient = nullptr;
  }
  pClient->DisConnect();
  CMMSHClient::Destroy(pClient);
  m_pStream->SetWorkStatus(VQStream::kWorkClosed);
  return 0;
}
