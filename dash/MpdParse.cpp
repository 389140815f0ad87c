/*
 * Turns an MPD manifest into init URLs and a queue of media segments per AdaptationSet. Parse
 * walks from MPD through Period to the sets and, for each, reads the Representation ids, then the
 * SegmentTemplate. A static manifest with a segment duration just records its extent, and
 * getSegmentList forms those URLs in batches; otherwise the SegmentTimeline is expanded during
 * Parse and start times known from the previous parse are left out. Parse and the getters share
 * m_mutex, and getSegmentList empties the queue it returns, so a segment is handed out once.
 */
#include "dash/MpdParse.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "foundation/log/Log.h"
#include "vqc.h"

namespace {

const char kTag[] = "VQC";

// A whole decimal number in [lo, hi].
bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t* pOut) {
  // Twenty characters are enough for the longest 64-bit value, INT64_MIN with its sign.
  if (s.empty() || s.size() > 20) return false;
  char* pEnd = nullptr;
  errno = 0;
  long long v = strtoll(s.c_str(), &pEnd, 10);
  // strtoll would skip leading blanks and take a '+', so the first character is checked as well: "
  // 5", "+5" and "5x" are refused.
  if (errno || *pEnd || pEnd == s.c_str() || !(s[0] == '-' || (s[0] >= '0' && s[0] <= '9'))) return false;
  if (v < lo || v > hi) return false;
  *pOut = v;
  return true;
}

// Replaces the first "$<name>$" or "$<name>%0<N>d$" with the value.
bool SubstituteIdentifier(std::string* pText, const char* pszName, int64_t llValue) {
  std::string head = std::string("$") + pszName;
  for (size_t pos = pText->find(head); pos != std::string::npos; pos = pText->find(head, pos + 1)) {
    size_t i = pos + head.size();
    int iWidth = 0;
    if (i < pText->size() && (*pText)[i] == '%') {
      if (i + 1 >= pText->size() || (*pText)[i + 1] != '0') continue;
      i += 2;
      size_t uDigits = 0;
      while (i < pText->size() && (*pText)[i] >= '0' && (*pText)[i] <= '9' && uDigits < 2) {
        iWidth = iWidth * 10 + ((*pText)[i++] - '0');
        ++uDigits;
      }
      if (uDigits == 0 || i >= pText->size() || (*pText)[i] != 'd') continue;
      ++i;
    }
    // The search text has no closing '$', so a longer name that merely begins alike is found too;
    // it is passed over here and the search goes on. For "seg-$Number%05d$.m4s" and 42, iWidth is
    // 5 and the result is "seg-00042.m4s".
    if (i >= pText->size() || (*pText)[i] != '$') continue;
    char buf[48];
    snprintf(buf, sizeof(buf), "%0*lld", iWidth, (long long)llValue);
    pText->replace(pos, i + 1 - pos, buf);
    return true;
  }
  return false;
}

// Ticks of a presentation of llMs milliseconds; false beyond 2^63.
bool TicksOf(int64_t llMs, uint32_t uTimescale, int64_t* pllTicks) {
  // The product is taken in 128 bits, as milliseconds times the timescale can pass 64. 10500 ms at
  // a timescale of 90000 gives 945000 ticks; a part of a tick is cut off.
  __int128 ticks = (__int128)llMs * uTimescale / 1000;
  if (ticks > INT64_MAX) {
    VQC_LOG(5, kTag, "presentation of %lld ms over 2^63 ticks", (long long)llMs);
    return false;
  }
  *pllTicks = (int64_t)ticks;
  return true;
}

}  // namespace

MpdParse::MpdParse() : m_parsed(false), m_type(-1), m_minimumUpdatePeriod(-1), m_durationMs(0) {}

