// Walks the subsessions of a media session in SDP order.
#pragma once

class CMediaSession;
class CMediaSubsession;

class CMediaSubsessionIterator {
 public:
  // Starts at the session's first subsession.
  explicit CMediaSubsessionIterator(const CMediaSession& session);
  virtual ~CMediaSubsessionIterator() = default;
  CMediaSubsessionIterator(const CMediaSubsessionIterator&) = delete;
  CMediaSubsessionIterator& operator=(const CMediaSubsessionIterator&) = delete;

  // The current subsession (null at the end), then advances.
  CMediaSubsession* Next();
  // Back to the first subsession.
  void Reset();

 private:
  const CMediaSession& m_session;
  CMediaSubsession* m_pNext;
};
