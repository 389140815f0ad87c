// Turns a protocol number into the protocol module for a stream record, by the
// protocol table.
#pragma once

#include <stdint.h>

#include "core/ProtocolTable.h"

// Tests only: makes a module for any protocol number, or null.
typedef INetStream* (*ModuleFactoryFunc)(VQStream* pStream, int32_t iProtocol);

class ModuleFactory {
 public:
  // A new module, or null (no module for the number, or its factory failed).
  static INetStream* Create(VQStream* pStream, int32_t iProtocol);
  static void Destroy(INetStream* pModule);

  // Tests only: replaces every built-in factory (null restores them).
  static void SetOverrideForTest(ModuleFactoryFunc pfnFactory);

 private:
  static INetStream* CreateBuiltIn(VQStream* pStream, int32_t iProtocol);
};
