/*
 * Keeps one last error code for each thread, read and set separately.
 */
#include "platform/Errors.h"

namespace {
thread_local DWORD lastError = 0;
}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }
