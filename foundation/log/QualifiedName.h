// The qualified name of a function ("Class::Method") taken from the text of
// __PRETTY_FUNCTION__, for log lines and error reports.
#pragma once

#include <stddef.h>

class QualifiedName {
 public:
  explicit QualifiedName(const char* pszPrettyFunction);
  QualifiedName(const QualifiedName&) = delete;
  QualifiedName& operator=(const QualifiedName&) = delete;

  const char* Get() const { return m_szName; }

 private:
  static const size_t kMaxNameLen = 127;
  char m_szName[kMaxNameLen + 1];
};