int32_t MpdParse::Parse(const char* pText, size_t uLen) {
  if (!pText || uLen == 0) {
    VQC_LOG(5, kTag, "pMpd=%s,iLen=%zu", pText ? "set" : "null", uLen);
    return VQC_ERR_PARAM;
  }
  ZRT_Guard guard(m_mutex);
  m_doc.SetText(pText, uLen);
  if (!m_doc.FindElem("MPD")) {
    VQC_LOG(5, kTag, "FindElem mpd err");
    return VQC_ERR_STATE;
  }
  std::string type = m_doc.GetAttribute("type");
  if (type.empty()) return VQC_ERR_STATE;
  // Any type but "dynamic" counts as static. A static manifest must give a positive duration,
  // which bounds its segment list; a dynamic one must have an update period, but an unreadable one
  // is stored as -1 and refused later by getMinimumUpdatePeriod.
  m_type = type == "dynamic" ? kMpdDynamic : kMpdStatic;
  if (m_type == kMpdDynamic) {
    std::string period = m_doc.GetAttribute("minimumUpdatePeriod");
    if (period.empty()) return VQC_ERR_STATE;
    m_minimumUpdatePeriod = minimumUpdatePeriodParse(period.c_str());
  } else {
    std::string duration = m_doc.GetAttribute("mediaPresentationDuration");
    if (duration.empty()) {
      VQC_LOG(2, kTag, "mediaPresentationDuration err");
      return VQC_ERR_STATE;
    }
    m_durationMs = mediaPresentationDurationParse(duration.c_str());
    if (m_durationMs <= 0) {
      VQC_LOG(2, kTag, "mediaPresentationDurationParse err");
      return VQC_ERR_STATE;
    }
  }
  int32_t iRet = 0;
  m_doc.EnterElement();
  if (m_doc.FindElem("Period") && m_doc.EnterElement()) {
    // Sets fill the records in document order. With fewer sets than records the loop ends without
    // an error and the remaining records stay as they were.
    for (AdaptationInfo& info : m_records) {
      if (!m_doc.FindElem("AdaptationSet")) break;
      m_doc.EnterElement();
      iRet = ParseAdaptationSet(&info);
      m_doc.LeaveElement();
      if (iRet) break;
    }
  }
  if (iRet) return VQC_ERR_STATE;
  // Set by a successful parse and not cleared by a failed one, so after the first success the
  // getters go on answering when a refresh fails.
  m_parsed = true;
  return 0;
}

int32_t MpdParse::ParseAdaptationSet(AdaptationInfo* pInfo) {
  // The ids must be read first, because the URLs formed from the template substitute ids[0].
  if (RepresentationParse(pInfo) == 0) {
    VQC_LOG(5, kTag, "RepresentationParse err");
    return VQC_ERR_STATE;
  }
  // Reading the ids moved the search past the set's children, so it has to start over to find a
  // SegmentTemplate that stands before them.
  m_doc.RestartLevel();
  if (SegmentTemplateParse(pInfo)) {
    VQC_LOG(5, kTag, "SegmentTemplateParse err");
    return VQC_ERR_STATE;
  }
  return 0;
}

size_t MpdParse::RepresentationParse(AdaptationInfo* pInfo) {
  // Cleared so that a refresh does not add to the old ids. The first Representation with an id is
  // the one the URLs name; a set without one makes the parse fail.
  pInfo->ids.clear();
  while (m_doc.FindElem("Representation")) {
    std::string id = m_doc.GetAttribute("id");
    if (id.empty()) continue;
    pInfo->ids.push_back((int32_t)strtol(id.c_str(), nullptr, 10));
  }
  return pInfo->ids.size();
}

int32_t MpdParse::SegmentTemplateParse(AdaptationInfo* pInfo) {
  // The set's own template, else its first Representation's.
  bool bInRepresentation = false;
  if (!m_doc.FindElem("SegmentTemplate")) {
    m_doc.RestartLevel();
    if (!m_doc.FindElem("Representation") || !m_doc.EnterElement()) return VQC_ERR_STATE;
    // Remembered so that the element entered here is left again on both ways out, and the caller's
    // own LeaveElement then matches its EnterElement.
    bInRepresentation = true;
    if (!m_doc.FindElem("SegmentTemplate")) {
      VQC_LOG(5, kTag, "SegmentTemplate err");
      m_doc.LeaveElement();
      return VQC_ERR_STATE;
    }
  }
  int32_t iRet = TemplateBody(pInfo);
  if (bInRepresentation) m_doc.LeaveElement();
  return iRet;
}

int32_t MpdParse::TemplateBody(AdaptationInfo* pInfo) {
  int64_t v = 0;
  if (!ParseInt(m_doc.GetAttribute("timescale"), 1, UINT32_MAX, &v)) {
    VQC_LOG(5, kTag, "timescale err");
    return VQC_ERR_STATE;
  }
  pInfo->timescale = (uint32_t)v;
  std::string init = m_doc.GetAttribute("initialization");
  if (init.empty()) {
    VQC_LOG(5, kTag, "initialization err");
    return VQC_ERR_STATE;
  }
  pInfo->initUrl = formInitUrl(*pInfo, init);
  pInfo->media = m_doc.GetAttribute("media");
  if (pInfo->media.empty()) {
    VQC_LOG(5, kTag, "media err");
    return VQC_ERR_STATE;
  }
  std::string start = m_doc.GetAttribute("startNumber");
  if (!start.empty()) {
    if (!ParseInt(start, 0, INT32_MAX, &v)) return VQC_ERR_STATE;
    pInfo->startNumber = (uint32_t)v;
  }
  // Drops the list of an earlier parse, so that a set now described by a timeline gets no segments
  // from it.
  pInfo->fixed = FixedList();
  std::string duration = m_doc.GetAttribute("duration");
  // The duration attribute counts for a static manifest only; a dynamic one must have a
  // SegmentTimeline.
  if (m_type == kMpdStatic && !duration.empty()) {
    if (!ParseInt(duration, 1, UINT32_MAX, &v)) return VQC_ERR_STATE;
    pInfo->duration = (uint32_t)v;
    return VodDurationList(pInfo, m_durationMs);
  }
  m_doc.EnterElement();
  int32_t iRet = SegmentTimelineParse(pInfo);
  m_doc.LeaveElement();
  if (iRet) {
    VQC_LOG(2, kTag, "SegmentTimelineParse err");
    return VQC_ERR_STATE;
  }
  return 0;
}

// Records the total in ticks and the first number without forming a URL; FillFixedList does that
// when segments are asked for.
int32_t MpdParse::VodDurationList(AdaptationInfo* pInfo, int64_t llDurationMs) {
  if (llDurationMs < 1 || pInfo->duration < 1) return VQC_ERR_STATE;
  FixedList list;
  if (!TicksOf(llDurationMs, pInfo->timescale, &list.total)) return VQC_ERR_STATE;
  list.number = pInfo->startNumber;
  pInfo->fixed = list;
  return 0;
}

void MpdParse::FillFixedList(AdaptationInfo* pInfo) const {
  FixedList& list = pInfo->fixed;
  // Stops at kFixedBatch, so a long presentation is not expanded at once; list keeps the position
  // for the next call. With a duration of 4000, a total of 10000 and startNumber 1, segments 1, 2
  // and 3 start at 0, 4000 and 8000, and the last is cut to 2000.
  while (pInfo->pending.size() < kFixedBatch && list.t < list.total) {
    int64_t d = std::min<int64_t>(pInfo->duration, list.total - list.t);
    pInfo->pending.push_back(SegmentInfo{formSegUrl(*pInfo, list.number, list.t), list.t, d, 0});
    list.t += d;
    ++list.number;
  }
}

int32_t MpdParse::SegmentTimelineParse(AdaptationInfo* pInfo) {
  if (!m_doc.FindElem("SegmentTimeline")) {
    VQC_LOG(5, kTag, "SegmentTimeline err");
    return VQC_ERR_STATE;
  }
  std::vector<TimelineEntry> list;
  m_doc.EnterElement();
  bool bRead = ReadTimeline(&list);
  m_doc.LeaveElement();
  // What was read before an unreadable S still counts: its new segments are
  // queued, and it is the timeline the next refresh is compared with.
  std::vector<int64_t> seen;
  bool bOk = ExpandTimeline(pInfo, list, bRead, &seen);
  // Sorted because QueueSegment looks times up by binary search. The swap must follow
  // ExpandTimeline, which still compares with the old list. Replacing that list instead of adding
  // to it forgets times that have left the timeline and keeps it within kMaxSegments.
  std::sort(seen.begin(), seen.end());
  pInfo->previous.swap(seen);
  if (!bRead || !bOk) {
    VQC_LOG(3, kTag, "result err");
    return VQC_ERR_STATE;
  }
  return 0;
}

bool MpdParse::ReadTimeline(std::vector<TimelineEntry>* pList) {
  while (m_doc.FindElem("S")) {
    TimelineEntry s = {false, 0, 0, 0};
    std::string t = m_doc.GetAttribute("t"), r = m_doc.GetAttribute("r");
    s.hasT = !t.empty();
    // t and r may be absent, but d must be at least 1, since ExpandTimeline divides by it. An r of
    // -1 leaves the count open.
    if ((s.hasT && !ParseInt(t, INT64_MIN, INT64_MAX, &s.t)) ||
        !ParseInt(m_doc.GetAttribute("d"), 1, INT64_MAX, &s.d) ||
        (!r.empty() && !ParseInt(r, -1, (int64_t)kMaxSegments, &s.r)) || pList->size() >= kMaxSegments) {
      VQC_LOG(5, kTag, "S element %zu unreadable", pList->size());
      return false;
    }
    if (s.hasT && s.t == 0) VQC_LOG(3, kTag, "server pInfo->t = 0");
    pList->push_back(s);
  }
  return true;
}

bool MpdParse::ExpandTimeline(AdaptationInfo* pInfo, const std::vector<TimelineEntry>& list, bool bComplete,
                              std::vector<int64_t>* pSeen) {
  int64_t llNumber = pInfo->startNumber;
  bool bHasEnd = false;
  int64_t llEnd = 0;  // t + d of the last entry
  for (size_t i = 0; i < list.size(); ++i) {
    const TimelineEntry& s = list[i];
    // An entry without t starts where the one before it ended, so the first entry needs its own.
    if (!s.hasT && !bHasEnd) {
      VQC_LOG(3, kTag, "llLastD 0 err");
      return false;
    }
    int64_t t = s.hasT ? s.t : llEnd;
    // r counts the repeats after the first segment, so r = 2 makes three.
    __int128 llCount = s.r + 1;
    // An open count runs to the next entry's t or, for the last entry of a fully read static
    // timeline, to the end of the presentation; TicksOf in the condition sets that end. The
    // division rounds up: t = 0, d = 4 and a next t of 10 give 3 segments, at 0, 4 and 8. With no
    // known end, llUntil stays at t and one segment is made.
    if (s.r == -1) {
      int64_t llUntil = t;
      if (i + 1 < list.size() && list[i + 1].hasT) llUntil = list[i + 1].t;
      else if (i + 1 == list.size() && bComplete && m_type == kMpdStatic &&
               !TicksOf(m_durationMs, pInfo->timescale, &llUntil))
        return false;
      llCount = llUntil > t ? ((__int128)llUntil - t + s.d - 1) / s.d : 1;
    }
    // The limit covers the whole timeline, not one entry. It is tested before the loop, so a huge
    // r or a tiny d cannot flood the queue.
    if (llCount > (__int128)(kMaxSegments - pSeen->size())) {
      VQC_LOG(5, kTag, "timeline over %zu entries", kMaxSegments);
      return false;
    }
    // Checks the end of the whole run beforehand, so neither t in the loop nor llEnd can overflow.
    if ((__int128)t + llCount * s.d > INT64_MAX) {
      VQC_LOG(5, kTag, "timeline over 2^63 ticks");
      return false;
    }
    // llNumber moves on for segments already known too, which keeps numbers tied to positions:
    // startNumber 10 with t = 100, d = 5 and r = 2 gives 10, 11 and 12 at 100, 105 and 110.
    for (int64_t k = 0; k < (int64_t)llCount; ++k, t += s.d, ++llNumber)
      if (!QueueSegment(pInfo, llNumber, t, s.d, s.r, pSeen)) return false;
    llEnd = t;
    bHasEnd = true;
  }
  return true;
}

bool MpdParse::QueueSegment(AdaptationInfo* pInfo, int64_t llNumber, int64_t t, int64_t d, int64_t r,
                            std::vector<int64_t>* pSeen) {
  std::string url = formSegUrl(*pInfo, llNumber, t);
  if (url.empty()) return false;
  // Noted even when the segment is old, or the next refresh would take it for new. With 0 and 4
  // known and a refresh listing 4 and 8, both are noted but only 8 is queued.
  pSeen->push_back(t);
  if (std::binary_search(pInfo->previous.begin(), pInfo->previous.end(), t)) return true;
  VQC_LOG(3, kTag, "pInfo->szMedia=%s", url.c_str());
  pInfo->pending.push_back(SegmentInfo{url, t, d, r});
  return true;
}

std::string MpdParse::formInitUrl(const AdaptationInfo& info, const std::string& value) const {
  std::string url = value;
  if (url.find("$RepresentationID$") != std::string::npos) {
    if (info.ids.empty()) {
      VQC_LOG(5, kTag, "representations is empty err");
      return std::string();
    }
    SubstituteIdentifier(&url, "RepresentationID", info.ids[0]);
  }
  return m_baseUrl + url;
}

// An empty string means no URL could be formed, and QueueSegment then fails the timeline.
std::string MpdParse::formSegUrl(const AdaptationInfo& info, int64_t llNumber, int64_t t) const {
  std::string url = info.media;
  if (url.empty()) return url;
  if (url.find("$RepresentationID$") != std::string::npos) {
    if (info.ids.empty()) {
      VQC_LOG(5, kTag, "representations is empty err");
      return std::string();
    }
    SubstituteIdentifier(&url, "RepresentationID", info.ids[0]);
  }
  // Searched without the closing '$' because a width may follow the name. $Number is tried first,
  // so $Time counts only in a template without it; one with neither yields no URL.
  if (url.find("$Number") != std::string::npos) {
    if (llNumber > INT32_MAX || !SubstituteIdentifier(&url, "Number", llNumber)) return std::string();
  } else if (url.find("$Time") != std::string::npos) {
    if (t < 0) {
      VQC_LOG(5, kTag, "t err t=%lld", (long long)t);
      return std::string();
    }
    if (!SubstituteIdentifier(&url, "Time", t)) return std::string();
  } else {
    return std::string();
  }
  return m_baseUrl + url;
}

