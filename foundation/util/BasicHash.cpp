/*
 * Maps keys to caller-owned pointers; the table frees its entries and key copies but not the
 * values. The key type given at construction decides how a key is hashed, compared, copied and
 * freed: 0 is a zero-terminated string, 1 is the pointer value itself, and a larger n is an array
 * of n 32-bit words. Add, Remove and Lookup all go through FindEntry, and Add calls Rebuild once
 * the table is crowded. There is no locking here.
 */
#include "foundation/util/BasicHash.h"

#include <string.h>

#include <new>

#include "foundation/util/StringUtil.h"

namespace {

enum { KEY_STRING = 0, KEY_WORD = 1 };
const uint64_t kRandomMultiplier = 1103515245ULL;

const uint32_t* Words(const char* pKey) { return reinterpret_cast<const uint32_t*>(pKey); }

}  // namespace

BasicHash::BasicHash(int iKeyType)
    : m_ppBuckets(m_apStaticBuckets),
      m_apStaticBuckets{nullptr, nullptr, nullptr, nullptr},
      m_uNumBuckets(SMALL_BUCKETS),
      m_uNumEntries(0),
      m_uRebuildSize(SMALL_BUCKETS * 3),
      m_uDownShift(28),
      m_uMask(3),
      m_iKeyType(iKeyType) {}

BasicHash::~BasicHash() {
  for (uint32_t i = 0; i < m_uNumBuckets; ++i) {
    Entry* pEntry = m_ppBuckets[i];
    while (pEntry != nullptr) {
      Entry* pNext = pEntry->m_pNext;
      DeleteEntry(pEntry);
      pEntry = pNext;
    }
  }
  if (m_ppBuckets != m_apStaticBuckets) delete[] m_ppBuckets;
}

uint32_t BasicHash::HashString(const char* pszKey) {
  uint32_t uHash = 0;
  for (const char* p = pszKey; *p != '\0'; ++p) {
    // The int8_t step gives the same hash whether plain char is signed or not: byte 0xff counts as
    // -1. "ab" gives 9 * 97 + 98 = 971, bucket 3 of 4.
    uHash = 9 * uHash + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
  }
  return uHash;
}

// Replaces the value of an existing key and returns the old one. Null comes back for a new key,
// but also for a refused key or a failed allocation.
void* BasicHash::Add(const char* pKey, void* pValue) {
  if (!IsValidKey(pKey)) return nullptr;
  Entry** ppLink;
  Entry* pEntry = FindEntry(pKey, &ppLink);
  if (pEntry != nullptr) {
    void* pOld = pEntry->m_pValue;
    pEntry->m_pValue = pValue;
    return pOld;
  }
  pEntry = new (std::nothrow) Entry;
  if (pEntry == nullptr) return nullptr;
  pEntry->m_pKey = CopyKey(pKey);
  // For KEY_WORD a null copy is a valid key, not a failed allocation.
  if (pEntry->m_pKey == nullptr && m_iKeyType != KEY_WORD) {
    delete pEntry;
    return nullptr;
  }
  pEntry->m_pValue = pValue;
  uint32_t uIndex = BucketIndex(pKey);
  pEntry->m_pNext = m_ppBuckets[uIndex];
  m_ppBuckets[uIndex] = pEntry;
  ++m_uNumEntries;
  if (m_uNumEntries >= m_uRebuildSize) Rebuild();
  return nullptr;
}

bool BasicHash::Remove(const char* pKey) {
  if (!IsValidKey(pKey)) return false;
  Entry** ppLink;
  Entry* pEntry = FindEntry(pKey, &ppLink);
  if (pEntry == nullptr) return false;
  *ppLink = pEntry->m_pNext;
  --m_uNumEntries;
  DeleteEntry(pEntry);
  return true;
}

void* BasicHash::Lookup(const char* pKey) const {
  if (!IsValidKey(pKey)) return nullptr;
  Entry** ppLink;
  Entry* pEntry = FindEntry(pKey, &ppLink);
  return pEntry != nullptr ? pEntry->m_pValue : nullptr;
}

bool BasicHash::IsValidKey(const char* pKey) const { return pKey != nullptr || m_iKeyType == KEY_WORD; }

// Takes the index from the upper bits of the low 30 of the product: bits 28 and 29 for 4 buckets,
// 26 to 29 for 16. Shift and mask must therefore change together.
uint32_t BasicHash::RandomIndex(uint64_t ullKey) const {
  return static_cast<uint32_t>((ullKey * kRandomMultiplier) >> m_uDownShift) & m_uMask;
}

