// Portable runtime: sockets, completion queues, wake-ups, threads, locks,
// time, text, random numbers and dynamic loading, on POSIX and on Windows.
// Where a point reads differently on Windows, its comment says so.
#pragma once

#include <stdint.h>

#include "zrt_format.h"

// ---- platform headers ---------------------------------------------------------
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// windows.h maps some names to their A/W forms; the library's own keep theirs.
#undef GetMessage

#include <atomic>
#else
#include <pthread.h>
#include <sys/socket.h>
#endif

// ---- results ---------------------------------------------------------------
// Calls return 0 for success and a negative ZRT_ERR_* on failure; handles are
// null on failure. ZRT_GetLastError tells the runtime's reason (the ZRT_ERR_*
// value as uint32_t; failures set it, successes leave it), and
// ZRT_GetSystemLastError the errno of the failing system call (thread-local).
// On Windows that is GetLastError() or WSAGetLastError() of the failing call;
// the runtime's own argument checks record C errno values on both.
enum {
  ZRT_OK = 0,
  ZRT_ERR_FAIL = -1,       // generic failure
  ZRT_ERR_PARAM = -2,      // null pointer, bad length, unknown socket or handle
  ZRT_ERR_TIMEOUT = -3,    // a timed wait or I/O ran out of time
  ZRT_ERR_CLOSED = -4,     // the peer closed, or the socket is closed
  ZRT_ERR_NOMEM = -5,      // allocation failure
  ZRT_ERR_STATE = -6,      // e.g. bind of a socket already bound, post on an unbound socket
  ZRT_ERR_SYSTEM = -7,     // a system call failed: see ZRT_GetSystemLastError
};
// Completion error codes handed to asynchronous callbacks (0 = success).
enum {
  ZRT_IOERR_ABORTED = 995,  // cancelled by unbind, close or queue destruction
  ZRT_IOERR_RESET = 10054,  // connection reset by the peer
  ZRT_IOERR_FAILED = 10060, // any other I/O failure
};

// ---- platform types -----------------------------------------------------------
// A socket: a descriptor on POSIX, a 64-bit SOCKET on Windows (compare with
// ZRT_INVALID_SOCKET, never with < 0).
#ifdef _WIN32
typedef SOCKET ZRT_SOCKET;
#define ZRT_INVALID_SOCKET INVALID_SOCKET
#else
typedef int ZRT_SOCKET;
#define ZRT_INVALID_SOCKET (-1)
#endif
typedef void* ZRT_HANDLE;
// The printf conversion of a ZRT_SOCKET: "socket[%" ZRT_PRI_SOCKET "]".
#ifdef _WIN32
#define ZRT_PRI_SOCKET "llu"
#else
#define ZRT_PRI_SOCKET "d"
#endif

#define ZRT_TRUE 1
#define ZRT_FALSE 0

// Address families of the public numbering, mapped to AF_INET/AF_INET6.
enum { ZRT_AF_UNSPEC = 0, ZRT_AF_INET = 2, ZRT_AF_INET6 = 23 };
// Socket types and protocols, as on POSIX.
enum { ZRT_SOCK_STREAM = 1, ZRT_SOCK_DGRAM = 2 };

// A socket address (IPv4 or IPv6). The port sits at bytes 2-3 in network order.
typedef struct sockaddr_storage ZRT_SockAddr;

struct ZRT_AddrInfo {
  int iFamily;    // ZRT_AF_INET or ZRT_AF_INET6
  int iSockType;  // ZRT_SOCK_STREAM or ZRT_SOCK_DGRAM
  int iProtocol;
  ZRT_SockAddr stAddr;
  uint32_t uAddrLen;
  ZRT_AddrInfo* pNext;
};

struct ZRT_AdapterInfo {
  char szAdapterName[64];  // interface name, e.g. "eth0"
  uint32_t iIndex;         // interface index (IPv6 scope id)
  int iFamily;             // ZRT_AF_INET or ZRT_AF_INET6 of stAddr
  ZRT_SockAddr stAddr;     // one address of the interface
  ZRT_AdapterInfo* pNext;
};

// Broken-down time (like struct tm, with microseconds).
struct ZRT_ExpTime {
  int32_t tm_usec;  // 0..999999
  int32_t tm_sec;   // 0..60
  int32_t tm_min;
  int32_t tm_hour;
  int32_t tm_mday;  // 1..31
  int32_t tm_mon;   // 0..11
  int32_t tm_year;  // years since 1900
  int32_t tm_wday;  // 0 = Sunday
  int32_t tm_yday;  // 0..365
  int32_t tm_isdst;
  int32_t tm_gmtoff;  // seconds east of UTC
};

