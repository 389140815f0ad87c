// Close, destroy and free work that must not run where it was asked for: a host
// may call VQC_Close or VQC_Destroy from inside a callback of the very stream,
// whose module is still running that callback. The work moves to the event loop.
#pragma once

class VQStream;

class DeferredTeardown {
 public:
  // Carries out the record's close or destroy request on the event loop.
  static void ScheduleRequest(VQStream* pStream);
  // Frees an unbound record once no core call runs with it on another thread.
  static void DeleteWhenIdle(VQStream* pStream);

 private:
  static void RunRequest(void* pArg);
  static void RunDelete(void* pArg);
};
