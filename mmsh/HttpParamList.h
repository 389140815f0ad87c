// The comma-separated key[=value] items of a header value such as "Pragma"
// or "Cache-Control", blanks removed, in the order they came.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Removes every blank (' ') from the string, in place; a null string is left alone.
void RemoveSpaces(char* psz);

class HttpParamList {
 public:
  // Clears the list and fills it from the text (null: empty). Every piece
  // between commas is an item, an empty one too; the piece after the last
  // comma only when it is not empty.
  void Parse(const char* pszText);
  // The value of the first item whose key equals pszKey with its blanks
  // removed (case-sensitive); "" when the key is empty or not found.
  const char* GetValue(const char* pszKey) const;
  void Clear() { m_items.clear(); }
  // An item: the key up to the first '=' and the value after it, or the
  // whole item as a key with an empty value.
  void AddItem(const std::string& strItem);

  size_t Count() const { return m_items.size(); }
  const std::pair<std::string, std::string>& Item(size_t i) const { return m_items[i]; }

 private:
  std::vector<std::pair<std::string, std::string>> m_items;
};