// ---- start-up and errors ---------------------------------------------------
// Once at start-up; on Windows it starts Winsock 2 (WSAStartup, once per
// process), which socket creation and name lookup also do when needed.
int ZRT_Init(void);
uint32_t ZRT_GetLastError(void);
uint32_t ZRT_GetSystemLastError(void);

// ---- errors: the system's error number now ---------------------------------
// The error number the system left for the calling thread (errno), whether or
// not a runtime call failed: for a report after the caller's own system or
// allocation call. On Windows it is GetLastError().
uint32_t ZRT_GetOsLastError(void);

// ---- sockets ----------------------------------------------------------------
ZRT_SOCKET ZRT_CreateSocket(int iFamily, int iType, int iProtocol);
// Cancels the socket's pending asynchronous operations (abort completions),
// then closes the descriptor. A socket bound to a queue must be closed here,
// never with close() directly.
int ZRT_CloseSocket(ZRT_SOCKET s);
int ZRT_Bind(ZRT_SOCKET s, const ZRT_SockAddr* pAddr);
int ZRT_ConnectWithTimeOut(ZRT_SOCKET s, const ZRT_SockAddr* pAddr, uint32_t uTimeoutMs);
// Sends every byte or fails; returns the byte count or a negative code.
int ZRT_Sendn(ZRT_SOCKET s, const void* pBuf, uint32_t uLen, uint32_t uTimeoutMs);
// Receives 1..uLen bytes; 0 on orderly close; negative on error or time-out.
int ZRT_RecvWithTimeOut(ZRT_SOCKET s, void* pBuf, uint32_t uLen, uint32_t uTimeoutMs);
int ZRT_SetNonBlock(ZRT_SOCKET s, int bNonBlock);
int ZRT_SetBuffSize(ZRT_SOCKET s, uint32_t uSendSize, uint32_t uRecvSize);
int ZRT_SetReuseAddr(ZRT_SOCKET s, int bReuse);
int ZRT_SetTimeOut(ZRT_SOCKET s, uint32_t uSendMs, uint32_t uRecvMs);

// ---- sockets: non-blocking send and receive -------------------------------
// One send or receive on a socket set non-blocking (ZRT_SetNonBlock); it never
// waits. Returns the bytes moved (0..uLen), 0 from a receive on an orderly
// close, ZRT_ERR_WOULDBLOCK when nothing can move now (no room, no data, or a
// signal came first: wait for the socket, then try again), or another negative
// code. A send never raises SIGPIPE.
enum { ZRT_ERR_WOULDBLOCK = -8 };
int ZRT_SendNB(ZRT_SOCKET s, const void* pBuf, uint32_t uLen);
int ZRT_RecvNB(ZRT_SOCKET s, void* pBuf, uint32_t uLen);

// ---- sockets: refused connects ------------------------------------------------
// True when a system error number (ZRT_GetSystemLastError after a failed
// connect) says the peer refused the connection.
int ZRT_IsConnectRefused(uint32_t uSystemError);

uint32_t ZRT_Htonl(uint32_t v);
uint32_t ZRT_Ntohl(uint32_t v);
uint16_t ZRT_Htons(uint16_t v);
uint16_t ZRT_Ntohs(uint16_t v);

// ---- addresses -------------------------------------------------------------
// A null or empty text gives the wildcard address of the family. An IPv6 text
// may carry a scope "%ifname" or "%index".
int ZRT_MakeAddrByString(int iFamily, const char* pszAddr, uint16_t uPort, ZRT_SockAddr* pOut);

// ---- addresses: text test and IPv6 scope ------------------------------------
// True when the text is a numeric IPv4 or IPv6 address as it stands: no scope,
// no blanks, never empty (unlike ZRT_MakeAddrByString's wildcard).
int ZRT_IsAddressText(const char* pszText);
// Sets the scope (interface index) of an IPv6 address; ZRT_ERR_PARAM for
// another family.
int ZRT_SetAddrScope(ZRT_SockAddr* pAddr, uint32_t uScopeId);
// Resolves host and port (numeric text) into a list; family 0 for any.
int ZRT_GetAddressInfo(const char* pszHost, const char* pszPort, int iFamily, int iSockType,
                       ZRT_AddrInfo** ppList);
