// MPEG-DASH manifest (MPD) parser: for the first two AdaptationSets of the
// first Period, the init URL, the media template and a queue of segments
// formed from it. A dynamic manifest is parsed again at every refresh; only
// segments not seen in the previous parse are queued.
// The manifest thread parses a refresh while the data thread takes segment
// lists: m_mutex guards every record, held through each parse and each query.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "foundation/xml/XmlDocument.h"
#include "zrt.h"

enum MpdType { kMpdStatic = 1, kMpdDynamic = 2 };

// Record 0 is the first AdaptationSet ("video"), record 1 the second ("audio").
enum MpdSelector { kMpdVideo = 0, kMpdAudio = 1 };

struct SegmentInfo {
  std::string szMedia;
  int64_t t;
  int64_t d;
  int64_t r;
};

class MpdParse {
 public:
  static constexpr size_t kMaxSegments = 100000;  // per timeline
  static constexpr size_t kFixedBatch = 1000;    // fixed-duration entries made per take

  MpdParse();

  // 0, VQC_ERR_PARAM for no text, VQC_ERR_STATE for a structural error.
  int32_t Parse(const char* pText, size_t uLen);
  int32_t getMpdType();
  int32_t getInitUrl(std::string* pOut, MpdSelector sel);
  uint32_t getTimeScale(MpdSelector sel);
  int32_t getMinimumUpdatePeriod(int32_t* pSeconds);
  // Moves the record's pending queue to *pOut (emptied first). A fixed-duration
  // list is handed out in batches: an empty *pOut means it is exhausted.
  int32_t getSegmentList(std::vector<SegmentInfo>* pOut, MpdSelector sel);
  void SetBaseUrl(const std::string& url) { m_baseUrl = url; }

  // Milliseconds of "PT#H#M#S", a fraction on the last component only; -1
  // when it cannot be read (a date part too).
  static int64_t mediaPresentationDurationParse(const char* pszValue);
  // Seconds of "PT#S"; -1 when absent, below 1 or without 'S'.
  static int32_t minimumUpdatePeriodParse(const char* pszValue);

 private:
  // Where a fixed-duration list stands: its entries are made as they are taken.
  struct FixedList {
    int64_t t = 0;  // start of the next entry
    int64_t total = 0;
    int64_t number = 0;
  };
  struct TimelineEntry {  // one S element as read
    bool hasT;
    int64_t t, d, r;
  };
  struct AdaptationInfo {
    std::string initUrl;
    std::string media;
    uint32_t timescale = 0;
    uint32_t startNumber = 0;
    uint32_t duration = 0;
    std::vector<SegmentInfo> pending;
    FixedList fixed;
    std::vector<int64_t> previous;  // t of the last timeline, sorted
    std::vector<int32_t> ids;
  };

  int32_t ParseAdaptationSet(AdaptationInfo* pInfo);
  size_t RepresentationParse(AdaptationInfo* pInfo);
  bool FindTemplate();
  int32_t SegmentTemplateParse(AdaptationInfo* pInfo);
  int32_t TemplateBody(AdaptationInfo* pInfo);
  int32_t SegmentTimelineParse(AdaptationInfo* pInfo);
  // The S elements up to the first unreadable one: false when there was one.
  bool ReadTimeline(std::vector<TimelineEntry>* pList);
  // Queues the entries not in the previous timeline; *pSeen gets every t made.
  bool ExpandTimeline(AdaptationInfo* pInfo, const std::vector<TimelineEntry>& list, bool bComplete,
                      std::vector<int64_t>* pSeen);
  int32_t VodDurationList(AdaptationInfo* pInfo, int64_t llDurationMs);
  void FillFixedList(AdaptationInfo* pInfo) const;
  std::string formInitUrl(const AdaptationInfo& info, const std::string& value) const;
  std::string formSegUrl(const AdaptationInfo& info, int64_t llNumber, int64_t t) const;
  bool QueueSegment(AdaptationInfo* pInfo, int64_t llNumber, int64_t t, int64_t d, int64_t r,
                    std::vector<int64_t>* pSeen);

  ZRT_Mutex m_mutex;
  XmlDocument m_doc;
  bool m_parsed;
  int32_t m_type;
  int32_t m_minimumUpdatePeriod;
  int64_t m_durationMs;
  AdaptationInfo m_records[2];
  std::string m_baseUrl;
};
