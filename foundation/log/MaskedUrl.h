// A URL with its credentials masked, for log lines; never null.
#pragma once

class MaskedUrl {
 public:
  explicit MaskedUrl(const char* pszUrl);
  ~MaskedUrl();
  MaskedUrl(const MaskedUrl&) = delete;
  MaskedUrl& operator=(const MaskedUrl&) = delete;

  const char* Get() const { return m_pszMasked ? m_pszMasked : ""; }

 private:
  char* m_pszMasked;
};
