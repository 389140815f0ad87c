// A Windows host of RTSP streams for the Linux-side tests that run it under
// wine (tests/e2e/windows_rtsp_test.cpp). It uses the C interface only and
// prints its results as "key value" lines.
//
//   wine_rtsp_host close-in-callback tcp|udp conninfo|data URL
//     closes the stream from inside the first message 7 or data callback,
//     while VQC_Open runs, then counts the callbacks that start after that
//     VQC_Close returned (for a second).
//   wine_rtsp_host many COUNT URL
//     twice: opens COUNT streams at once (even ones over TCP, odd ones over
//     UDP), waits until each receives and closes them all; then prints the
//     process's handle and thread counts before the first round, before the
//     second, while its streams are open and after its close.
//
// Exit status: 0 when it ran, 2 for bad usage.
// windows.h first: the other two build on it.
#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "vqc.h"

namespace {

const int kUsageStatus = 2;
const DWORD kQuietMs = 1000;
const uint32_t kPacketsToReceive = 20;
const ULONGLONG kReceiveLimitMs = 20000;
// How long the library may take to let its threads and handles go after the close.
const ULONGLONG kSettleLimitMs = 10000;
const ULONGLONG kStableMs = 1000;
const DWORD kPollMs = 50;
const int32_t kShownLogLevel = 5;  // errors
const ULONG kSystemExtendedHandleInformation = 64;

// The library's errors go to standard error.
void OnLog(int32_t iLevel, const char* pszTag, const char* pszFormat, va_list args, void*) {
  if (iLevel < kShownLogLevel) return;
  char szLine[1024];
  vsnprintf(szLine, sizeof(szLine), pszFormat ? pszFormat : "", args);
  fprintf(stderr, "[%d][%s]%s\n", iLevel, pszTag ? pszTag : "", szLine);
}

uint32_t TransmitMode(const char* pszName) { return strcmp(pszName, "udp") == 0 ? VQC_TRANSMIT_UDP : VQC_TRANSMIT_TCP; }

// Closes its stream from inside the first callback that matches.
struct ClosingHost {
  int32_t iId = -1;
  bool bAtFirstData = false;
  std::atomic<bool> bClosing{false};
  std::atomic<bool> bClosed{false};
  std::atomic<int32_t> iCloseResult{-1};
  std::atomic<int> nAfterClose{0};

