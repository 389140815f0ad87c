// Message dispatch: every module message goes through MsgHandler, which passes
// harmless messages straight to the host and turns closing messages into tasks
// on the event-loop thread, where the handle is closed before the host is told.
#pragma once

#include <stdint.h>

// The core's texts of messages 1 and 2 (lengths without the terminating zero).
extern const char kStreamClosedText[];
extern const uint32_t kStreamClosedTextLen;
extern const char kTrackClosedText[];
extern const uint32_t kTrackClosedTextLen;

// The handler that every stream record holds; pUser is the stream record.
void MsgHandler(int32_t iId, uint32_t uMsgType, void* pData, uint32_t uLen, void* pUser);
