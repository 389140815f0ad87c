/*
 * Appends bytes at the end and drops them from the front by moving the rest down, so the content
 * stays one run starting at m_pStorage. The first Write allocates the whole capacity set by Init;
 * Release keeps that capacity, so a later Write allocates again. GetData and GetLen lock
 * separately, so a caller that pairs them needs its own lock against writers.
 */
#include "rtmp/DataBuffer.h"

#include <stdlib.h>
#include <string.h>

void DataBuffer::Init(int32_t nCapacity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nCapacity = nCapacity;
  m_nLen = 0;
}

void DataBuffer::Release() {
  std::lock_guard<std::mutex> lock(m_mutex);
  free(m_pStorage);
  m_pStorage = nullptr;
  m_nLen = 0;
}

void DataBuffer::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nLen = 0;
}

int32_t DataBuffer::GetLen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nLen;
}

uint8_t* DataBuffer::GetData() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pStorage;
}

int32_t DataBuffer::Write(const uint8_t* pData, int32_t n) {
  if (!pData || n < 0) return -2;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_pStorage) {
    if (m_nCapacity < 1) return -2;
    // calloc: a large buffer comes as fresh zero pages, resident only once written.
    m_pStorage = static_cast<uint8_t*>(calloc(static_cast<size_t>(m_nCapacity), 1));
    if (!m_pStorage) return -2;
  }
  // Compared by subtraction because m_nLen + n could overflow: with capacity 100 and 90 held, 10
  // fits and 11 is refused.
  if (n > m_nCapacity - m_nLen) return -2;
  if (n > 0) memcpy(m_pStorage + m_nLen, pData, n);
  m_nLen += n;
  return 0;
}

int32_t DataBuffer::Skip(int32_t n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (n < 0 || !m_pStorage || n > m_nLen) return -2;
  memmove(m_pStorage, m_pStorage + n, m_nLen - n);
  m_nLen -= n;
  return 0;
}

void DataBuffer::Truncate(int32_t n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (n >= 0 && n < m_nLen) m_nLen = n;
}
