// vqcplay: plays one URL through the library's C interface and reports what
// arrives. A small model of a host: it uses include/vqc.h, and the runtime's
// zrt.h for its clock and sleeps.
//
//   vqcplay [--udp|--tcp] [--timeout MS] [--seconds N] [--bytes N] [--out FILE] [--ca FILE] [--relay URL2] URL
//   vqcplay [--timeout MS] [--seconds N] --push FILE.flv URL
//
// Standard output: the open result, the media information header, the SDP,
// the RTMP stream information block (type 5) once, one line per second with
// packets and bytes per data type, every message
// and every error code, and a total at the end. The library's own log lines
// go to standard error.
//
// --bytes N stops once N bytes of body or segment data (type 3) arrived.
//
// --out FILE writes every piece of the data callback as a record: the data
// type (u32, little-endian), the length (u32, little-endian), then the bytes.
//
// --ca FILE names the PEM file of the certificate authorities an HTTPS (or HLS
// over HTTPS) server's certificate is checked against (VQC_SetInfoV2); without
// it the library's default trust store is used.
//
// --relay URL2 announces the SDP of the played RTSP stream to URL2 (same
// transport) and pushes every RTP packet received there with VQC_InputData.
// The packets that arrive before the push side is open (RECORD answered) are
// held and pushed first, in order.
//
// --push FILE.flv publishes the FLV file to the RTMP URL in real time, as
// RTMP chunks of kPushChunkSize bytes (announced with VQC_SetInfoV1) handed to
// VQC_InputData, one message per call, until the file ends (or --seconds).
//
// Exit status: 0 when the stream (and the relay) opened, 1 when not, 2 for bad usage.
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "vqc.h"
#include "zrt.h"

