// The three SOAP 1.2 envelopes of the ONVIF client (GetCapabilities,
// GetProfiles, GetStreamUri) with a WS-Security UsernameToken, and the readers
// of their answers into the client's tables.
#pragma once

#include <stdint.h>

#include "onvif/XmlUtil.h"

struct OnvifProfile {
  char szToken[64];
  char szAudioEncoder[64];
  char szVideoEncoder[64];
};

// The one video source entry the client fills.
struct OnvifVideoSource {
  static constexpr uint32_t kMaxProfiles = 6;
  char szSourceToken[64];
  uint32_t uProfileCount;
  OnvifProfile aProfiles[kMaxProfiles];
};

class OnvifSoap {
 public:
  static constexpr uint32_t kPasswordDigest = 0;
  static constexpr uint32_t kPasswordText = 1;
  static constexpr uint32_t kAddrSize = 256;

  // The fresh parts of one UsernameToken.
  struct Token {
    uint8_t aNonce[16];
    char szCreated[21];  // "YYYY-MM-DDThh:mm:ssZ"
  };
  // A nonce from a random GUID and Created from the UTC clock: 0 or VQC_ERR_CREATE.
  static int32_t MakeToken(Token* pToken);

  // Each writes one envelope, with a security header when user and password
  // are both non-empty: 0, or VQC_ERR_PARAM when it does not fit the writer or a
  // value is too long.
  static int32_t BuildGetCapabilities(XmlWriter* pW, const char* pszCategory, const char* pszUser,
                                      const char* pszPassword, uint32_t uPwType, const Token& token);
  static int32_t BuildGetProfiles(XmlWriter* pW, const char* pszUser, const char* pszPassword, uint32_t uPwType,
                                  const Token& token);
  static int32_t BuildGetStreamUri(XmlWriter* pW, const char* pszProfileToken, const char* pszUser,
                                   const char* pszPassword, uint32_t uPwType, const char* pszTransport,
                                   const Token& token);
  static int32_t BuildSecurityHeader(XmlWriter* pW, const char* pszUser, const char* pszPassword, uint32_t uPwType,
                                     const Token& token);

  // host:port dropped to "http://host/path" with the port apart; any other
  // address kept whole with port 80. 0, or -1 when nothing fits or the port
  // is outside 1..65535.
  static int32_t ParseImagingUrl(const char* pszAddr, char* pszOut, uint32_t uSize, uint16_t* puPort);

  OnvifSoap();
  ~OnvifSoap();
  OnvifSoap(const OnvifSoap&) = delete;
  OnvifSoap& operator=(const OnvifSoap&) = delete;

  // The answer readers: pszText holds iLen bytes followed by a zero.
  // 0, VQC_ERR_PARAM (no text) or VQC_ERR_PROTOCOL.
  int32_t ProcSrvUrl(const char* pszText, int32_t iLen);
  int32_t ProcProfilesInfo(const char* pszText, int32_t iLen);
  int32_t ProcStreamUrl(const char* pszText, int32_t iLen);

  const char* MediaAddr() const { return m_szMediaAddr; }
  const char* ImagingAddr() const { return m_szImagingAddr; }
  const OnvifVideoSource& Source() const { return m_stSource; }
  // Null until a stream URI answer named one.
  const char* StreamUri() const { return m_pszStreamUri; }

 private:
  void ReadCapabilities(XmlTag* pCaps);
  void ReadProfile(XmlTag* pProfile, const char* pszToken, bool* pbFirst);

  char m_szMediaAddr[kAddrSize] = {};
  char m_szImagingAddr[kAddrSize] = {};
  uint16_t m_uImagingPort = 0;
  OnvifVideoSource m_stSource = {};
  char* m_pszStreamUri = nullptr;
};
