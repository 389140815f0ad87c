#include "onvif/ONVIFStream.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/util/UrlAuthority.h"
#include "onvif/ONVIFClient.h"
#include "vqc.h"
#include "zrt.h"

ONVIFStream::ONVIFStream(VQStream* pStream) : m_pStream(pStream) {}

ONVIFStream::~ONVIFStream() { ONVIFClient::Destroy(m_pClient); }

ONVIFStream* ONVIFStream::CreateNew(VQStream* pStream) {
  return pStream ? new (std::nothrow) ONVIFStream(pStream) : nullptr;
}

INetStream* CreateOnvifStreamModule(VQStream* pStream) { return ONVIFStream::CreateNew(pStream); }

int32_t ONVIFStream::Open(int64_t llOffset) {
  if (llOffset != 0 || !m_pStream->GetDataCallback() || !m_pStream->GetDataUser()) return VQC_ERR_PARAM;
  // A repeated open reports success and leaves the running client alone.
  if (m_pStream->GetWorkStatus() == VQStream::kWorkOpen || m_pClient) return 0;
  MaskedUrl masked(m_pStream->GetUrl());
  if (!ParseUrl()) {
    VQC_LOG(5, "HLSC", "Parse name and password in url failed,[%s]", masked.Get());
    return VQC_ERR_PARAM;
  }
  m_pClient = ONVIFClient::CreateNew(m_pStream);
  if (!m_pClient) {
    VQC_LOG(5, "ONVIFC", "New onvif client failed,url[%s]", masked.Get());
    return VQC_ERR_CREATE;
  }
  int32_t iRc = m_pClient->Open();
  if (iRc != 0) {
    ONVIFClient::Destroy(m_pClient);
    m_pClient = nullptr;
    VQC_LOG(5, "ONVIFC", "Onvif client open failed,url[%s]", masked.Get());
    return iRc;
  }
  m_pStream->SetWorkStatus(VQStream::kWorkOpen);
  return 0;
}

int32_t ONVIFStream::Close() {
  if (m_pClient) {
    // The client's Close runs only after an open that completed.
    if (m_pStream->GetWorkStatus() == VQStream::kWorkOpen) m_pClient->Close();
    ONVIFClient::Destroy(m_pClient);
    m_pClient = nullptr;
  }
  m_pStream->SetWorkStatus(VQStream::kWorkClosed);
  return 0;
}

int32_t ONVIFStream::ParseUrl() {
  const char* pszUrl = m_pStream->GetUrl();
  UrlAuthority stAuthority;
  if (!pszUrl || ZRT_Strncasecmp(pszUrl, "http://", 7) != 0 ||
      stAuthority.SplitUserInfo(pszUrl, kHttpCredentialRules) != UrlAuthority::kOk) {
    MaskedUrl masked(pszUrl);
    VQC_LOG(5, "HLSC", "Find no [http://] in Url[%s]", masked.Get());
    return 0;
  }
  if (!stAuthority.UserInfo()) return 1;
  std::string user(stAuthority.UserInfo(), stAuthority.UserLen());
  std::string password(stAuthority.Password() ? stAuthority.Password() : "", stAuthority.PasswordLen());
  // Decoding comes after the split, so an encoded separator stays part of its value: "p%40ss" is
  // cut out whole and only then becomes "p@ss".
  user.resize(UrlAuthority::DecodeUserInfoInPlace(&user[0], user.size()));
  password.resize(UrlAuthority::DecodeUserInfoInPlace(&password[0], password.size()));
  const size_t uBegin = static_cast<size_t>(stAuthority.UserInfo() - pszUrl);
  std::string rest = std::string(pszUrl, uBegin) + (pszUrl + uBegin + stAuthority.UserInfoLen() + 1);
  bool bOk = m_pStream->SetCredentials(user.c_str(), password.c_str()) && m_pStream->SetUrl(rest.c_str());
  std::fill(password.begin(), password.end(), '\0');
  return bOk ? 1 : 0;
}