namespace {

const uint32_t kMaxDataType = 15;
const uint32_t kMediaHeaderSize = 40;
const uint32_t kMaxShownText = 4096;
const int kUsageStatus = 2;
const uint32_t kRtmpInfoSize = 64;
const uint32_t kPushChunkSize = 4096;
const uint32_t kFlvTagHeaderSize = 11;
const uint32_t kExtendedTimestamp = 0xFFFFFF;
// The packets --relay holds until its push side is open: at most 2 MiB, half
// of what the library lets wait for the network, so that pushing them at once
// is never refused for room. Past that the newest are dropped (and counted):
// what is held stays the stream's start, whole.
const size_t kRelayHoldBytes = 2 * 1024 * 1024;

struct Options {
  bool bUdp = false;
  uint32_t uTimeoutMs = 0;  // 0: the library's default
  uint32_t uSeconds = 10;
  bool bSecondsGiven = false;
  uint64_t ullBytes = 0;  // 0: no byte limit
  const char* pszOutFile = nullptr;
  const char* pszCaFile = nullptr;
  const char* pszRelayUrl = nullptr;
  const char* pszPushFile = nullptr;
  const char* pszUrl = nullptr;
};

struct TypeCount {
  uint64_t ullPackets = 0;
  uint64_t ullBytes = 0;
};

struct HeldPacket {
  uint32_t uDataType = 0;
  std::vector<uint8_t> vData;
};

// The push side of --relay. Its packets go out under the mutex, so that the
// held ones leave before any later one.
struct RelayPush {
  std::mutex mutex;
  bool bHolding = false;  // the push side is wanted but not open yet
  int32_t iId = -1;       // the open push handle, else -1
  std::vector<HeldPacket> vHeld;
  size_t uHeldBytes = 0;
  uint64_t ullHeld = 0;
  uint64_t ullDropped = 0;
  uint64_t ullRelayed = 0;
  uint64_t ullRefused = 0;
  int32_t iLastRefusal = 0;
};

// What the callbacks collect; they run on the library's threads.
struct Player {
  std::mutex mutex;
  TypeCount aSecond[kMaxDataType + 1];
  TypeCount aTotal[kMaxDataType + 1];
  FILE* pOut = nullptr;
  bool bOutFailed = false;
  std::atomic<bool> bEnded{false};
  std::string strSdp;
  bool bRtmpInfoShown = false;
  int64_t llOpenStartMs = 0;
  bool bFirstMediaShown = false;
  RelayPush relay;
  uint64_t ullByteLimit = 0;
};

std::atomic<bool> g_bInterrupted{false};

// Only stores a flag, since printing or locking is not allowed inside a signal handler. The main
// loops notice it at their next poll.
void OnSignal(int) { g_bInterrupted.store(true); }

// Ctrl-C and a termination request end the run as --seconds does. Standard C
// signals: on Windows SIGTERM is never raised, and Ctrl-C still arrives as SIGINT.
void CatchStopSignals() {
  signal(SIGINT, &OnSignal);
  signal(SIGTERM, &OnSignal);
}

void PrintUsage(FILE* pFile) {
  fprintf(pFile,
          "usage: vqcplay [--udp|--tcp] [--timeout MS] [--seconds N] [--bytes N] [--out FILE] [--ca FILE]\n"
          "               [--relay URL2] URL\n"
          "       vqcplay [--timeout MS] [--seconds N] --push FILE.flv URL\n"
          "  --udp, --tcp   RTSP media transport (default: --tcp, interleaved on the RTSP connection)\n"
          "  --timeout MS   open and silence time-out (default: the library's, 5000)\n"
          "  --seconds N    play for N seconds, 1 or more (default 10)\n"
          "  --bytes N      stop once N bytes of type 3 arrived\n"
          "  --out FILE     write every piece: u32 type, u32 length (little-endian), bytes\n"
          "  --ca FILE      check an HTTPS server's certificate against the CA certificates of FILE (PEM)\n"
          "  --relay URL2   push every RTP packet to the RTSP URL2 (ANNOUNCE with the stream's SDP)\n"
          "  --push FILE    publish the FLV file to the RTMP URL in real time\n");
}

// Accepts a whole decimal number from uMin up to 32 bits and leaves *puValue alone on failure.
// Null is a normal input: ParseOptions passes it when the option is the last argument.
bool ParseNumber(const char* pszText, uint32_t uMin, uint32_t* puValue) {
  if (!pszText || !*pszText) return false;
  char* pEnd = nullptr;
  errno = 0;
  unsigned long ulValue = strtoul(pszText, &pEnd, 10);
  // strtoul reports overflow through errno, which is why it was cleared before. It also accepts a
  // minus sign and wraps the value, so a leading '-' is refused by hand. "12x" fails because pEnd
  // stops at the x.
  if (errno != 0 || *pEnd != '\0' || pszText[0] == '-' || ulValue < uMin || ulValue > 0xFFFFFFFFul) return false;
  *puValue = static_cast<uint32_t>(ulValue);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* pOptions) {
  for (int i = 1; i < argc; ++i) {
    const char* pszArg = argv[i];
    const char* pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
    if (strcmp(pszArg, "--udp") == 0) {
      pOptions->bUdp = true;
    } else if (strcmp(pszArg, "--tcp") == 0) {
      pOptions->bUdp = false;
    } else if (strcmp(pszArg, "--timeout") == 0) {
      if (!ParseNumber(pszValue, 1, &pOptions->uTimeoutMs)) return false;
      ++i;
    } else if (strcmp(pszArg, "--seconds") == 0) {
      if (!ParseNumber(pszValue, 1, &pOptions->uSeconds)) return false;
      pOptions->bSecondsGiven = true;
      ++i;
    } else if (strcmp(pszArg, "--relay") == 0) {
      if (!pszValue) return false;
      pOptions->pszRelayUrl = pszValue;
      ++i;
    } else if (strcmp(pszArg, "--push") == 0) {
      if (!pszValue) return false;
      pOptions->pszPushFile = pszValue;
      ++i;
    } else if (strcmp(pszArg, "--bytes") == 0) {
      char* pEnd = nullptr;
      if (!pszValue || pszValue[0] == '-') return false;
      errno = 0;
      unsigned long long ullValue = strtoull(pszValue, &pEnd, 10);
      if (errno != 0 || *pEnd != '\0' || ullValue == 0) return false;
      pOptions->ullBytes = ullValue;
      ++i;
    } else if (strcmp(pszArg, "--ca") == 0) {
      if (!pszValue) return false;
      pOptions->pszCaFile = pszValue;
      ++i;
    } else if (strcmp(pszArg, "--out") == 0) {
      if (!pszValue) return false;
      pOptions->pszOutFile = pszValue;
      ++i;
    } else if (pszArg[0] == '-' || pOptions->pszUrl) {
      return false;
    } else {
      pOptions->pszUrl = pszArg;
    }
  }
  return pOptions->pszUrl != nullptr;
}

// The URL with user and password replaced, for printing.
std::string MaskedUrl(const char* pszUrl) {
  std::string strUrl = pszUrl;
  size_t nScheme = strUrl.find("://");
  if (nScheme == std::string::npos) return strUrl;
  size_t nBegin = nScheme + 3;
  size_t nEnd = strUrl.find_first_of("/?#", nBegin);
  if (nEnd == std::string::npos) nEnd = strUrl.size();
  size_t nAt = strUrl.rfind('@', nEnd == 0 ? 0 : nEnd - 1);
  if (nAt == std::string::npos || nAt < nBegin) return strUrl;
  return strUrl.substr(0, nBegin) + "***:***" + strUrl.substr(nAt);
}

// The bytes are widened before the shift, because p[3] << 24 as an int could run into the sign
// bit. 2C 01 00 00 reads as 300.
uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Printable text: control characters other than line ends become '.'.
std::string Printable(const void* pData, uint32_t uLen) {
  const char* p = static_cast<const char*>(pData);
  std::string str;
  // Stops at the length, at 4096 characters or at the first zero byte, whichever comes first, so
  // the data need no terminator.
  for (uint32_t i = 0; i < uLen && i < kMaxShownText && p[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
    str += (c >= 0x20 && c != 0x7f) || c == '\n' || c == '\r' || c == '\t' ? static_cast<char>(c) : '.';
  }
  return str;
}

void PrintMediaHeader(const uint8_t* pData, uint32_t uLen) {
  printf("media header: %u bytes:", uLen);
  for (uint32_t i = 0; i < uLen; ++i) printf(" %02x", pData[i]);
  printf("\n");
  // The fixed offsets below hold for a 40-byte header; any other size gets just the hex dump. The
  // magic has no terminator, hence "%.4s".
  if (uLen != kMediaHeaderSize) return;
  printf("media header: magic %.4s version 0x%x system format %u video codec 0x%04x audio codec 0x%04x "
         "audio channels %u audio rate %u\n",
         reinterpret_cast<const char*>(pData), ReadLe32(pData + 4), ReadLe16(pData + 8), ReadLe16(pData + 10),
         ReadLe16(pData + 12), pData[14], ReadLe32(pData + 16));
}

// memcpy avoids an unaligned read. The bytes are taken in the host's own order, so the result is
// right on a little-endian machine.
double ReadLeDouble(const uint8_t* p) {
  double d;
  memcpy(&d, p, sizeof(d));
  return d;
}

void PrintRtmpInfo(const uint8_t* pData, uint32_t uLen) {
  // The last value read starts at offset 56 and takes 8 bytes, exactly up to kRtmpInfoSize. The
  // printed order differs from the order in the block.
  if (uLen != kRtmpInfoSize) {
    printf("rtmp info: %u bytes\n", uLen);
    return;
  }
  printf("rtmp info: chunk size %u audio codec 0x%04x video codec 0x%04x %gx%g %g fps audio rate %g channels %g "
         "duration %g\n",
         ReadLe32(pData), ReadLe32(pData + 4), ReadLe32(pData + 8), ReadLeDouble(pData + 40), ReadLeDouble(pData + 48),
         ReadLeDouble(pData + 16), ReadLeDouble(pData + 24), ReadLeDouble(pData + 32), ReadLeDouble(pData + 56));
}

// Names the CA file of --ca in the stream's TLS settings.
int32_t SetCaFile(int32_t iId, const char* pszCaFile) {
  VQC_CERT_FILE aFiles[3] = {};
  aFiles[0].pszPath = const_cast<char*>(pszCaFile);
  aFiles[0].uLength = static_cast<uint32_t>(strlen(pszCaFile));
  VQC_INFO_V2 stInfo = {VQC_PROTOCOL_HTTP, 0, aFiles};
  return VQC_SetInfoV2(iId, &stInfo);
}

int64_t NowMs() { return static_cast<int64_t>(ZRT_GetTimeTick64()); }

// The caller holds the player's mutex, so header and data of a record stay together. Shifting out
// the bytes makes the header little-endian on any host: type 3 with 300 bytes starts 03 00 00 00
// 2C 01 00 00.
void WriteRecord(Player* pPlayer, uint32_t uDataType, const uint8_t* pData, uint32_t uLen) {
  if (!pPlayer->pOut || pPlayer->bOutFailed) return;
  uint8_t aHead[8];
  for (int i = 0; i < 4; ++i) {
    aHead[i] = static_cast<uint8_t>(uDataType >> (8 * i));
    aHead[4 + i] = static_cast<uint8_t>(uLen >> (8 * i));
  }
  if (fwrite(aHead, 1, sizeof(aHead), pPlayer->pOut) != sizeof(aHead) ||
      (uLen > 0 && fwrite(pData, 1, uLen, pPlayer->pOut) != uLen)) {
    pPlayer->bOutFailed = true;
    printf("out: write failed: %s\n", strerror(errno));
  }
}

// Pushes one packet to the open push handle; the relay's mutex is held.
void PushLocked(RelayPush* pRelay, uint32_t uDataType, uint8_t* pData, uint32_t uLen) {
  int32_t iRet = VQC_InputData(pRelay->iId, uDataType, pData, uLen);
  if (iRet == 0) {
    pRelay->ullRelayed++;
  } else {
    pRelay->ullRefused++;
    pRelay->iLastRefusal = iRet;
  }
}

// Pushes one received RTP packet, or holds it while the push side opens.
void Relay(RelayPush* pRelay, uint32_t uDataType, uint8_t* pData, uint32_t uLen) {
  if (uDataType != VQC_DATA_VIDEO && uDataType != VQC_DATA_AUDIO) return;
  std::lock_guard<std::mutex> lock(pRelay->mutex);
  if (pRelay->iId >= 0) {
    PushLocked(pRelay, uDataType, pData, uLen);
  } else if (pRelay->bHolding && pData) {
    if (pRelay->ullDropped > 0 || pRelay->uHeldBytes + uLen > kRelayHoldBytes) {
      pRelay->ullDropped++;
      return;
    }
    pRelay->vHeld.push_back({uDataType, std::vector<uint8_t>(pData, pData + uLen)});
    pRelay->uHeldBytes += uLen;
    pRelay->ullHeld++;
  }
}

// The push side is open (iId >= 0) or failed (-1): the held packets go out
// first, in order, or are let go.
void EndHolding(RelayPush* pRelay, int32_t iId) {
  std::lock_guard<std::mutex> lock(pRelay->mutex);
  pRelay->iId = iId;
  pRelay->bHolding = false;
  if (iId >= 0) {
    for (HeldPacket& stPacket : pRelay->vHeld) {
      PushLocked(pRelay, stPacket.uDataType, stPacket.vData.data(), static_cast<uint32_t>(stPacket.vData.size()));
    }
  }
  pRelay->vHeld.clear();
  pRelay->uHeldBytes = 0;
}

void OnData(int32_t iId, uint32_t uDataType, uint8_t* pData, uint32_t uLen, void* pUser) {
  Player* pPlayer = static_cast<Player*>(pUser);
  Relay(&pPlayer->relay, uDataType, pData, uLen);
  std::lock_guard<std::mutex> lock(pPlayer->mutex);
  if ((uDataType == VQC_DATA_VIDEO || uDataType == VQC_DATA_AUDIO) && !pPlayer->bFirstMediaShown) {
    printf("first media: %lld ms after the open started\n", static_cast<long long>(NowMs() - pPlayer->llOpenStartMs));
    pPlayer->bFirstMediaShown = true;
  }
  uint32_t uSlot = uDataType <= kMaxDataType ? uDataType : kMaxDataType;
  pPlayer->aSecond[uSlot].ullPackets++;
  pPlayer->aSecond[uSlot].ullBytes += uLen;
  pPlayer->aTotal[uSlot].ullPackets++;
  pPlayer->aTotal[uSlot].ullBytes += uLen;
  if (uDataType == VQC_DATA_MEDIA_HEADER && pData) {
    PrintMediaHeader(pData, uLen);
  } else if (uDataType == VQC_DATA_RTMP_INFO && pData && !pPlayer->bRtmpInfoShown) {
    PrintRtmpInfo(pData, uLen);
    pPlayer->bRtmpInfoShown = true;
  } else if (uDataType == VQC_DATA_SDP && pData) {
    printf("sdp: %u bytes (handle %d)\n%s\n", uLen, iId, Printable(pData, uLen).c_str());
    pPlayer->strSdp.assign(reinterpret_cast<const char*>(pData), uLen);
  }
  WriteRecord(pPlayer, uDataType, pData, uLen);
  if (pPlayer->ullByteLimit && pPlayer->aTotal[VQC_DATA_BODY].ullBytes >= pPlayer->ullByteLimit) {
    pPlayer->bEnded.store(true);
  }
  fflush(stdout);
}

void PrintConnInfo(const void* pData, uint32_t uLen) {
  if (uLen < sizeof(VQC_CONN_INFO) || !pData) {
    printf("message 7: %u bytes\n", uLen);
    return;
  }
  // Copied into a local structure because pData carries no promise of alignment. A longer block is
  // accepted and its tail ignored.
  VQC_CONN_INFO stInfo;
  memcpy(&stInfo, pData, sizeof(stInfo));
  std::string strLocal = stInfo.pszLocalAddr ? Printable(stInfo.pszLocalAddr, stInfo.uLocalAddrLen) : "";
  std::string strPeer = stInfo.pszPeerAddr ? Printable(stInfo.pszPeerAddr, stInfo.uPeerAddrLen) : "";
  printf("message 7: connection kind %u local %s port %u peer %s port %u\n", stInfo.uKind, strLocal.c_str(),
         stInfo.uLocalPort, strPeer.c_str(), stInfo.uPeerPort);
}

// Serves the played, the relay and the push handle alike. With --relay both handles share one
// Player, so a closed message from either of them ends the playing; the printed handle tells them
// apart.
void OnMessage(int32_t iId, uint32_t uMsgType, void* pData, uint32_t uLen, void* pUser) {
  Player* pPlayer = static_cast<Player*>(pUser);
  std::lock_guard<std::mutex> lock(pPlayer->mutex);
  if (uMsgType == VQC_MSG_CONN_INFO) {
    PrintConnInfo(pData, uLen);
  } else {
    std::string strText = pData ? Printable(pData, uLen) : "";
    printf("message %u (handle %d): %s\n", uMsgType, iId, strText.c_str());
  }
  if (uMsgType == VQC_MSG_CLOSED || uMsgType == VQC_MSG_COMPLETE) pPlayer->bEnded.store(true);
  fflush(stdout);
}

// Reports only: an error code does not end the run by itself, that is left to the messages and to
// the result of VQC_Open.
void OnErrorCode(VQC_ERROR_INFO* pInfo, void* pUser) {
  Player* pPlayer = static_cast<Player*>(pUser);
  if (!pInfo) return;
  std::lock_guard<std::mutex> lock(pPlayer->mutex);
  printf("error 0x%08x: %s\n", pInfo->uCode, pInfo->pszText ? Printable(pInfo->pszText, pInfo->uTextSize).c_str() : "");
  fflush(stdout);
}

void OnLog(int32_t iLevel, const char* pszTag, const char* pszFormat, va_list args, void*) {
  char szLine[1024];
  // Cuts a long line at 1023 characters instead of overrunning the buffer. No lock is taken, as no
  // player state is touched.
  vsnprintf(szLine, sizeof(szLine), pszFormat ? pszFormat : "", args);
  fprintf(stderr, "[%d][%s]%s\n", iLevel, pszTag ? pszTag : "", szLine);
}

// One line of packets and bytes per data type; returns the counts to zero.
void PrintCounts(const char* pszLabel, TypeCount* pCounts) {
  std::string strLine;
  // Room enough: with two 20-digit counts the text takes 66 characters.
  char szPart[96];
  for (uint32_t uType = 0; uType <= kMaxDataType; ++uType) {
    if (pCounts[uType].ullPackets == 0) continue;
    snprintf(szPart, sizeof(szPart), " type %u: %llu packets %llu bytes;", uType,
             static_cast<unsigned long long>(pCounts[uType].ullPackets),
             static_cast<unsigned long long>(pCounts[uType].ullBytes));
    strLine += szPart;
    pCounts[uType] = TypeCount();
  }
  printf("%s%s\n", pszLabel, strLine.empty() ? " nothing" : strLine.c_str());
  fflush(stdout);
}


// Plays until the seconds are over, the stream ends or an interrupt comes.
void PlayFor(Player* pPlayer, uint32_t uSeconds) {
  int64_t llStart = NowMs();
  int64_t llNextLine = llStart + 1000;
  uint32_t uLines = 0;
  while (uLines < uSeconds && !pPlayer->bEnded.load() && !g_bInterrupted.load()) {
    ZRT_Sleep(50);
    if (NowMs() < llNextLine) continue;
    llNextLine += 1000;
    ++uLines;
    char szLabel[32];
    snprintf(szLabel, sizeof(szLabel), "[%3us]", uLines);
    std::lock_guard<std::mutex> lock(pPlayer->mutex);
    PrintCounts(szLabel, pPlayer->aSecond);
  }
}

// A push handle hands nothing on that should be relayed again.
void OnRelayData(int32_t, uint32_t, uint8_t*, uint32_t, void*) {}

// The push handle of --relay, open: its id, or -1 after printing why not.
int32_t OpenRelay(const Options& stOptions, Player* pPlayer) {
  std::string strSdp;
  {
    std::lock_guard<std::mutex> lock(pPlayer->mutex);
    // A private copy, because the callback of the played stream may still write strSdp while the
    // relay is being opened.
    strSdp = pPlayer->strSdp;
  }
  printf("relay url: %s\n", MaskedUrl(stOptions.pszRelayUrl).c_str());
  int32_t iId = VQC_Create(stOptions.pszRelayUrl, VQC_PROTOCOL_RTSP);
  if (iId < 0 || strSdp.empty()) {
    printf("relay create: error 0x%08x%s\n", static_cast<uint32_t>(iId), strSdp.empty() ? " (no SDP to announce)" : "");
    // The handle exists but there is nothing to announce, so it has to be given back here; the
    // caller sees just -1.
    if (iId >= 0) VQC_Destroy(iId);
    return -1;
  }
  VQC_SetMsgCallBack(iId, &OnMessage, pPlayer);
  VQC_SetErrorCodeCallBack(iId, 1, &OnErrorCode, pPlayer);
  if (stOptions.uTimeoutMs) VQC_SetTimeout(iId, stOptions.uTimeoutMs);
  VQC_SetTransmitMode(iId, stOptions.bUdp ? VQC_TRANSMIT_UDP : VQC_TRANSMIT_TCP, 0);
  VQC_STREAM_INFO stInfo = {};
  stInfo.iProtocol = VQC_PROTOCOL_RTSP;
  stInfo.StreamType = 1;
  stInfo.uSrcInfoType = 0;
  stInfo.uSrcInfoLen = static_cast<uint32_t>(strSdp.size());
  // Points into the local copy, which lives until this function returns and so outlasts VQC_Open.
  stInfo.pSrcInfo = &strSdp[0];
  int32_t iRet = VQC_SetStreamInfo(iId, &stInfo);
  if (iRet == 0) iRet = VQC_Open(iId, &OnRelayData, pPlayer);
  printf("relay open: 0x%08x\n", static_cast<uint32_t>(iRet));
  fflush(stdout);
  if (iRet == 0) return iId;
  VQC_Destroy(iId);
  return -1;
}

void PrintRelayTotals(RelayPush* pRelay, int32_t iClose) {
  std::lock_guard<std::mutex> lock(pRelay->mutex);
  printf("relay close: 0x%08x relayed: %llu packets, refused: %llu (last 0x%08x), held until the open: %llu, "
         "dropped: %llu\n",
         static_cast<uint32_t>(iClose), static_cast<unsigned long long>(pRelay->ullRelayed),
         static_cast<unsigned long long>(pRelay->ullRefused), static_cast<uint32_t>(pRelay->iLastRefusal),
         static_cast<unsigned long long>(pRelay->ullHeld), static_cast<unsigned long long>(pRelay->ullDropped));
}

// One tag of an FLV file: its type (8 audio, 9 video, 18 script), timestamp and body.
struct FlvTag {
  uint8_t uType = 0;
  uint32_t uTimestamp = 0;
  std::vector<uint8_t> vBody;
};

// Reads the next tag; false at the end of the file or on a cut tag.
bool ReadFlvTag(FILE* pFile, FlvTag* pTag) {
  uint8_t aHead[kFlvTagHeaderSize];
  if (fread(aHead, 1, sizeof(aHead), pFile) != sizeof(aHead)) return false;
  uint32_t uSize = static_cast<uint32_t>(aHead[1] << 16 | aHead[2] << 8 | aHead[3]);
  // The low five bits hold the tag type; the bits above are flags and must not reach the
  // comparison with 8 and 18.
  pTag->uType = aHead[0] & 0x1F;
  // FLV stores the low 24 bits first and the top 8 bits after them: the bytes 00 00 28 01 mean
  // 0x01000028.
  pTag->uTimestamp = static_cast<uint32_t>(aHead[7]) << 24 | static_cast<uint32_t>(aHead[4] << 16 | aHead[5] << 8 | aHead[6]);
  pTag->vBody.resize(uSize);
  // Four bytes with the previous tag's size follow each body. They are read so that the file
  // stands at the next tag; their value is not used.
  uint8_t aPrevious[4];
  return (uSize == 0 || fread(pTag->vBody.data(), 1, uSize, pFile) == uSize) &&
         fread(aPrevious, 1, sizeof(aPrevious), pFile) == sizeof(aPrevious);
}

// Opens an FLV file positioned at its first tag, or null.
FILE* OpenFlv(const char* pszPath) {
  FILE* pFile = fopen(pszPath, "rb");
  uint8_t aHead[9 + 4];
  if (!pFile) return nullptr;
  if (fread(aHead, 1, sizeof(aHead), pFile) != sizeof(aHead) || memcmp(aHead, "FLV", 3) != 0) {
    fclose(pFile);
    return nullptr;
  }
  uint32_t uHeaderSize = static_cast<uint32_t>(aHead[5]) << 24 | aHead[6] << 16 | aHead[7] << 8 | aHead[8];
  // Skips the header by its own size field plus the four-byte size before the first tag, normally
  // to offset 13.
  if (fseek(pFile, static_cast<long>(uHeaderSize) + 4, SEEK_SET) != 0) {
    fclose(pFile);
    return nullptr;
  }
  return pFile;
}

// Writes the lowest iBytes bytes, highest first, and drops anything above: 0x1234 in three bytes
// gives 00 12 34.
void AppendBe(std::vector<uint8_t>* pOut, uint32_t uValue, int iBytes) {
  for (int i = iBytes - 1; i >= 0; --i) pOut->push_back(static_cast<uint8_t>(uValue >> (8 * i)));
}

// One RTMP message as chunks: a format-0 header, then format-3 headers, on
// chunk stream uCsId and message stream 1.
std::vector<uint8_t> ChunkMessage(uint8_t uCsId, uint8_t uType, uint32_t uTimestamp, const std::vector<uint8_t>& vPayload) {
  std::vector<uint8_t> vOut;
  bool bExtended = uTimestamp >= kExtendedTimestamp;
  // The top two bits stay 0 for format 0. A one-byte header has room for chunk stream ids from 2
  // to 63; the callers use 4, 5 and 6.
  vOut.push_back(uCsId);
  AppendBe(&vOut, bExtended ? kExtendedTimestamp : uTimestamp, 3);
  AppendBe(&vOut, static_cast<uint32_t>(vPayload.size()), 3);
  vOut.push_back(uType);
  // The message stream id is the one little-endian field of this header.
  const uint8_t aStreamId[4] = {1, 0, 0, 0};
  vOut.insert(vOut.end(), aStreamId, aStreamId + 4);
  if (bExtended) AppendBe(&vOut, uTimestamp, 4);
  // A payload of 10000 bytes is cut into 4096, 4096 and 1808. With the 12-byte first header and
  // two one-byte headers that makes 10014 bytes. An empty payload yields the header alone.
  for (size_t uPos = 0; uPos < vPayload.size(); uPos += kPushChunkSize) {
    if (uPos > 0) {
      vOut.push_back(static_cast<uint8_t>(0xC0 | uCsId));
      // The long timestamp is repeated after every continuation header as well; without it the
      // receiver would take four payload bytes for the timestamp.
      if (bExtended) AppendBe(&vOut, uTimestamp, 4);
    }
    size_t uEnd = std::min(vPayload.size(), uPos + kPushChunkSize);
    vOut.insert(vOut.end(), vPayload.begin() + static_cast<long>(uPos), vPayload.begin() + static_cast<long>(uEnd));
  }
  return vOut;
}

// The RTMP message of one FLV tag: script data go out as "@setDataFrame" data.
std::vector<uint8_t> TagToChunks(const FlvTag& stTag) {
  // Audio and video travel on chunk streams of their own, 4 and 6, and script data on 5. Bodies of
  // these tags are already in the form RTMP expects.
  if (stTag.uType != 18) return ChunkMessage(stTag.uType == 8 ? 4 : 6, stTag.uType, stTag.uTimestamp, stTag.vBody);
  static const char kSetDataFrame[] = "@setDataFrame";
  // An AMF0 string: marker 2, a 16-bit length of 13, then the name. The terminating zero that
  // sizeof counts is left out. The tag's own script data follow unchanged.
  std::vector<uint8_t> vPayload = {0x02, 0x00, static_cast<uint8_t>(sizeof(kSetDataFrame) - 1)};
  vPayload.insert(vPayload.end(), kSetDataFrame, kSetDataFrame + sizeof(kSetDataFrame) - 1);
  vPayload.insert(vPayload.end(), stTag.vBody.begin(), stTag.vBody.end());
  return ChunkMessage(5, 18, stTag.uTimestamp, vPayload);
}

// Hands one message to the library; waits while the publish has not started yet.
int32_t InputMessage(int32_t iId, Player* pPlayer, uint32_t uDataType, std::vector<uint8_t>* pChunks,
                     int64_t llDeadline) {
  for (;;) {
    int32_t iRet = VQC_InputData(iId, uDataType, pChunks->data(), static_cast<uint32_t>(pChunks->size()));
    if (iRet != VQC_ERR_NO_ANSWER || NowMs() >= llDeadline || pPlayer->bEnded.load()) return iRet;
    ZRT_Sleep(20);
  }
}

// Publishes the FLV file in real time: its tags' timestamps pace the sends.
int RunPush(const Options& stOptions) {
  FILE* pFile = OpenFlv(stOptions.pszPushFile);
  if (!pFile) {
    fprintf(stderr, "vqcplay: %s is no FLV file\n", stOptions.pszPushFile);
    return kUsageStatus;
  }
  Player stPlayer;
  VQC_SetLogCallBack(&OnLog, nullptr);
  printf("push: %s to %s\n", stOptions.pszPushFile, MaskedUrl(stOptions.pszUrl).c_str());
  fflush(stdout);
  int32_t iId = VQC_Create(stOptions.pszUrl, VQC_PROTOCOL_AUTO);
  int32_t iRet = iId < 0 ? iId : 0;
  if (iId >= 0) {
    VQC_SetMsgCallBack(iId, &OnMessage, &stPlayer);
    VQC_SetErrorCodeCallBack(iId, 1, &OnErrorCode, &stPlayer);
    if (stOptions.uTimeoutMs) VQC_SetTimeout(iId, stOptions.uTimeoutMs);
    VQC_INFO_V1 stInfo = {};
    stInfo.iProtocol = VQC_PROTOCOL_RTMP;
    stInfo.iVersion = 1;
    stInfo.u.stRtmp.uMode = 1;
    stInfo.u.stRtmp.uChunkSize = kPushChunkSize;
    iRet = VQC_SetInfoV1(iId, &stInfo);
    if (iRet == 0) iRet = VQC_Open(iId, &OnRelayData, &stPlayer);
  }
  printf("open: 0x%08x\n", static_cast<uint32_t>(iRet));
  fflush(stdout);
  uint64_t ullTags = 0, ullBytes = 0;
  int32_t iRefusal = 0;
  int64_t llStart = NowMs();
  int64_t llStartWait = llStart + (stOptions.uTimeoutMs ? stOptions.uTimeoutMs : 5000);
  FlvTag stTag;
  while (iRet == 0 && iRefusal == 0 && !stPlayer.bEnded.load() && !g_bInterrupted.load() && ReadFlvTag(pFile, &stTag)) {
    if (stOptions.bSecondsGiven && stTag.uTimestamp >= stOptions.uSeconds * 1000ull) break;
    int64_t llDue = llStart + stTag.uTimestamp;
    while (NowMs() < llDue && !g_bInterrupted.load() && !stPlayer.bEnded.load()) ZRT_Sleep(5);
    std::vector<uint8_t> vChunks = TagToChunks(stTag);
    iRefusal = InputMessage(iId, &stPlayer, stTag.uType == 8 ? VQC_DATA_AUDIO : VQC_DATA_VIDEO, &vChunks, llStartWait);
    if (iRefusal == 0) {
      ++ullTags;
      ullBytes += vChunks.size();
    }
    if (ullTags == 1) llStart = NowMs() - stTag.uTimestamp;
  }
  fclose(pFile);
  int32_t iClose = iId >= 0 ? VQC_Close(iId) : 0;
  int32_t iDestroy = iId >= 0 ? VQC_Destroy(iId) : 0;
  std::lock_guard<std::mutex> lock(stPlayer.mutex);
  printf("pushed: %llu messages %llu bytes, refused: 0x%08x\nclose: 0x%08x destroy: 0x%08x\n",
         static_cast<unsigned long long>(ullTags), static_cast<unsigned long long>(ullBytes),
         static_cast<uint32_t>(iRefusal), static_cast<uint32_t>(iClose), static_cast<uint32_t>(iDestroy));
  return iRet == 0 && iRefusal == 0 && ullTags > 0 ? 0 : 1;
}

int Run(const Options& stOptions) {
  Player stPlayer;
  stPlayer.ullByteLimit = stOptions.ullBytes;
  if (stOptions.pszOutFile) {
    stPlayer.pOut = fopen(stOptions.pszOutFile, "wb");
    if (!stPlayer.pOut) {
      fprintf(stderr, "vqcplay: cannot write %s: %s\n", stOptions.pszOutFile, strerror(errno));
      return kUsageStatus;
    }
  }
  VQC_SetLogCallBack(&OnLog, nullptr);
  printf("url: %s\ntransport: %s\n", MaskedUrl(stOptions.pszUrl).c_str(), stOptions.bUdp ? "udp" : "tcp");
  fflush(stdout);  // what was opened shows even when the open never returns
  int32_t iId = VQC_Create(stOptions.pszUrl, VQC_PROTOCOL_AUTO);
  if (iId < 0) {
    printf("create: error 0x%08x\n", static_cast<uint32_t>(iId));
    if (stPlayer.pOut) fclose(stPlayer.pOut);
    return 1;
  }
  VQC_SetMsgCallBack(iId, &OnMessage, &stPlayer);
  VQC_SetErrorCodeCallBack(iId, 1, &OnErrorCode, &stPlayer);
  if (stOptions.uTimeoutMs) VQC_SetTimeout(iId, stOptions.uTimeoutMs);
  int32_t iRet = stOptions.pszCaFile ? SetCaFile(iId, stOptions.pszCaFile) : 0;
  if (iRet != 0) {
    printf("ca file: error 0x%08x\n", static_cast<uint32_t>(iRet));
    VQC_Destroy(iId);
    if (stPlayer.pOut) fclose(stPlayer.pOut);
    return 1;
  }
  if (strncmp(stOptions.pszUrl, "rtmp://", 7) != 0) {
    iRet = VQC_SetTransmitMode(iId, stOptions.bUdp ? VQC_TRANSMIT_UDP : VQC_TRANSMIT_TCP, 0);
    if (iRet != 0) printf("transmit mode: error 0x%08x\n", static_cast<uint32_t>(iRet));
  }

  int64_t llOpenStart = NowMs();
  {
    std::lock_guard<std::mutex> lock(stPlayer.mutex);
    stPlayer.llOpenStartMs = llOpenStart;
  }
  if (stOptions.pszRelayUrl) {
    std::lock_guard<std::mutex> lock(stPlayer.relay.mutex);
    stPlayer.relay.bHolding = true;
  }
  iRet = VQC_Open(iId, &OnData, &stPlayer);
  {
    std::lock_guard<std::mutex> lock(stPlayer.mutex);
    printf("open: 0x%08x after %lld ms\n", static_cast<uint32_t>(iRet), static_cast<long long>(NowMs() - llOpenStart));
    fflush(stdout);
  }
  int32_t iRelayId = -1;
  if (iRet == 0 && stOptions.pszRelayUrl) {
    iRelayId = OpenRelay(stOptions, &stPlayer);
    if (iRelayId < 0) iRet = 1;
  }
  EndHolding(&stPlayer.relay, iRelayId);
  if (iRet == 0) PlayFor(&stPlayer, stOptions.uSeconds);
  // The pull ends first, so that no packet is pushed to a closed relay.
  int32_t iClose = VQC_Close(iId);
  int32_t iDestroy = VQC_Destroy(iId);
  EndHolding(&stPlayer.relay, -1);
  if (iRelayId >= 0) {
    int32_t iRelayClose = VQC_Close(iRelayId);
    VQC_Destroy(iRelayId);
    PrintRelayTotals(&stPlayer.relay, iRelayClose);
  }
  std::lock_guard<std::mutex> lock(stPlayer.mutex);
  printf("close: 0x%08x destroy: 0x%08x\n", static_cast<uint32_t>(iClose), static_cast<uint32_t>(iDestroy));
  PrintCounts("total:", stPlayer.aTotal);
  if (stPlayer.pOut && fclose(stPlayer.pOut) != 0) printf("out: close failed: %s\n", strerror(errno));
  stPlayer.pOut = nullptr;
  return iRet == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options stOptions;
  if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  if (!ParseOptions(argc, argv, &stOptions)) {
    PrintUsage(stderr);
    return kUsageStatus;
  }
  CatchStopSignals();
  return stOptions.pszPushFile ? RunPush(stOptions) : Run(stOptions);
}
