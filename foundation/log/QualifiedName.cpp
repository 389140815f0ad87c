#include "foundation/log/QualifiedName.h"

#include <string.h>

namespace {

const char kOperatorWord[] = "operator";
const char kAnonymousScope[] = "{anonymous}::";
const size_t kAnonymousScopeLen = sizeof(kAnonymousScope) - 1;
const size_t kOperatorLen = sizeof(kOperatorWord) - 1;

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when the word "operator" starts at pszText + nPos.
bool IsOperatorWordAt(const char* pszText, size_t nPos) {
  if (nPos > 0 && IsIdentifierChar(pszText[nPos - 1])) return false;
  return strncmp(pszText + nPos, kOperatorWord, kOperatorLen) == 0 &&
         !IsIdentifierChar(pszText[nPos + kOperatorLen]);
}

// Position of the '(' that opens the parameter list: the first one outside
// template brackets, skipping the symbol of an operator function.
size_t FindParameterList(const char* pszText) {
  int nDepth = 0;
  for (size_t i = 0; pszText[i] != '\0'; ++i) {
    if (nDepth == 0 && IsOperatorWordAt(pszText, i)) {
      i += kOperatorLen;
      if (pszText[i] == '(' && pszText[i + 1] == ')') i += 2;
      while (pszText[i] != '\0' && pszText[i] != '(') ++i;
      return i;
    }
    char c = pszText[i];
    if (c == '<') {
      ++nDepth;
    } else if (c == '>' && nDepth > 0) {
      --nDepth;
    } else if (c == '(' && nDepth == 0) {
      return i;
    }
  }
  return strlen(pszText);
}

// Position where the name ends before nEnd begins: after the last blank
// outside template brackets that does not follow the word "operator".
size_t FindNameStart(const char* pszText, size_t nEnd) {
  int nDepth = 0;
  for (size_t i = nEnd; i > 0; --i) {
    char c = pszText[i - 1];
    if (c == '>') {
      ++nDepth;
    } else if (c == '<' && nDepth > 0) {
      --nDepth;
    } else if (c == ' ' && nDepth == 0) {
      bool bAfterOperator = i - 1 >= kOperatorLen && IsOperatorWordAt(pszText, i - 1 - kOperatorLen);
      if (!bAfterOperator) return i;
    }
  }
  return 0;
}

}  // namespace

QualifiedName::QualifiedName(const char* pszPrettyFunction) {
  m_szName[0] = '\0';
  if (!pszPrettyFunction) return;
  size_t nEnd = FindParameterList(pszPrettyFunction);
  size_t nStart = FindNameStart(pszPrettyFunction, nEnd);
  while (nStart < nEnd && (pszPrettyFunction[nStart] == '*' || pszPrettyFunction[nStart] == '&')) ++nStart;
  size_t nLen = 0;
  for (size_t i = nStart; i < nEnd && nLen < kMaxNameLen;) {
    if (nEnd - i >= kAnonymousScopeLen && strncmp(pszPrettyFunction + i, kAnonymousScope, kAnonymousScopeLen) == 0) {
      i += kAnonymousScopeLen;  // a scope that names nothing
      continue;
    }
    m_szName[nLen++] = pszPrettyFunction[i++];
  }
  m_szName[nLen] = '\0';
}