uint32_t BasicHash::BucketIndex(const char* pKey) const {
  if (m_iKeyType == KEY_STRING) return HashString(pKey) & m_uMask;
  if (m_iKeyType == KEY_WORD) return RandomIndex(reinterpret_cast<uintptr_t>(pKey));
  uint64_t ullSum = 0;
  for (int32_t i = 0; i < m_iKeyType; ++i) ullSum += Words(pKey)[i];
  return RandomIndex(ullSum);
}

bool BasicHash::KeyMatches(const Entry* pEntry, const char* pKey) const {
  if (m_iKeyType == KEY_STRING) return strcmp(pEntry->m_pKey, pKey) == 0;
  if (m_iKeyType == KEY_WORD) return pEntry->m_pKey == pKey;
  return memcmp(pEntry->m_pKey, pKey, sizeof(uint32_t) * static_cast<size_t>(m_iKeyType)) == 0;
}

// Yields the link as well as the entry, so Remove can unlink the first entry of a chain and a
// later one in the same way.
BasicHash::Entry* BasicHash::FindEntry(const char* pKey, Entry*** pppLink) const {
  Entry** ppLink = &m_ppBuckets[BucketIndex(pKey)];
  for (; *ppLink != nullptr; ppLink = &(*ppLink)->m_pNext) {
    if (KeyMatches(*ppLink, pKey)) break;
  }
  *pppLink = ppLink;
  return *ppLink;
}

const char* BasicHash::CopyKey(const char* pKey) const {
  if (m_iKeyType == KEY_STRING) return DuplicateString(pKey);
  if (m_iKeyType == KEY_WORD) return pKey;
  uint32_t* pCopy = new (std::nothrow) uint32_t[m_iKeyType];
  if (pCopy == nullptr) return nullptr;
  memcpy(pCopy, pKey, sizeof(uint32_t) * static_cast<size_t>(m_iKeyType));
  return reinterpret_cast<const char*>(pCopy);
}

// Must mirror CopyKey: word arrays are freed as uint32_t[], and a KEY_WORD key owns no memory.
void BasicHash::DeleteEntry(Entry* pEntry) const {
  if (m_iKeyType == KEY_STRING) {
    delete[] pEntry->m_pKey;
  } else if (m_iKeyType != KEY_WORD) {
    delete[] Words(pEntry->m_pKey);
  }
  delete pEntry;
}

// Moves the existing entries into four times as many buckets without copying keys. The first call,
// at 12 entries, goes from 4 buckets to 16, rebuild size 48, shift 26 and mask 15.
void BasicHash::Rebuild() {
  if (m_uDownShift < 2) return;  // 2^30 buckets: stay as crowded as we are
  uint32_t uNewCount = m_uNumBuckets * 4;
  Entry** ppNewBuckets = new (std::nothrow) Entry*[uNewCount]();
  if (ppNewBuckets == nullptr) return;  // stay crowded; retried on the next Add

  Entry** ppOldBuckets = m_ppBuckets;
  uint32_t uOldCount = m_uNumBuckets;
  // All sizes are switched before the loop, because BucketIndex reads the new shift and mask.
  m_ppBuckets = ppNewBuckets;
  m_uNumBuckets = uNewCount;
  m_uRebuildSize *= 4;
  m_uDownShift -= 2;
  m_uMask = m_uMask * 4 + 3;

  for (uint32_t i = 0; i < uOldCount; ++i) {
    Entry* pEntry = ppOldBuckets[i];
    while (pEntry != nullptr) {
      Entry* pNext = pEntry->m_pNext;
      uint32_t uIndex = BucketIndex(pEntry->m_pKey);
      pEntry->m_pNext = m_ppBuckets[uIndex];
      m_ppBuckets[uIndex] = pEntry;
      pEntry = pNext;
    }
  }
  if (ppOldBuckets != m_apStaticBuckets) delete[] ppOldBuckets;
}

// Steps past an entry before returning it, so the entry just returned may be removed. Removing
// another one can leave m_pNextEntry dangling, and an Add that rebuilds can make the walk skip or
// repeat entries. Null marks the end, so a stored null value looks the same.
void* BasicHash::Iterator::Next(const char*& pKey) {
  while (m_pNextEntry == nullptr) {
    if (m_uNextBucket >= m_table.m_uNumBuckets) return nullptr;
    m_pNextEntry = m_table.m_ppBuckets[m_uNextBucket++];
  }
  const Entry* pEntry = m_pNextEntry;
  m_pNextEntry = pEntry->m_pNext;
  pKey = pEntry->m_pKey;
  return pEntry->m_pValue;
}
