// Interleaved channel number to the subsession whose RTP arrives on it; the
// RTCP of a subsession arrives on the channel above its RTP channel.
// A channel granted by a SETUP answer stays with the first subsession that
// got it; an alias (channel 4 for the video subsession, which some servers
// use without granting it) yields to a later grant of the same channel.
#pragma once

#include <stdint.h>

#include <map>

class CMediaSubsession;

class InterleavedChannelMap {
 public:
  static constexpr int32_t kVideoAlias = 4;

  // The RTP channel of a SETUP answer. False when memory runs out.
  bool MapGranted(int32_t iChannel, CMediaSubsession* pSubsession);
  // An alias, added only when the channel is not mapped yet.
  bool MapAlias(int32_t iChannel, CMediaSubsession* pSubsession);
  void Clear() { m_mapChannel.clear(); }

  // True when the channel is mapped; *ppSubsession is then its subsession.
  bool FindRtp(int32_t iChannel, CMediaSubsession** ppSubsession) const;
  // The subsession whose RTCP arrives on this (odd) channel, or null.
  CMediaSubsession* FindRtcp(int32_t iChannel) const;

 private:
  struct Entry {
    CMediaSubsession* pSubsession;
    bool bAlias;
  };
  std::map<int32_t, Entry> m_mapChannel;
};
