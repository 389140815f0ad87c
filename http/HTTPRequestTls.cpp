// The TLS side of HTTPRequest. This build has no TLS client yet: HTTPS
// exchanges are refused before anything is sent.
#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "http/HTTPRequest.h"
#include "http/HttpLogUrl.h"
#include "vqc.h"

int32_t HTTPRequest::SSLRequest(const char* /*pszText*/, uint32_t /*uLen*/, const char* /*pszHost*/) {
  HttpLogUrl masked(m_pStream->GetUrl());
  VQC_LOG(5, "HTTPC", "VqcId[%03d][httpId:%d]HTTPS is not available,url[%s]", Id(), Id(), masked.Get());
  return VQC_ERR_NOT_SUPPORTED;
}

void HTTPRequest::StopSSL() {}
