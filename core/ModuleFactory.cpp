/*
 * Makes a module through the override when one is set, otherwise through the factory in the
 * protocol's record. Either way can give null; Destroy ends a module with delete.
 */
#include "core/ModuleFactory.h"

#include <atomic>

#include "core/INetStream.h"
#include "core/ProtocolTable.h"
#include "foundation/log/Log.h"

namespace {

std::atomic<ModuleFactoryFunc> g_pfnOverride{nullptr};

}  // namespace

INetStream* ModuleFactory::Create(VQStream* pStream, int32_t iProtocol) {
  // Loaded once, so the pointer tested is the one called even if the override changes in between.
  ModuleFactoryFunc pfnOverride = g_pfnOverride.load(std::memory_order_acquire);
  if (pfnOverride) return pfnOverride(pStream, iProtocol);
  return CreateBuiltIn(pStream, iProtocol);
}

INetStream* ModuleFactory::CreateBuiltIn(VQStream* pStream, int32_t iProtocol) {
  const ProtocolRecord* pRecord = ProtocolTable::Find(iProtocol);
  if (!pRecord) {
    VQC_LOG(5, "VQC", "VelqonMgr::bIsLoaded is ZRT_FALSE");
    return nullptr;
  }
  // A record without a factory ends like a factory that failed: null and the same log line.
  INetStream* pModule = pRecord->pfnCreate ? pRecord->pfnCreate(pStream) : nullptr;
  if (!pModule) VQC_LOG(5, "VQC", "VQC Error [Create %s], [%d]", pRecord->pszModuleName, __LINE__);
  return pModule;
}

void ModuleFactory::Destroy(INetStream* pModule) { delete pModule; }

void ModuleFactory::SetOverrideForTest(ModuleFactoryFunc pfnFactory) {
  g_pfnOverride.store(pfnFactory, std::memory_order_release);
}
