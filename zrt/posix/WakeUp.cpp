#include "WakeUp.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "zrt_internal.h"

namespace {

// Poll entries on the stack; a longer set is allocated for the wait.
constexpr uint32_t kStackPollFds = 8;

short PollEventsOf(uint32_t uEvents) {
  short sEvents = 0;
  if ((uEvents & ZRT_WAIT_READ) != 0) sEvents |= POLLIN;
  if ((uEvents & ZRT_WAIT_WRITE) != 0) sEvents |= POLLOUT;
  if ((uEvents & ZRT_WAIT_EXCEPT) != 0) sEvents |= POLLPRI;
  return sEvents;
}

// Ready conditions as select() reports them: a hang-up or an error makes a
// socket readable, an error makes it writable, a descriptor that is not open
// reports every wanted condition, so that its owner sees the failure.
uint32_t ReadyOf(short sRevents, uint32_t uEvents) {
  if ((sRevents & POLLNVAL) != 0) return uEvents;
  uint32_t uReady = 0;
  if ((sRevents & (POLLIN | POLLHUP | POLLERR)) != 0) uReady |= ZRT_WAIT_READ;
  if ((sRevents & (POLLOUT | POLLERR)) != 0) uReady |= ZRT_WAIT_WRITE;
  if ((sRevents & POLLPRI) != 0) uReady |= ZRT_WAIT_EXCEPT;
  return uReady & uEvents;
}

void ClearReady(ZRT_WaitSocket* pSockets, uint32_t uCount) {
  for (uint32_t i = 0; i < uCount; ++i) pSockets[i].uReady = 0;
}

}  // namespace

WakeUp::~WakeUp() {
  if (m_iFd >= 0) close(m_iFd);
}

int WakeUp::Open() {
  m_iFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return m_iFd < 0 ? ZrtSetError(ZRT_ERR_SYSTEM, errno) : ZRT_OK;
}

void WakeUp::Signal() {
  uint64_t ullOne = 1;
  ssize_t n;
  do {
    n = write(m_iFd, &ullOne, sizeof(ullOne));
  } while (n < 0 && errno == EINTR);
}

void WakeUp::Drain() {
  uint64_t ullCount;
  ssize_t n;
  do {
    n = read(m_iFd, &ullCount, sizeof(ullCount));
  } while (n < 0 && errno == EINTR);
}

// The wake-up's descriptor follows the sockets in the poll set.
int WakeUp::Wait(ZRT_WaitSocket* pSockets, uint32_t uCount, int64_t llTimeoutUs) {
  pollfd aStack[kStackPollFds];
  std::unique_ptr<pollfd[]> pHeap;
  pollfd* pFds = aStack;
  if (uCount >= kStackPollFds) {
    pHeap.reset(new (std::nothrow) pollfd[static_cast<size_t>(uCount) + 1]);
    if (!pHeap) {
      ClearReady(pSockets, uCount);
      return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    }
    pFds = pHeap.get();
  }
  for (uint32_t i = 0; i < uCount; ++i) pFds[i] = {pSockets[i].s, PollEventsOf(pSockets[i].uEvents), 0};
  pFds[uCount] = {m_iFd, POLLIN, 0};

  timespec stWait;
  timespec* pWait = nullptr;
  if (llTimeoutUs >= 0) {
    stWait.tv_sec = static_cast<time_t>(llTimeoutUs / 1000000);
    stWait.tv_nsec = static_cast<long>(llTimeoutUs % 1000000) * 1000;
    pWait = &stWait;
  }
  if (ppoll(pFds, uCount + 1, pWait, nullptr) < 0) {
    int iErr = errno;
    ClearReady(pSockets, uCount);
    return iErr == EINTR ? 0 : ZrtSetError(ZRT_ERR_SYSTEM, iErr);
  }
  for (uint32_t i = 0; i < uCount; ++i) pSockets[i].uReady = ReadyOf(pFds[i].revents, pSockets[i].uEvents);
  if (pFds[uCount].revents == 0) return 0;
  Drain();
  return ZRT_WAKE_SIGNALLED;
}
