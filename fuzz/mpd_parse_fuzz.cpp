// Parses the input twice (a refresh) and takes both segment queues: bounded
// time and memory, no overrun.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "dash/MpdParse.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
  MpdParse mpd;
  mpd.SetBaseUrl("http://127.0.0.1/d/");
  std::vector<SegmentInfo> list;
  for (int i = 0; i < 2; ++i) {
    mpd.Parse((const char*)pData, uSize);
    mpd.getSegmentList(&list, kMpdVideo);
    mpd.getSegmentList(&list, kMpdAudio);
  }
  std::string init;
  mpd.getInitUrl(&init, kMpdAudio);
  int32_t iPeriod = 0;
  mpd.getMinimumUpdatePeriod(&iPeriod);
  return 0;
}
