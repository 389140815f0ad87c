/*
 * A cursor over the session's linked subsessions holds the one to return next.
 */
#include "rtsp/CMediaSubsessionIterator.h"

#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"

CMediaSubsessionIterator::CMediaSubsessionIterator(const CMediaSession& session)
    : m_session(session), m_pNext(session.GetFirstSubsession()) {}

CMediaSubsession* CMediaSubsessionIterator::Next() {
  CMediaSubsession* pCurrent = m_pNext;
  // Advancing before the return keeps the walk independent of pCurrent's later relinking; at the
  // end, repeated calls keep returning null.
  if (pCurrent) m_pNext = pCurrent->GetNext();
  return pCurrent;
}

void CMediaSubsessionIterator::Reset() { m_pNext = m_session.GetFirstSubsession(); }
