// The RTMP chunk stream, two ways.
//
// The session's receive path after the handshake, from one of the states 2
// to 5, on any bytes: what reaches the host, what the session sends and how
// the receive path ends must be the same whether the bytes come in the pieces
// the layout gives or in one piece.
//
// The chunk reader against a chunker of our own, written from the RTMP chunk
// rules: the input is read as a script of messages (every kind, several
// chunk streams, extended timestamps, Set Chunk Size, zero-length and unknown
// messages, messages of different kinds interleaved chunk by chunk), which are
// chunked with the most compact header each allows, fed in pieces, and must
// come out as they went in.
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "rtmp/DataBuffer.h"
#include "rtmp/RTMPSession.h"
#include "rtmp/RTMPStream.h"
#include "rtmp/RtmpChunkReader.h"
#include "rtmp/RtmpMessageType.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// ---- the session, in pieces and in one piece ----

struct Outcome {
  std::string strEvents;
  std::string strSent;
};

void OnData(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
  FUZZ_CHECK(uType == VQC_DATA_VIDEO || uType == VQC_DATA_AUDIO || uType == VQC_DATA_RTMP_INFO);
  FUZZ_CHECK(pData != nullptr && uLen > 0 && uLen <= static_cast<uint32_t>(RtmpChunkReader::kAssemblyCapacity));
  FUZZ_CHECK(uType != VQC_DATA_RTMP_INFO || uLen == 64);
  std::string& strEvents = static_cast<Outcome*>(pUser)->strEvents;
  strEvents += "data " + std::to_string(uType) + " " + std::to_string(uLen) + "\n";
  strEvents.append(reinterpret_cast<char*>(pData), uLen);
  strEvents += "\n";
}

void OnMessage(int32_t, uint32_t uType, void* pData, uint32_t uLen, void* pUser) {
  std::string& strEvents = static_cast<Outcome*>(pUser)->strEvents;
  strEvents += "message " + std::to_string(uType) + " ";
  if (pData) strEvents.append(static_cast<char*>(pData), uLen);
  strEvents += "\n";
}

std::string RunSession(int32_t nState, const PieceLayout& layout, bool bWhole) {
  Outcome outcome;
  VQStream stream;
  stream.SetUrl("rtmp://127.0.0.1/live/s");
  stream.SetDataCallback(&OnData, &outcome);
  stream.SetMsgHandler(&OnMessage, &outcome);
  RTMPSession* pSession = RTMPStream::CreateSession(&stream, nullptr);
  FUZZ_CHECK(pSession != nullptr);
  FUZZ_CHECK(pSession->ParseRtmpURL("rtmp://127.0.0.1/live/s") == 0);
  DataBuffer sends;
  sends.Init(1 << 20);
  pSession->CaptureSendsForTest(&sends);
  pSession->EnterStateForTest(nState);
  int32_t nRet = VQC_ERR_PORT;
  auto receive = [&](const uint8_t* pPiece, size_t nLen) {
    nRet = pSession->ProcessRevMsg(pPiece, static_cast<int32_t>(nLen));
    outcome.strSent.append(reinterpret_cast<const char*>(sends.GetData()), sends.GetLen());
    sends.Reset();
    return nRet == VQC_ERR_PORT;
  };
  if (bWhole) {
    receive(layout.Payload(), layout.PayloadSize());
  } else {
    layout.ForEachPiece(receive);
  }
  outcome.strEvents += "end " + std::to_string(nRet) + " state " + std::to_string(pSession->GetState()) +
                       " ended " + std::to_string(pSession->IsEnded()) + "\nsent\n" + outcome.strSent;
  RTMPSession::Destroy(pSession);
  return outcome.strEvents;
}

// ---- the reader against a chunker of our own ----

// The kinds of message that are assembled apart: control, audio, video and
// aggregate, data and commands; 0 for any other type.
int KindOf(uint8_t uType) {
  using namespace RtmpMessageType;
  if (uType >= kSetChunkSize && uType <= kSetPeerBandwidth) return 1;
  if (uType == kAudio) return 2;
  if (uType == kVideo || uType == kAggregate) return 3;
  if (uType == kAmf3Data || uType == kAmf3Command || uType == kAmf0Data || uType == kAmf0Command) return 4;
  return 0;
}