  void Enter(bool bMatches) {
    if (bClosed.load()) {
      nAfterClose.fetch_add(1);
      return;
    }
    if (!bMatches || bClosing.exchange(true)) return;
    iCloseResult.store(VQC_Close(iId));
    bClosed.store(true);
  }
};

void OnClosingData(int32_t, uint32_t, uint8_t*, uint32_t, void* pUser) {
  ClosingHost* pHost = static_cast<ClosingHost*>(pUser);
  pHost->Enter(pHost->bAtFirstData);
}

void OnClosingMessage(int32_t, uint32_t uMsgType, void*, uint32_t, void* pUser) {
  ClosingHost* pHost = static_cast<ClosingHost*>(pUser);
  pHost->Enter(!pHost->bAtFirstData && uMsgType == VQC_MSG_CONN_INFO);
}

int RunCloseInCallback(const char* pszTransport, const char* pszTrigger, const char* pszUrl) {
  ClosingHost stHost;
  stHost.bAtFirstData = strcmp(pszTrigger, "data") == 0;
  stHost.iId = VQC_Create(pszUrl, VQC_PROTOCOL_RTSP);
  printf("create %d\n", stHost.iId);
  if (stHost.iId < 0) return 0;
  VQC_SetMsgCallBack(stHost.iId, &OnClosingMessage, &stHost);
  VQC_SetTransmitMode(stHost.iId, TransmitMode(pszTransport), 0);
  int32_t iOpen = VQC_Open(stHost.iId, &OnClosingData, &stHost);
  Sleep(kQuietMs);
  printf("open_result 0x%08x\nclosed %d\nclose_result %d\ncallbacks_after_close %d\ndestroy %d\n",
         static_cast<uint32_t>(iOpen), stHost.bClosed.load() ? 1 : 0, stHost.iCloseResult.load(),
         stHost.nAfterClose.load(), VQC_Destroy(stHost.iId));
  return 0;
}

// One entry of the system's handle table (SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX).
struct HandleEntry {
  PVOID pObject;
  ULONG_PTR uProcessId;
  ULONG_PTR uHandle;
  ULONG ulAccess;
  USHORT usBackTrace;
  USHORT usType;
  ULONG ulAttributes;
  ULONG ulReserved;
};
struct HandleTable {
  ULONG_PTR uCount;
  ULONG_PTR uReserved;
  HandleEntry aEntries[1];
};

// This process's entries of the system's handle table, or 0.
DWORD HandleTableCount() {
  typedef NTSTATUS(WINAPI * QueryFn)(ULONG, PVOID, ULONG, PULONG);
  QueryFn pfnQuery = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (!pfnQuery) return 0;
  std::vector<ULONG_PTR> vBuffer(1 << 16);
  for (int iTry = 0; iTry < 8; ++iTry) {
    ULONG ulSize = static_cast<ULONG>(vBuffer.size() * sizeof(ULONG_PTR));
    ULONG ulNeeded = 0;
    if (pfnQuery(kSystemExtendedHandleInformation, vBuffer.data(), ulSize, &ulNeeded) == 0) {
      const HandleTable* pTable = reinterpret_cast<const HandleTable*>(vBuffer.data());
      DWORD dwCount = 0;
      for (ULONG_PTR i = 0; i < pTable->uCount; ++i) {
        dwCount += pTable->aEntries[i].uProcessId == GetCurrentProcessId() ? 1 : 0;
      }
      return dwCount;
    }
    vBuffer.resize(vBuffer.size() * 2 + ulNeeded / sizeof(ULONG_PTR));
  }
  return 0;
}

// The process's open handles. wine's GetProcessHandleCount reports 0 (which
// no real process has): then they are counted in the system's handle table.
DWORD HandleCount() {
  DWORD dwCount = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &dwCount) && dwCount > 0) return dwCount;
  return HandleTableCount();
}

