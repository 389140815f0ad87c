/*
 * Both factories build the BasicHash versions and return them as the abstract types.
 */
#include "foundation/util/HashTab.h"

#include <new>

#include "foundation/util/BasicHash.h"

HashTab* HashTab::Create(int iKeyType) {
  if (iKeyType < 0) return nullptr;
  return new (std::nothrow) BasicHash(iKeyType);
}

HashTab::~HashTab() = default;

HashTab::Iterator* HashTab::Iterator::Create(const HashTab& table) {
  // The unchecked cast requires the table to be a BasicHash.
  return new (std::nothrow) BasicHash::Iterator(static_cast<const BasicHash&>(table));
}

HashTab::Iterator::~Iterator() = default;