bool IsMedia(uint8_t uType) { return KindOf(uType) == 2 || KindOf(uType) == 3; }

void PutBE(Bytes* pOut, uint32_t uValue, int nBytes) {
  for (int i = nBytes - 1; i >= 0; --i) pOut->push_back(static_cast<uint8_t>(uValue >> (8 * i)));
}

uint32_t ReadBE(const uint8_t* p, int nBytes) {
  uint32_t u = 0;
  for (int i = 0; i < nBytes; ++i) u = u << 8 | p[i];
  return u;
}

std::string Describe(uint32_t uCsId, uint8_t uType, uint32_t uMsId, uint32_t uTime, const uint8_t* pData,
                     size_t nLen) {
  std::string str = "cs " + std::to_string(uCsId) + " type " + std::to_string(uType) + " ms " +
                    std::to_string(uMsId) + " t " + std::to_string(uTime) + " len " + std::to_string(nLen) + "\n";
  str.append(reinterpret_cast<const char*>(pData), nLen);
  return str + "\n";
}

class Script {
 public:
  Script(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  bool Done() const { return m_uPos >= m_n; }
  uint8_t Next() { return m_uPos < m_n ? m_p[m_uPos++] : 0; }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_uPos = 0;
};

class Chunker {
 public:
  // The wire of the messages the script describes, and what must come out of it.
  void Run(Script* pScript) {
    int nMessages = 0;
    while (!pScript->Done() && nMessages < kMaxMessages) {
      const uint8_t uStep = pScript->Next();
      if (!m_pending.empty() && (uStep & 1)) {
        WriteChunk((uStep >> 1) % m_pending.size());
        continue;
      }
      Pending message = NewMessage(pScript);
      for (size_t i = 0; i < m_pending.size();) {
        const Message& m = m_pending[i].message;
        if (KindOf(m.uType) == KindOf(message.message.uType) || m.uCsId == message.message.uCsId) {
          Finish(i);
        } else {
          ++i;
        }
      }
      m_pending.push_back(message);
      WriteChunk(m_pending.size() - 1);
      ++nMessages;
    }
    while (!m_pending.empty()) Finish(0);
  }
  const Bytes& Wire() const { return m_wire; }
  const std::string& Expected() const { return m_strExpected; }

 private:
  static const int kMaxMessages = 48;
  struct Message {
    uint32_t uCsId;
    uint8_t uType;
    uint32_t uMsId;
    uint32_t uTime;
    Bytes payload;
  };
  struct Pending {
    Message message;
    int nFmt;  // wanted for the first chunk; a less compact one when the stream's state does not allow it
    size_t nSent = 0;
    bool bStarted = false;
    Bytes chunks;
  };
  // What later headers of a chunk stream continue.
  struct Stream {
    uint32_t uTime = 0;
    uint32_t uDelta = 0;  // after a format-0 header its time, as RTMP defines
    uint32_t uLen = 0;
    uint8_t uType = 0;
    uint32_t uMsId = 0;
    bool bExtended = false;
    uint32_t uExtended = 0;
  };

