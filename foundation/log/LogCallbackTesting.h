// Test hook: forgets the host log callback so that one test process can set
// it more than once. Not part of the library's interface; never call it while
// other threads log.
#pragma once

void ResetLogCallbackForTesting();
