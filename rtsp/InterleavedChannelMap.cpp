/*
 * Holds one entry per mapped interleaved channel with the subsession that receives on it; grants
 * and aliases fill the map, and both lookups read it without telling the two apart.
 */
#include "rtsp/InterleavedChannelMap.h"

#include <new>

bool InterleavedChannelMap::MapGranted(int32_t iChannel, CMediaSubsession* pSubsession) {
  try {
    auto it = m_mapChannel.find(iChannel);
    if (it == m_mapChannel.end()) {
      m_mapChannel.emplace(iChannel, Entry{pSubsession, false});
    } else if (it->second.bAlias) {
      it->second = Entry{pSubsession, false};
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool InterleavedChannelMap::MapAlias(int32_t iChannel, CMediaSubsession* pSubsession) {
  try {
    // emplace leaves an existing entry alone, so true also comes back for a channel that was
    // already mapped.
    m_mapChannel.emplace(iChannel, Entry{pSubsession, true});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool InterleavedChannelMap::FindRtp(int32_t iChannel, CMediaSubsession** ppSubsession) const {
  auto it = m_mapChannel.find(iChannel);
  if (it == m_mapChannel.end()) return false;
  *ppSubsession = it->second.pSubsession;
  return true;
}

CMediaSubsession* InterleavedChannelMap::FindRtcp(int32_t iChannel) const {
  if ((iChannel & 1) == 0) return nullptr;
  // RTCP on channel 5 is looked up as RTP channel 4.
  auto it = m_mapChannel.find(iChannel - 1);
  return it == m_mapChannel.end() ? nullptr : it->second.pSubsession;
}
