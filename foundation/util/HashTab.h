// A hash table from a key to an opaque value, with an iterator.
// Key types: 0 = C string (the table keeps a copy), 1 = one machine word
// (the pointer value itself), n >= 2 = an array of n uint32_t words (copied).
// The caller keeps ownership of the values. No lock: the owner serialises access.
#pragma once

#include <stdint.h>

class HashTab {
 public:
  // A new, empty table; null for a negative key type or an allocation failure.
  static HashTab* Create(int iKeyType);

  virtual ~HashTab();
  // Returns the previous value of the key, or null when the key is new (or
  // could not be stored).
  virtual void* Add(const char* pKey, void* pValue) = 0;
  virtual bool Remove(const char* pKey) = 0;
  virtual void* Lookup(const char* pKey) const = 0;
  virtual uint32_t NumEntries() const = 0;

  // Walks the table; the table must not change during a walk.
  class Iterator {
   public:
    static Iterator* Create(const HashTab& table);  // null on allocation failure
    virtual ~Iterator();
    // The next value, with its key in pKey; null when the walk is over.
    virtual void* Next(const char*& pKey) = 0;
  };
};
