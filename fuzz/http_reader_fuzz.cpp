// The HTTP response reader fed as the HTTP request feeds it: receives go into
// its free room until the header is in, then until no more body is wanted.
// Header record, body bytes and the end must come out the same whether the
// bytes arrive at once or in pieces.
#include <string.h>

#include "fuzz/FuzzInput.h"
#include "http/HttpReadResult.h"
#include "http/HttpResponseReader.h"

namespace {

class RecordingSink : public HttpResponseSink {
 public:
  void OnResponseHeader(HTTP_HEAD_T* pHead) override {
    m_strHeader = "status " + std::to_string(pHead->nStatusCode) + " length " + std::to_string(pHead->nBodyLen) +
                  "\n" + std::string(pHead->pszHead, pHead->nHeadLen);
  }
  void OnResponseBody(uint8_t* pData, uint32_t uLen) override {
    m_strBody.append(reinterpret_cast<const char*>(pData), uLen);
  }
  void OnBodyComplete() override { ++m_iCompletions; }
  void OnBodyActivity() override {}

  std::string Describe() const {
    return m_strHeader + "\nbody " + std::to_string(m_strBody.size()) + " completions " +
           std::to_string(m_iCompletions) + "\n" + m_strBody;
  }

 private:
  std::string m_strHeader;
  std::string m_strBody;
  int m_iCompletions = 0;
};

std::string Read(const PieceLayout& layout, bool bWhole) {
  RecordingSink sink;
  HttpResponseReader reader(nullptr, &sink);
  FUZZ_CHECK(reader.Init() == 0);
  HttpReadResult eRet = HttpReadResult::kOk;
  auto receive = [&](const uint8_t* pPiece, size_t nLen) {
    FUZZ_CHECK(nLen <= reader.FreeRoom());
    memcpy(reader.FreeSpace(), pPiece, nLen);
    eRet = reader.ProcessData(static_cast<int32_t>(nLen));
    if (!reader.IsHeaderDone()) return eRet == HttpReadResult::kNeedMore;
    return reader.NeedsMoreBody();
  };
  if (bWhole) {
    receive(layout.Payload(), layout.PayloadSize());
  } else {
    layout.ForEachPiece(receive);
  }
  return "result " + std::to_string(static_cast<int>(eRet)) + " status " + std::to_string(reader.StatusCode()) + " more " +
         std::to_string(reader.NeedsMoreBody()) + " redirect " + std::to_string(reader.IsRedirect()) +
         " chunked " + std::to_string(reader.IsChunked()) + " multipart " + std::to_string(reader.IsMultipart()) +
         " boundary " + reader.BoundaryLine() + "\n" + sink.Describe();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  PieceLayout layout(pData, nSize);
  if (layout.PayloadSize() == 0 || layout.PayloadSize() > HttpResponseReader::kBufferSize) return 0;
  CheckSameOutcome(Read(layout, true), Read(layout, false));
  return 0;
}