  Pending NewMessage(Script* pScript) {
    static const uint32_t kCsIds[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 63, 64, 65, 319, 320, 321, 65599};
    static const uint8_t kTypes[] = {RtmpMessageType::kSetChunkSize, RtmpMessageType::kUserControl,
                                     RtmpMessageType::kWindowAckSize, RtmpMessageType::kAudio,
                                     RtmpMessageType::kVideo, RtmpMessageType::kAggregate,
                                     RtmpMessageType::kAmf3Data, RtmpMessageType::kAmf3Command,
                                     RtmpMessageType::kAmf0Data, RtmpMessageType::kAmf0Command, 7, 99};
    static const uint32_t kMsIds[] = {0, 1, 1, 0x01020304};
    static const uint32_t kChunkSizes[] = {1, 2, 3, 5, 64, 127, 128, 129, 4096, 0xFFFFFF, 0x7FFFFFFF};
    Pending p;
    Message& m = p.message;
    const uint8_t uWho = pScript->Next();
    m.uCsId = kCsIds[uWho & 15];
    p.nFmt = uWho >> 6;
    const uint8_t uWhat = pScript->Next();
    m.uType = kTypes[uWhat % sizeof(kTypes)];
    m.uMsId = kMsIds[uWhat >> 6];
    const auto it = m_streams.find(m.uCsId);
    const Stream st = it == m_streams.end() ? Stream() : it->second;
    const uint8_t uWhen = pScript->Next();
    static const uint32_t kDeltas[] = {0, 40, 0xFFFFFE, 0xFFFFFF, 0x1000000, 0xFFFFFFFF};
    const uint32_t uDelta = (uWhen & 7) == 0 ? st.uDelta : (uWhen & 7) == 1 ? uWhen >> 3 : kDeltas[(uWhen >> 3) % 6];
    // A new chunk stream starts with a format-0 header: its time is absolute.
    m.uTime = st.uTime + uDelta;
    const uint8_t uSize = pScript->Next();
    const uint8_t uFill = pScript->Next();
    if (m.uType == RtmpMessageType::kSetChunkSize) {
      PutBE(&m.payload, kChunkSizes[uFill % (sizeof(kChunkSizes) / sizeof(kChunkSizes[0]))], 4);
      return p;
    }
    const size_t nLen = uSize < 200 ? uSize : (uSize - 199u) * 61u;
    for (size_t i = 0; i < nLen; ++i) m.payload.push_back(static_cast<uint8_t>(uFill + i * 31));
    return p;
  }

  // The most compact format, up to the wanted one, that the stream's state allows.
  int HeaderFormat(const Pending& p) const {
    const Message& m = p.message;
    auto it = m_streams.find(m.uCsId);
    if (it == m_streams.end() || it->second.uMsId != m.uMsId) return 0;
    const Stream& st = it->second;
    int nFmt = p.nFmt;
    if (nFmt == 3 && m.uTime != st.uTime + st.uDelta) nFmt = 2;
    if (nFmt >= 2 && (st.uLen != m.payload.size() || st.uType != m.uType)) nFmt = 1;
    return nFmt;
  }

  void BasicHeader(Bytes* pOut, int nFmt, uint32_t uCsId) {
    if (uCsId < 64) {
      pOut->push_back(static_cast<uint8_t>(nFmt << 6 | uCsId));
    } else if (uCsId < 320) {
      pOut->push_back(static_cast<uint8_t>(nFmt << 6));
      pOut->push_back(static_cast<uint8_t>(uCsId - 64));
    } else {
      pOut->push_back(static_cast<uint8_t>(nFmt << 6 | 1));
      pOut->push_back(static_cast<uint8_t>((uCsId - 64) & 0xFF));
      pOut->push_back(static_cast<uint8_t>((uCsId - 64) >> 8));
    }
  }

  void FirstHeader(Pending* p, Bytes* pOut) {
    const Message& m = p->message;
    const int nFmt = HeaderFormat(*p);
    Stream& st = m_streams[m.uCsId];
    BasicHeader(pOut, nFmt, m.uCsId);
    if (nFmt <= 2) {
      const uint32_t uField = nFmt == 0 ? m.uTime : m.uTime - st.uTime;
      st.bExtended = uField >= 0xFFFFFF;
      st.uExtended = uField;
      st.uDelta = uField;
      PutBE(pOut, st.bExtended ? 0xFFFFFF : uField, 3);
    }
    if (nFmt <= 1) {
      PutBE(pOut, static_cast<uint32_t>(m.payload.size()), 3);
      pOut->push_back(m.uType);
    }
    if (nFmt == 0) {
      for (int i = 0; i < 4; ++i) pOut->push_back(static_cast<uint8_t>(m.uMsId >> (8 * i)));
    }
    if (st.bExtended) PutBE(pOut, st.uExtended, 4);
    st.uTime = m.uTime;
    st.uLen = static_cast<uint32_t>(m.payload.size());
    st.uType = m.uType;
    st.uMsId = m.uMsId;
  }

