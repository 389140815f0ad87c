#include "core/ModuleFactory.h"

#include <atomic>

#include "core/INetStream.h"
#include "core/Log.h"
#include "http/HTTPStream.h"
#include "rtsp/RTSPStream.h"

namespace {

struct ModuleEntry {
  int32_t iProtocol;
  const char* pszFailureText;
  ModuleCreateFunc pfnCreate;  // null until the protocol's module is built in
};

const ModuleEntry kModules[] = {
    {1, "Create RTSPStream", &CreateRtspStreamModule},  {2, "Create RTMPStream", nullptr},
    {3, "Create HLSStream", nullptr},   {4, "Create HTTPStream", &CreateHttpStreamModule},
    {5, "Create ONVIFStream", nullptr}, {6, "Create DashStream", nullptr},
    {7, "Create MmshStream", nullptr},
};

std::atomic<ModuleFactoryFunc> g_pfnOverride{nullptr};

}  // namespace

INetStream* ModuleFactory::Create(VQStream* pStream, int32_t iProtocol) {
  ModuleFactoryFunc pfnOverride = g_pfnOverride.load(std::memory_order_acquire);
  if (pfnOverride) return pfnOverride(pStream, iProtocol);
  return CreateBuiltIn(pStream, iProtocol);
}

INetStream* ModuleFactory::CreateBuiltIn(VQStream* pStream, int32_t iProtocol) {
  for (const ModuleEntry& entry : kModules) {
    if (entry.iProtocol != iProtocol) continue;
    INetStream* pModule = entry.pfnCreate ? entry.pfnCreate(pStream) : nullptr;
    if (!pModule) VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", entry.pszFailureText, __LINE__);
    return pModule;
  }
  VQC_LOG(5, "VQC", "VelqonMgr::bIsLoaded is ZRT_FALSE");
  return nullptr;
}

void ModuleFactory::Destroy(INetStream* pModule) { delete pModule; }

void ModuleFactory::SetOverrideForTest(ModuleFactoryFunc pfnFactory) {
  g_pfnOverride.store(pfnFactory, std::memory_order_release);
}