// The threads of this process, from a Toolhelp32 snapshot.
DWORD ThreadCount() {
  HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (hSnapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD dwCount = 0;
  THREADENTRY32 stEntry;
  stEntry.dwSize = sizeof(stEntry);
  for (BOOL bMore = Thread32First(hSnapshot, &stEntry); bMore; bMore = Thread32Next(hSnapshot, &stEntry)) {
    if (stEntry.th32OwnerProcessID == GetCurrentProcessId()) ++dwCount;
  }
  CloseHandle(hSnapshot);
  return dwCount;
}

struct Stream {
  int32_t iId = -1;
  int32_t iOpen = -1;
  std::atomic<uint32_t> uPackets{0};
};

void OnStreamData(int32_t, uint32_t uDataType, uint8_t*, uint32_t, void* pUser) {
  if (uDataType == VQC_DATA_VIDEO || uDataType == VQC_DATA_AUDIO) static_cast<Stream*>(pUser)->uPackets.fetch_add(1);
}

uint32_t CountReceiving(const std::vector<Stream>& vStreams) {
  uint32_t uCount = 0;
  for (const Stream& stStream : vStreams) uCount += stStream.uPackets.load() >= kPacketsToReceive ? 1 : 0;
  return uCount;
}

struct Counts {
  DWORD dwHandles = 0;
  DWORD dwThreads = 0;
};

Counts CountNow() { return {HandleCount(), ThreadCount()}; }

// Opens the streams at once (even ones over TCP, odd ones over UDP), waits
// until each receives and closes them all; the counts while they were open.
Counts PlayRound(uint32_t uCount, const char* pszUrl, uint32_t* puOpened, uint32_t* puReceiving) {
  std::vector<Stream> vStreams(uCount);
  uint32_t uOpened = 0;
  for (uint32_t i = 0; i < uCount; ++i) {
    Stream& stStream = vStreams[i];
    stStream.iId = VQC_Create(pszUrl, VQC_PROTOCOL_RTSP);
    if (stStream.iId < 0) continue;
    VQC_SetTransmitMode(stStream.iId, i % 2 == 0 ? VQC_TRANSMIT_TCP : VQC_TRANSMIT_UDP, 0);
    stStream.iOpen = VQC_Open(stStream.iId, &OnStreamData, &stStream);
    if (stStream.iOpen == 0) {
      ++uOpened;
    } else {
      printf("open_failed %u 0x%08x\n", i, static_cast<uint32_t>(stStream.iOpen));
    }
  }
  ULONGLONG ullStart = GetTickCount64();
  while (CountReceiving(vStreams) < uOpened && GetTickCount64() - ullStart < kReceiveLimitMs) Sleep(kPollMs);
  *puOpened = uOpened;
  *puReceiving = CountReceiving(vStreams);
  printf("round %u opened %u receiving %u\n", uCount, uOpened, *puReceiving);
  Counts stOpen = CountNow();
  for (Stream& stStream : vStreams) {
    if (stStream.iId < 0) continue;
    VQC_Close(stStream.iId);
    VQC_Destroy(stStream.iId);
  }
  printf("round %u closed\n", uCount);
  return stOpen;
}

// The counts once the threads are back to those before and the handles too,
// or unchanged for kStableMs; at most kSettleLimitMs (a count under a busy
// wineserver takes a while).
Counts SettledCounts(const Counts& stBefore) {
  ULONGLONG ullStart = GetTickCount64();
  ULONGLONG ullChanged = ullStart;
  Counts stNow = CountNow();
  for (;;) {
    ULONGLONG ullNow = GetTickCount64();
    bool bThreadsBack = stNow.dwThreads == stBefore.dwThreads;
    if (bThreadsBack && (stNow.dwHandles == stBefore.dwHandles || ullNow - ullChanged >= kStableMs)) break;
    if (ullNow - ullStart >= kSettleLimitMs) break;
    Sleep(kPollMs);
    Counts stNext = CountNow();
    if (stNext.dwHandles != stNow.dwHandles || stNext.dwThreads != stNow.dwThreads) ullChanged = GetTickCount64();
    stNow = stNext;
  }
  printf("settle_ms %llu\n", GetTickCount64() - ullStart);
  return stNow;
}

// The library starts its shared threads with the first stream and keeps
// them: a first round of as many streams brings them up before the counts.
int RunMany(uint32_t uCount, const char* pszUrl) {
  Counts stFirst = CountNow();
  uint32_t uOpened = 0, uReceiving = 0;
  PlayRound(uCount, pszUrl, &uOpened, &uReceiving);
  Sleep(kQuietMs);
  Counts stBefore = CountNow();
  Counts stOpen = PlayRound(uCount, pszUrl, &uOpened, &uReceiving);
  Counts stAfter = SettledCounts(stBefore);
  printf("opened %u\nreceiving %u\n", uOpened, uReceiving);
  printf("handles_first %lu\nhandles_before %lu\nhandles_open %lu\nhandles_after %lu\n", stFirst.dwHandles,
         stBefore.dwHandles, stOpen.dwHandles, stAfter.dwHandles);
  printf("threads_first %lu\nthreads_before %lu\nthreads_open %lu\nthreads_after %lu\n", stFirst.dwThreads,
         stBefore.dwThreads, stOpen.dwThreads, stAfter.dwThreads);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);  // all of it reaches a test that kills a hung run
  VQC_SetLogCallBack(&OnLog, nullptr);
  if (argc == 5 && strcmp(argv[1], "close-in-callback") == 0) return RunCloseInCallback(argv[2], argv[3], argv[4]);
  if (argc == 4 && strcmp(argv[1], "many") == 0 && atoi(argv[2]) > 0) {
    return RunMany(static_cast<uint32_t>(atoi(argv[2])), argv[3]);
  }
  fprintf(stderr,
          "usage: wine_rtsp_host close-in-callback tcp|udp conninfo|data URL\n"
          "       wine_rtsp_host many COUNT URL\n");
  return kUsageStatus;
}
