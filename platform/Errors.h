#pragma once
// The calling thread's last Win32 error, set by the functions that report
// failure through it (thread tokens, files, global memory).

#include "platform/Codes.h"

DWORD GetLastError();
void SetLastError(DWORD error);