  void WriteChunk(size_t nIndex) {
    Pending& p = m_pending[nIndex];
    const Message& m = p.message;
    Bytes chunk;
    if (!p.bStarted) {
      FirstHeader(&p, &chunk);
      p.bStarted = true;
    } else {
      BasicHeader(&chunk, 3, m.uCsId);
      const Stream& st = m_streams[m.uCsId];
      if (st.bExtended) PutBE(&chunk, st.uExtended, 4);
    }
    const size_t nLeft = m.payload.size() - p.nSent;
    const size_t nPiece = nLeft < m_uChunkSize ? nLeft : m_uChunkSize;
    chunk.insert(chunk.end(), m.payload.begin() + p.nSent, m.payload.begin() + p.nSent + nPiece);
    p.nSent += nPiece;
    m_wire.insert(m_wire.end(), chunk.begin(), chunk.end());
    p.chunks.insert(p.chunks.end(), chunk.begin(), chunk.end());
    if (p.nSent < m.payload.size()) return;
    // Zero-length messages and those of unknown types reach nobody.
    if (!m.payload.empty() && KindOf(m.uType) != 0) {
      const Bytes& data = IsMedia(m.uType) ? p.chunks : m.payload;
      m_strExpected += Describe(m.uCsId, m.uType, m.uMsId, m.uTime, data.data(), data.size());
    }
    if (m.uType == RtmpMessageType::kSetChunkSize) m_uChunkSize = ReadBE(m.payload.data(), 4);
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(nIndex));
  }

  void Finish(size_t nIndex) {
    const size_t nBefore = m_pending.size();
    while (m_pending.size() == nBefore) WriteChunk(nIndex);
  }

  std::map<uint32_t, Stream> m_streams;
  std::vector<Pending> m_pending;
  uint32_t m_uChunkSize = 128;
  Bytes m_wire;
  std::string m_strExpected;
};

// Hands the chunk size of a Set Chunk Size to the reader, as the session does.
class ReaderSink : public RtmpMessageSink {
 public:
  explicit ReaderSink(RtmpChunkReader* pReader) : m_pReader(pReader) {}
  int32_t OnRtmpMessage(const RtmpChunkHeader& h, uint8_t* pData, int32_t nLen) override {
    m_strOut += Describe(h.nCsId, h.nMsgTypeId, h.nMsId, h.nTimeStamp, pData, static_cast<size_t>(nLen));
    if (h.nMsgTypeId == RtmpMessageType::kSetChunkSize && nLen == 4) {
      FUZZ_CHECK(m_pReader->SetInChunkSize(ReadBE(pData, 4)) == 0);
    }
    return 0;
  }
  const std::string& Out() const { return m_strOut; }

 private:
  RtmpChunkReader* m_pReader;
  std::string m_strOut;
};

void CheckAgainstChunker(const uint8_t* pLayout, const PieceLayout& layout) {
  Script script(layout.Payload(), layout.PayloadSize());
  Chunker chunker;
  chunker.Run(&script);
  if (chunker.Wire().empty()) return;
  // The wire, cut in the pieces of the input's layout.
  Bytes framed(pLayout, layout.Payload());
  framed.insert(framed.end(), chunker.Wire().begin(), chunker.Wire().end());
  RtmpChunkReader reader(nullptr, 1);
  ReaderSink sink(&reader);
  int32_t nRet = 0;
  PieceLayout(framed.data(), framed.size()).ForEachPiece([&](const uint8_t* pPiece, size_t nLen) {
    nRet = reader.Feed(pPiece, static_cast<int32_t>(nLen), &sink);
    FUZZ_CHECK(nRet == 0 || nRet == VQC_ERR_PORT);
    return true;
  });
  FUZZ_CHECK(nRet == 0);
  if (sink.Out() == chunker.Expected()) return;
  fprintf(stderr, "chunked:\n%s\nread:\n%s\n", Printable(chunker.Expected()).c_str(), Printable(sink.Out()).c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  static const bool s_bReady = [] {
    SilenceLogs();
    return VelqonMgr::Init_Inter() == 0;
  }();
  if (!s_bReady || nSize < 1) return 0;
  const int32_t nState = RTMPSession::kConnectSent + (pData[0] & 3);
  PieceLayout layout(pData + 1, nSize - 1);
  if (layout.PayloadSize() > 0) {
    CheckSameOutcome(RunSession(nState, layout, true), RunSession(nState, layout, false));
  }
  CheckAgainstChunker(pData + 1, layout);
  return 0;
}
