// Chained hash table: four buckets inside the object at first, growing
// fourfold whenever the number of entries reaches the rebuild size.
#pragma once

#include <stdint.h>

#include "foundation/util/HashTab.h"

class BasicHash : public HashTab {
 private:
  struct Entry {
    Entry* m_pNext;
    const char* m_pKey;
    void* m_pValue;
  };

 public:
  explicit BasicHash(int iKeyType);
  ~BasicHash() override;
  BasicHash(const BasicHash&) = delete;
  BasicHash& operator=(const BasicHash&) = delete;

  void* Add(const char* pKey, void* pValue) override;
  bool Remove(const char* pKey) override;
  void* Lookup(const char* pKey) const override;
  uint32_t NumEntries() const override { return m_uNumEntries; }
  uint32_t NumBuckets() const { return m_uNumBuckets; }

  // The string hash: h = 9 * h + c over the bytes, each taken as signed.
  static uint32_t HashString(const char* pszKey);

  class Iterator : public HashTab::Iterator {
   public:
    explicit Iterator(const BasicHash& table) : m_table(table) {}
    void* Next(const char*& pKey) override;

   private:
    const BasicHash& m_table;
    uint32_t m_uNextBucket = 0;
    const Entry* m_pNextEntry = nullptr;
  };

 private:
  enum { SMALL_BUCKETS = 4 };

  bool IsValidKey(const char* pKey) const;
  uint32_t BucketIndex(const char* pKey) const;
  uint32_t RandomIndex(uint64_t ullKey) const;
  bool KeyMatches(const Entry* pEntry, const char* pKey) const;
  // The entry of the key and the link that points to it (null when absent).
  Entry* FindEntry(const char* pKey, Entry*** pppLink) const;
  const char* CopyKey(const char* pKey) const;
  void DeleteEntry(Entry* pEntry) const;
  void Rebuild();

  Entry** m_ppBuckets;
  Entry* m_apStaticBuckets[SMALL_BUCKETS];
  uint32_t m_uNumBuckets;
  uint32_t m_uNumEntries;
  uint32_t m_uRebuildSize;
  uint32_t m_uDownShift;
  uint32_t m_uMask;
  int32_t m_iKeyType;
};