void ZRT_FreeAddressInfo(ZRT_AddrInfo* pList);
// Writes the address as text (no port) into the buffer; returns it, or null.
const char* ZRT_GetAddrString(const ZRT_SockAddr* pAddr, char* pBuf, uint32_t uLen);
int ZRT_GetAddrType(const ZRT_SockAddr* pAddr);  // ZRT_AF_INET, ZRT_AF_INET6 or 0
uint16_t ZRT_GetAddrPort(const ZRT_SockAddr* pAddr);  // host order
uint32_t ZRT_GetAddrLen(const ZRT_SockAddr* pAddr);
// True when both are IP addresses of the same host: ports and IPv6 scopes
// are ignored, and an IPv4 address equals its IPv4-mapped IPv6 form.
int ZRT_IsSameHost(const ZRT_SockAddr* pA, const ZRT_SockAddr* pB);
// Local address first, then the peer's (either pointer may be null).
int ZRT_GetAddrBySockFd(ZRT_SOCKET s, ZRT_SockAddr* pLocal, ZRT_SockAddr* pPeer);
int ZRT_GetAdapterInfo(ZRT_AdapterInfo** ppList);
void ZRT_FreeAdapterInfo(ZRT_AdapterInfo* pList);

// ---- asynchronous I/O completion queues -------------------------------------
// Every accepted post gets exactly one completion, on a worker thread of the
// socket's queue and never inside the posting call; a refused post (negative
// result) gets none. Buffers must stay valid until their completion.
// One worker of a queue at a time polls and runs the completions. When a
// callback keeps that worker for more than 5 ms, another worker takes over (a
// standby, or one started then, up to the queue's number of workers), so a
// callback that blocks delays the other sockets of its queue by 5 to 10 ms,
// and the queue stalls only when every worker it may have is blocked.
typedef void (*ZRT_AsyncCallback)(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext);

// On Windows a queue is an I/O completion port, and the system ties a socket
// to the first port it joins: after an unbind the socket may be bound again
// to the same queue, but binding it to another queue (also after its first
// queue was destroyed) is refused with ZRT_ERR_STATE. A socket's sends reach
// the system one at a time, in posting order. A batched receive takes its
// first datagram through an overlapped receive and the ones waiting behind
// it when that completes, only while no other receive is pending on the
// socket. Datagram sockets report no reset for a datagram sent to a closed
// port: unconnected ones as on POSIX, connected ones unlike POSIX. The
// takeover delay follows the system's timer resolution.
ZRT_HANDLE ZRT_AsyncIO_CreateQueueEx2(void);            // shared queue: up to max(4, CPUs) workers, one active
ZRT_HANDLE ZRT_AsyncIO_CreateQueueEx_New(int nThreads);  // a queue of its own
// Completes what is pending (abort) and joins the workers; from one of its own
// workers it does not join itself.
int ZRT_AsyncIO_DestroyQueueEx(ZRT_HANDLE hQueue);
int ZRT_AsyncIO_BindIOHandleToQueueEx(ZRT_SOCKET s, ZRT_HANDLE hQueue);
// Completes pending operations with ZRT_IOERR_ABORTED and returns at once.
int ZRT_AsyncIO_UnBindIOHandleEx(ZRT_SOCKET s, ZRT_HANDLE hQueue);
int ZRT_AsyncIO_SendEx(ZRT_SOCKET s, const void* pBuf, uint32_t uLen, void* pContext,
                       ZRT_AsyncCallback pfn);
int ZRT_AsyncIO_RecvEx(ZRT_SOCKET s, void* pBuf, uint32_t uLen, void* pContext,
                       ZRT_AsyncCallback pfn);
int ZRT_AsyncIO_SendToEx(ZRT_SOCKET s, const void* pBuf, uint32_t uLen, void* pContext,
                         const ZRT_SockAddr* pTo, ZRT_AsyncCallback pfn);
// The sender's address is written to *pFrom before the callback runs.
int ZRT_AsyncIO_RecvFromEx(ZRT_SOCKET s, void* pBuf, uint32_t uLen, void* pContext,
                           ZRT_SockAddr* pFrom, ZRT_AsyncCallback pfn);
// Several datagrams with one receive: each slot takes one datagram (cut to
// uSlotLen), its length and sender are written before the callback.
enum { ZRT_RECV_BATCH_MAX = 16 };
struct ZRT_RecvBatch {
  uint8_t* pBuf;      // uSlots slots of uSlotLen bytes, one after the other
  uint32_t uSlotLen;
  uint32_t uSlots;    // 1..ZRT_RECV_BATCH_MAX
  uint32_t auLen[ZRT_RECV_BATCH_MAX];
  ZRT_SockAddr astFrom[ZRT_RECV_BATCH_MAX];
};
// Completes with error 0 and the number of datagrams taken (1..uSlots, in
// arrival order) as soon as any are waiting, or with an error and 0. Fewer
// than uSlots means none was left; an error met after the first datagram is
// reported by the next receive once more data arrives.
int ZRT_AsyncIO_RecvFromBatchEx(ZRT_SOCKET s, ZRT_RecvBatch* pBatch, void* pContext, ZRT_AsyncCallback pfn);
// Posts a completion (error 0, the given byte count) for a bound socket, on its
// queue (hQueue null or that queue); for a socket not bound, on hQueue.
int ZRT_AsyncIO_PostQueuedCompleteStatusEx(ZRT_SOCKET s, ZRT_HANDLE hQueue, uint32_t uBytes,
                                           void* pContext, ZRT_AsyncCallback pfn);

