// TLS settings the HTTPS and HLS end-to-end tests share: the files a stream
// names with VQC_SetInfoV2, and the ports nginx_server.py --tls listens on.
#pragma once

#include <stdint.h>

#include <fstream>
#include <map>
#include <string>

#include "vqc.h"

namespace e2e {

// Names the CA file (and optionally a client certificate and key) for stream iId.
inline int32_t SetTlsFiles(int32_t iId, const std::string& strCa, const std::string& strCert = "",
                           const std::string& strKey = "") {
  VQC_CERT_FILE aFiles[3] = {};
  const std::string* apPaths[3] = {&strCa, &strCert, &strKey};
  for (int i = 0; i < 3; ++i) {
    if (apPaths[i]->empty()) continue;
    aFiles[i].pszPath = const_cast<char*>(apPaths[i]->c_str());
    aFiles[i].uLength = static_cast<uint32_t>(apPaths[i]->size());
  }
  VQC_INFO_V2 stInfo = {VQC_PROTOCOL_HTTP, 0, aFiles};
  return VQC_SetInfoV2(iId, &stInfo);
}

// The "name port" lines nginx_server.py --tls writes to PREFIX/ports.
inline std::map<std::string, uint16_t> ReadTlsPorts(const std::string& strPrefix) {
  std::map<std::string, uint16_t> ports;
  std::ifstream in(strPrefix + "/ports");
  std::string strName;
  uint16_t uPort;
  while (in >> strName >> uPort) ports[strName] = uPort;
  return ports;
}

}  // namespace e2e
