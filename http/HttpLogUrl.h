// A URL for a log line: credentials and secret query values masked, control
// characters shown as '?'. Never null.
#pragma once

class HttpLogUrl {
 public:
  explicit HttpLogUrl(const char* pszUrl);
  ~HttpLogUrl();
  HttpLogUrl(const HttpLogUrl&) = delete;
  HttpLogUrl& operator=(const HttpLogUrl&) = delete;

  const char* Get() const { return m_pszText ? m_pszText : ""; }

 private:
  char* m_pszText;
};
