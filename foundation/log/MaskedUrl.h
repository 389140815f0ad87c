// A URL with its credentials and secret query values masked, for log lines;
// never null. In an RTMP URL the stream name after the last '/' is masked
// too: for a publishing stream it is often the key.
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
