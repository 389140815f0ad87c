/*
 * Splits a header value into key and value pairs by stripping blanks, cutting at commas and
 * cutting each item at its first '='; lookups strip their key too, so both sides match.
 */
#include "mmsh/HttpParamList.h"

#include <string.h>

namespace {

std::string WithoutBlanks(const char* psz) {
  std::string str;
  for (; psz && *psz; ++psz) {
    if (*psz != ' ') str += *psz;
  }
  return str;
}

}  // namespace

void RemoveSpaces(char* psz) {
  if (!psz) return;
  // The write pointer never passes the read pointer, so no unread character is overwritten.
  char* pOut = psz;
  for (; *psz; ++psz) {
    if (*psz != ' ') *pOut++ = *psz;
  }
  *pOut = '\0';
}

void HttpParamList::Parse(const char* pszText) {
  Clear();
  const std::string strText = WithoutBlanks(pszText);
  size_t nBegin = 0;
  // "a=1,,b" adds a/1 and an empty item here; b follows below.
  for (size_t nComma; (nComma = strText.find(',', nBegin)) != std::string::npos; nBegin = nComma + 1) {
    AddItem(strText.substr(nBegin, nComma - nBegin));
  }
  if (nBegin < strText.size()) AddItem(strText.substr(nBegin));
}

void HttpParamList::AddItem(const std::string& strItem) {
  const size_t nEq = strItem.find('=');
  if (nEq == std::string::npos) {
    m_items.emplace_back(strItem, std::string());
  } else {
    m_items.emplace_back(strItem.substr(0, nEq), strItem.substr(nEq + 1));
  }
}

const char* HttpParamList::GetValue(const char* pszKey) const {
  const std::string strKey = WithoutBlanks(pszKey);
  if (strKey.empty()) return "";
  for (const auto& item : m_items) {
    if (item.first == strKey) return item.second.c_str();
  }
  return "";
}