// ---- threads ----------------------------------------------------------------
typedef void* (*ZRT_ThreadFunc)(void* pArg);
// Library threads block SIGPIPE (Windows has none). Stack size 0 and flags 0
// mean the defaults.
ZRT_HANDLE ZRT_Thread_Create(ZRT_ThreadFunc pfn, void* pArg, uint32_t uStackSize, uint32_t uFlags);
int ZRT_Thread_Wait(ZRT_HANDLE hThread);  // joins and releases the handle

// ---- locks --------------------------------------------------------------------
// Re-entrant mutex, usable during static initialisation, not copyable.
// On Windows a slim reader/writer lock with its owner thread and depth.
class ZRT_Mutex {
 public:
  // Constant initialisation: a global mutex works before any constructor runs.
#ifdef _WIN32
  constexpr ZRT_Mutex() noexcept : m_stLock{nullptr}, m_uOwner(0), m_uDepth(0) {}
#else
  constexpr ZRT_Mutex() noexcept : m_stMutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
#endif
  // Leaves the mutex as it is (never destroyed), so that a global mutex stays
  // usable by threads that outlive static destruction.
  ~ZRT_Mutex();
  ZRT_Mutex(const ZRT_Mutex&) = delete;
  ZRT_Mutex& operator=(const ZRT_Mutex&) = delete;
  void Lock();
  void Unlock();
  bool TryLock();

 private:
#ifdef _WIN32
  SRWLOCK m_stLock;
  std::atomic<DWORD> m_uOwner;  // thread id of the holder, 0 when free
  uint32_t m_uDepth;            // the holder's lock count
#else
  pthread_mutex_t m_stMutex;
#endif
};

// Scoped lock of a ZRT_Mutex; Release unlocks once and forgets it.
class ZRT_Guard {
 public:
  explicit ZRT_Guard(ZRT_Mutex* pMutex) : m_pMutex(pMutex) {
    if (m_pMutex) m_pMutex->Lock();
  }
  explicit ZRT_Guard(ZRT_Mutex& mutex) : ZRT_Guard(&mutex) {}
  ~ZRT_Guard() { Release(); }
  ZRT_Guard(const ZRT_Guard&) = delete;
  ZRT_Guard& operator=(const ZRT_Guard&) = delete;
  void Release() {
    if (m_pMutex) {
      m_pMutex->Unlock();
      m_pMutex = nullptr;
    }
  }

 private:
  ZRT_Mutex* m_pMutex;
};

// Counting semaphore; waits are relative milliseconds on the monotonic clock.
class ZRT_Sema {
 public:
  explicit ZRT_Sema(uint32_t uInitial = 0);
  ~ZRT_Sema();
  ZRT_Sema(const ZRT_Sema&) = delete;
  ZRT_Sema& operator=(const ZRT_Sema&) = delete;
  int Post();
  int Wait();
  int TimedWait(uint32_t uMs);  // 0 when posted, ZRT_ERR_TIMEOUT otherwise

 private:
  ZRT_HANDLE m_hSem;
};

ZRT_HANDLE ZRT_MutexCreate(uint32_t uFlags);  // re-entrant
int ZRT_MutexLock(ZRT_HANDLE hMutex);
int ZRT_MutexUnlock(ZRT_HANDLE hMutex);
int ZRT_MutexDestroy(ZRT_HANDLE hMutex);

ZRT_HANDLE ZRT_SemCreate(uint32_t uInitial);
int ZRT_SemPost(ZRT_HANDLE hSem);
int ZRT_SemWait(ZRT_HANDLE hSem);
int ZRT_SemTimedWait(ZRT_HANDLE hSem, uint32_t uMs);  // 0 when posted
int ZRT_SemDestroy(ZRT_HANDLE hSem);