int64_t MpdParse::mediaPresentationDurationParse(const char* pszValue) {
  if (!pszValue || !*pszValue) return -1;
  const char* p = pszValue;
  if (p[0] == 'P') {
    if (p[1] != 'T') return -1;  // a date part
    p += 2;
  }
  static const char kUnits[] = "HMS";
  static const int64_t kUnitMs[] = {3600000, 60000, 1000};
  size_t uNext = 0;
  int64_t llMs = 0;
  while (*p) {
    size_t n = strspn(p, "0123456789.");
    // The test for the terminator matters: strchr would find a zero byte at the end of kUnits and
    // take it for a unit.
    if (n == 0 || n > 24 || !p[n]) return -1;
    // Searching from uNext on makes the units come in the order H, M, S, each at most once.
    // "PT1H2M3.5S" adds 3600000, 120000 and 3500 to 3723500 ms.
    const char* pUnit = strchr(kUnits + uNext, p[n]);
    if (!pUnit) return -1;
    size_t u = (size_t)(pUnit - kUnits);
    std::string number(p, n);
    char* pEnd = nullptr;
    double v = strtod(number.c_str(), &pEnd);
    bool bFraction = number.find('.') != std::string::npos;
    if (*pEnd || v > 1e9 || (bFraction && p[n + 1])) return -1;  // a fraction only on the last component
    // The small addend undoes binary rounding: 1.001 * 1000 comes out just below 1001 and would be
    // cut to 1000. The limit of 1e9 on v keeps the cast within 64 bits.
    llMs += (int64_t)(v * (double)kUnitMs[u] + 1e-6);
    uNext = u + 1;
    p += n + 1;
  }
  VQC_LOG(3, kTag, "llResultms=%lld", (long long)llMs);
  return uNext ? llMs : -1;
}

int32_t MpdParse::minimumUpdatePeriodParse(const char* pszValue) {
  if (!pszValue || !*pszValue) return -1;
  const char* p = strncmp(pszValue, "PT", 2) == 0 ? pszValue + 2 : pszValue;
  const char* pS = strchr(p, 'S');
  if (!pS) return -1;
  int64_t v = 0;
  std::string number(p, (size_t)(pS - p));
  size_t uDigits = strspn(number.c_str(), "0123456789");
  // Reads the leading digits as whole seconds: "PT2.5S" gives 2, while "PT0.5S" gives 0, which is
  // below the range, and so -1.
  if (uDigits == 0 || !ParseInt(number.substr(0, uDigits), 1, 2147483, &v)) return -1;
  return (int32_t)v;
}

int32_t MpdParse::getMpdType() {
  ZRT_Guard guard(m_mutex);
  return m_parsed ? m_type : -1;
}

int32_t MpdParse::getInitUrl(std::string* pOut, MpdSelector sel) {
  if (!pOut) return VQC_ERR_PARAM;
  ZRT_Guard guard(m_mutex);
  if (!m_parsed) return VQC_ERR_STATE;
  *pOut = m_records[sel].initUrl;
  return 0;
}

uint32_t MpdParse::getTimeScale(MpdSelector sel) {
  ZRT_Guard guard(m_mutex);
  return m_parsed ? m_records[sel].timescale : 0;
}

int32_t MpdParse::getMinimumUpdatePeriod(int32_t* pSeconds) {
  if (!pSeconds) return VQC_ERR_PARAM;
  ZRT_Guard guard(m_mutex);
  // Also covers a manifest that never gave a period, as the constructor sets -1.
  if (!m_parsed || m_minimumUpdatePeriod < 1) return VQC_ERR_STATE;
  *pSeconds = m_minimumUpdatePeriod;
  return 0;
}

int32_t MpdParse::getSegmentList(std::vector<SegmentInfo>* pOut, MpdSelector sel) {
  if (!pOut) return VQC_ERR_PARAM;
  // Cleared first because the swap below moves the caller's old contents into pending.
  pOut->clear();
  ZRT_Guard guard(m_mutex);
  // Tops up the batch of a fixed list; for a timeline it adds nothing, and the caller gets what
  // Parse queued.
  FillFixedList(&m_records[sel]);
  pOut->swap(m_records[sel].pending);
  return 0;
}
