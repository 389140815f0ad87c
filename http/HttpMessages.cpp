/*
 * Defines the end-of-body text; its length leaves out the terminating zero.
 */
#include "http/HttpMessages.h"

const char kHttpBodyEndText[] = "Complete receive all http body";
const uint32_t kHttpBodyEndTextLen = sizeof(kHttpBodyEndText) - 1;
