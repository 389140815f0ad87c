// The close and destroy steps of VQC_Close and VQC_Destroy, for the event-loop
// tasks that carry out a request made from inside a host callback. Both run
// with the entry mutex held.
#pragma once

#include <stdint.h>

class VQCObject;
class VQStream;

// Closes an open handle (status word 4 or more); 0 or the module's result.
int32_t CloseHandleLocked(VQCObject* pEntry, VQStream* pStream);
// Closes and destroys the module, frees the entry and the record.
int32_t DestroyHandleLocked(VQCObject* pEntry, VQStream* pStream);
