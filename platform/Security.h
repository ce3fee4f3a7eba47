#pragma once
// Thread tokens: a thread may act as another user for a while.

#include "platform/Types.h"

using HANDLE = void*;

// With no thread (the calling thread) and a user's token, the thread acts as
// that user until it is called again with no token. FALSE on failure, with
// the reason in GetLastError: ERROR_INVALID_HANDLE for a token that is not
// known, ERROR_PRIVILEGE_NOT_HELD when the process may not act as that user.
BOOL SetThreadToken(HANDLE* thread, HANDLE token);
