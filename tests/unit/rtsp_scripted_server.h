// A scripted RTSP server on loopback for the client tests, and a host that
// counts what the C interface delivers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unit/zrt_test_platform.h"
#include "vqc.h"

namespace rtspscript {

// Port 0 in the media line leaves the transport to SETUP, and the control attribute names the
// track for its URL.
const char kVideoSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";

// Polls every 10 ms and checks once more after the last sleep, so a limit under 10 still gets one
// check. Time spent inside fnDone does not count towards the limit.
inline bool WaitFor(const std::function<bool()>& fnDone, int iLimitMs) {
  for (int i = 0; i < iLimitMs / 10; ++i) {
    if (fnDone()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fnDone();
}

// One request as received, up to and including the blank line. strCSeq stays empty if the header
// is absent.
struct Request {
  int iConnection;
  std::string strMethod;
  std::string strText;
  std::string strCSeq;
  // A plain, case-sensitive search over the request line and headers.
  bool Has(const std::string& strPart) const { return strText.find(strPart) != std::string::npos; }
};

// Answers each request on loopback with the script's text; the script may
// also push interleaved frames after the answer.
class ScriptedServer {
 public:
  using Script = std::function<std::string(const Request&, int iIndex)>;

  // If the set-up of the socket fails, the port stays 0 and no thread starts; the destructor
  // allows for that through joinable.
  explicit ScriptedServer(Script fnScript) : m_fnScript(std::move(fnScript)) {
    m_iListen = OpenRawSocket(AF_INET, SOCK_STREAM);
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uLen = sizeof(stAddr);
    if (bind(m_iListen, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 || listen(m_iListen, 4) != 0 ||
        getsockname(m_iListen, reinterpret_cast<sockaddr*>(&stAddr), &uLen) != 0) {
      return;
    }
    // Stored before the thread starts and not changed afterwards, so Port and Url need no lock.
    m_uPort = ntohs(stAddr.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    // The flag comes first, then the join, then the close. The thread looks at the flag between
    // waits of 50 ms, and the listening socket must stay open until it has ended.
    m_bStop.store(true);
    if (m_thread.joinable()) m_thread.join();
    CloseRawSocket(m_iListen);
  }
  uint16_t Port() const { return m_uPort; }
  std::string Url(const std::string& strPath) const { return "rtsp://127.0.0.1:" + std::to_string(m_uPort) + strPath; }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vRequests;
  }
  std::vector<Request> Requests(const std::string& strMethod) {
    std::vector<Request> v;
    // Works on the copy returned by the other overload, so m_mutex is not held here and is not
    // locked twice.
    for (const Request& r : Requests()) {
      if (r.strMethod == strMethod) v.push_back(r);
    }
    return v;
  }
  // Sends bytes on the current connection (from the test thread).
  void Push(const std::string& strBytes) {
    // The lock keeps pushed bytes from landing in the middle of an answer. With no connection
    // open, the bytes are dropped.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_iConn != ZRT_INVALID_SOCKET) SendAll(m_iConn, strBytes);
  }

  // Repeats the request's CSeq so the client can match the answer. Each line in strHeaders must
  // bring its own line end; Content-Length is added only with a body.
  static std::string Answer(const Request& r, const std::string& strStatus, const std::string& strHeaders = "",
                            const std::string& strBody = "") {
    std::string str = "RTSP/1.0 " + strStatus + "\r\nCSeq: " + r.strCSeq + "\r\n" + strHeaders;
    if (!strBody.empty()) str += "Content-Length: " + std::to_string(strBody.size()) + "\r\n";
    return str + "\r\n" + strBody;
  }
  // Builds an interleaved frame: a dollar sign, the channel, a two-byte length and the RTP packet.
  // The packet is 12 + 20 = 32 bytes, so the high length byte can be a constant 0.
  static std::string Frame(uint8_t uChannel, uint16_t uSeq, uint8_t uPayloadType) {
    std::string strRtp = {'\x80', static_cast<char>(uPayloadType), static_cast<char>(uSeq >> 8),
                          static_cast<char>(uSeq & 0xFF)};
    strRtp += std::string(8, '\x01') + std::string(20, 'p');
    return std::string{'$', static_cast<char>(uChannel), 0, static_cast<char>(strRtp.size())} + strRtp;
  }

 private:
  // Loops because send may take only part of the data; on an error the rest is given up. Callers
  // hold m_sendMutex.
  static void SendAll(ZRT_SOCKET iFd, const std::string& strBytes) {
    size_t uSent = 0;
    while (uSent < strBytes.size()) {
      int n = send(iFd, strBytes.data() + uSent, static_cast<int>(strBytes.size() - uSent), kSendNoSignal);
      if (n <= 0) return;
      uSent += static_cast<size_t>(n);
    }
  }
  // Serves one connection at a time: a second client waits in the listen queue until the first is
  // done. Connections are numbered from 1.
  void Serve() {
    int iConnection = 0;
    while (!m_bStop.load()) {
      if (!WaitReadableFor(m_iListen, 50)) continue;
      ZRT_SOCKET iConn = accept(m_iListen, nullptr, nullptr);
      if (iConn == ZRT_INVALID_SOCKET) continue;
      {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_iConn = iConn;
      }
      ServeConnection(iConn, ++iConnection);
      // Closing and clearing happen under one lock, so Push cannot write to a descriptor that is
      // already closed.
      std::lock_guard<std::mutex> lock(m_sendMutex);
      CloseRawSocket(iConn);
      m_iConn = ZRT_INVALID_SOCKET;
    }
  }
  void ServeConnection(ZRT_SOCKET iConn, int iConnection) {
    std::string strPending;
    char szBuf[4096];
    while (!m_bStop.load()) {
      if (!WaitReadableFor(iConn, 50)) continue;
      int n = recv(iConn, szBuf, sizeof(szBuf), 0);
      if (n <= 0) return;
      strPending.append(szBuf, static_cast<size_t>(n));
      // One read may bring several requests or part of one; whatever is incomplete stays in
      // strPending for the next read. Requests are taken to end at the blank line, without a body.
      for (size_t uEnd; (uEnd = strPending.find("\r\n\r\n")) != std::string::npos;) {
        Request r;
        r.iConnection = iConnection;
        r.strText = strPending.substr(0, uEnd + 4);
        strPending.erase(0, uEnd + 4);
        r.strMethod = r.strText.substr(0, r.strText.find(' '));
        size_t uCSeq = r.strText.find("CSeq: ");
        // For "CSeq: 3" the line end lies 7 characters on, and 7 - 6 leaves the one digit.
        if (uCSeq != std::string::npos) r.strCSeq = r.strText.substr(uCSeq + 6, r.strText.find('\r', uCSeq) - uCSeq - 6);
        int iIndex;
        {
          // The request is recorded before the script runs, so a test may see it before its answer
          // is sent. The lock is released first, which lets the script call Requests itself.
          std::lock_guard<std::mutex> lock(m_mutex);
          iIndex = static_cast<int>(m_vRequests.size());
          m_vRequests.push_back(r);
        }
        std::string strAnswer = m_fnScript(r, iIndex);
        // This word from the script is not sent: it ends the connection without an answer.
        if (strAnswer == "close") return;
        std::lock_guard<std::mutex> lock(m_sendMutex);
        SendAll(iConn, strAnswer);
      }
    }
  }

  // Runs on the server's thread, so state it shares with the test needs its own protection.
  Script m_fnScript;
  ZRT_SOCKET m_iListen = ZRT_INVALID_SOCKET;
  uint16_t m_uPort = 0;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<Request> m_vRequests;
  // Guards m_iConn and whatever is written to it, while m_mutex guards only the list of requests.
  std::mutex m_sendMutex;
  ZRT_SOCKET m_iConn = ZRT_INVALID_SOCKET;
};

// A script that plays the SDP; SETUP answers grant what the client asked
// for unless the grant function says otherwise.
inline ScriptedServer::Script PlayScript(std::string strSdp, std::function<std::string(int iSetup)> fnGrant = nullptr) {
  // The counter is shared because copying a std::function copies the lambda; all copies, and all
  // connections, then number the SETUPs together from 0.
  auto pSetups = std::make_shared<int>(0);
  return [strSdp, fnGrant, pSetups](const Request& r, int) -> std::string {
    if (r.strMethod == "OPTIONS") return ScriptedServer::Answer(r, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY\r\n");
    if (r.strMethod == "DESCRIBE") {
      return ScriptedServer::Answer(r, "200 OK", "Content-Type: application/sdp\r\n", strSdp);
    }
    if (r.strMethod == "SETUP") {
      size_t uPos = r.strText.find("Transport: ");
      // Cuts the client's Transport line without its line end, so that it can be sent back as the
      // grant.
      std::string strTransport = r.strText.substr(uPos, r.strText.find('\r', uPos) - uPos);
      std::string strGrant = fnGrant ? fnGrant((*pSetups)++) : "";
      // A grant of "2-3" replaces the client's offer with interleaved=2-3; an empty one leaves the
      // offer as it is.
      if (!strGrant.empty()) strTransport = "Transport: RTP/AVP/TCP;unicast;interleaved=" + strGrant;
      if (strTransport.find("client_port=") != std::string::npos) strTransport += ";server_port=50000-50001";
      return ScriptedServer::Answer(r, "200 OK", strTransport + "\r\nSession: 77;timeout=60\r\n");
    }
    return ScriptedServer::Answer(r, "200 OK", "Session: 77\r\n");
  };
}

// Filled by the callbacks, which get the object as pUser, and read by the test. The mutex covers
// all three lists.
struct Host {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint16_t>> vPackets;  // data type, sequence number
  std::vector<uint32_t> vErrors;
  std::vector<std::string> vErrorTexts;

  static void OnData(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
    Host* pHost = static_cast<Host*>(pUser);
    // The sequence number lies in bytes 2 and 3, so anything shorter than four bytes is left out,
    // as are other data types.
    if ((uType != VQC_DATA_VIDEO && uType != VQC_DATA_AUDIO) || uLen < 4) return;
    std::lock_guard<std::mutex> lock(pHost->mutex);
    pHost->vPackets.push_back({uType, static_cast<uint16_t>(pData[2] << 8 | pData[3])});
  }
  static void OnError(VQC_ERROR_INFO* pInfo, void* pUser) {
    Host* pHost = static_cast<Host*>(pUser);
    std::lock_guard<std::mutex> lock(pHost->mutex);
    pHost->vErrors.push_back(pInfo->uCode);
    // A null text is stored as an empty string, so that both error lists keep the same length and
    // matching indexes.
    pHost->vErrorTexts.push_back(pInfo->pszText ? pInfo->pszText : "");
  }
  size_t Count(uint32_t uType) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& p : vPackets) n += p.first == uType;
    return n;
  }
  std::vector<uint32_t> Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return vErrors;
  }
};

}  // namespace rtspscript