ZRT_HANDLE ZRT_CondCreate(void);
int ZRT_CondSignal(ZRT_HANDLE hCond);
int ZRT_CondBroadcast(ZRT_HANDLE hCond);
// The mutex (from ZRT_MutexCreate) must be held once by the caller.
int ZRT_CondTimedWait(ZRT_HANDLE hCond, ZRT_HANDLE hMutex, uint32_t uMs);  // 0 when signalled
int ZRT_CondDestroy(ZRT_HANDLE hCond);

// ---- wake-ups ------------------------------------------------------------------
// A wake-up ends another thread's wait at once: one thread waits on it, with
// some sockets and a time-out; any thread signals it. A signal given before
// the wait is kept, several signals count as one, and the wait that sees the
// signal consumes it.
enum { ZRT_WAIT_READ = 1, ZRT_WAIT_WRITE = 2, ZRT_WAIT_EXCEPT = 4 };
enum { ZRT_WAKE_SIGNALLED = 1 };
struct ZRT_WaitSocket {
  // A socket; on POSIX also any descriptor that poll accepts (e.g. a timerfd),
  // on Windows only sockets (the wait runs on select).
  ZRT_SOCKET s;
  uint32_t uEvents;  // the ZRT_WAIT_* conditions waited for
  // Out: the conditions found, as select() reports them: a hang-up or an
  // error counts as readable, an error as writable, and a socket that is not
  // open shows every condition waited for.
  uint32_t uReady;
};

ZRT_HANDLE ZRT_WakeUpCreate(void);
int ZRT_WakeUpSignal(ZRT_HANDLE hWake);  // from any thread
// Waits until the wake-up is signalled, one of the uCount sockets is ready
// or llTimeoutUs microseconds pass (negative: no limit). ZRT_WAKE_SIGNALLED
// when signalled, else 0 (a socket ready, the time-out, or a wait cut short
// by a signal handler: callers re-check their deadline); every uReady is
// written, also on failure (0 then).
int ZRT_WakeUpWait(ZRT_HANDLE hWake, ZRT_WaitSocket* pSockets, uint32_t uCount, int64_t llTimeoutUs);
int ZRT_WakeUpDestroy(ZRT_HANDLE hWake);

// ---- time --------------------------------------------------------------------
uint32_t ZRT_GetTimeTick(void);    // monotonic milliseconds (wraps)
uint64_t ZRT_GetTimeTick64(void);  // monotonic milliseconds
uint64_t ZRT_GetTimeTickUs(void);  // monotonic microseconds, on the clock of the millisecond ticks
int64_t ZRT_TimeNow(void);         // microseconds since 1970-01-01 UTC
// Time (microseconds since 1970) to broken-down time at the given zone offset (seconds).
int ZRT_ExpTimeFromTime(ZRT_ExpTime* pOut, int64_t llTime, int32_t iOffsetSec);
// Broken-down UTC time (tm_gmtoff honoured) to microseconds since 1970.
int ZRT_TimeFromExpTime(int64_t* pOut, const ZRT_ExpTime* pIn);
void ZRT_Sleep(uint32_t uMs);

// ---- text (ASCII case rules; null pointers tolerated) -----------------------------
int ZRT_Strcmp(const char* a, const char* b);
int ZRT_Strncmp(const char* a, const char* b, uint32_t n);
int ZRT_Strcasecmp(const char* a, const char* b);
int ZRT_Strncasecmp(const char* a, const char* b, uint32_t n);
const char* ZRT_Strstr(const char* pszHay, const char* pszNeedle);
const char* ZRT_Strcasestr(const char* pszHay, const char* pszNeedle);
const char* ZRT_Strchr(const char* psz, int c);
char* ZRT_Strcpy(char* pDst, const char* pSrc);
// Copies at most n - 1 characters and always terminates (n > 0).
char* ZRT_Strncpy(char* pDst, const char* pSrc, uint32_t n);
// Decimal with optional sign and leading blanks; clamped to the type's range.
int32_t ZRT_Atoi32(const char* psz);
int64_t ZRT_Atoi64(const char* psz);

// ---- other --------------------------------------------------------------------
uint32_t ZRT_Rand(void);  // thread-safe, uniform over 31 bits
// Writes a new random UUID "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" (37 bytes with the zero).
int ZRT_StringFromUUID(char* pBuf, uint32_t uLen);
// "name.dll" maps to "libname.so"; other names are passed to dlopen as they
// are. On Windows every name goes to LoadLibrary as it is.
ZRT_HANDLE ZRT_LoadDSo(const char* pszName);
void* ZRT_GetDsoSym(ZRT_HANDLE hDso, const char* pszSym);
int ZRT_UnloadDSo(ZRT_HANDLE hDso);
