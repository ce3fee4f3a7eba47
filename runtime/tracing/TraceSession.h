#pragma once
// The logger session of the tracing service: while it runs, every registered
// provider is enabled and every message sent with the session's handle is
// recorded in a trace file (TraceFile.h). A process has at most one session.
//
// Besides the host's --trace, the variable BRINDLE_TRACE=FILE starts a
// session when this library is loaded (BRINDLE_TRACE_FLAGS and
// BRINDLE_TRACE_LEVEL give its flags, default 1, and level, default 0) and
// ends it when the library is unloaded. Such a session appends to FILE, so
// that every process run with the variable adds its records and none wipes
// out those of another.

#include <cstdint>
#include <string>

#include "com/Status.h"
#include "platform/Tracing.h"

namespace Brindle::Tracing {

enum class TraceFileMode {
    Replace,  // the file is emptied first
    Append,   // the records go after those the file holds
};

// Starts the session on the trace file at `path` and enables every registered
// provider with `flags` and `level`. The file is created readable by its owner
// only and never reached through a symbolic link; an existing file that is not
// a trace file is left as it is. Fails, with the reason, when a session runs
// already (HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) or the file cannot be
// used (E_ACCESSDENIED, or HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) for a
// folder that is not there).
Runtime::Status StartSession(const std::string& path, ULONG flags = 1, std::uint8_t level = 0,
                             TraceFileMode mode = TraceFileMode::Replace);
// Disables every registered provider and closes the file; nothing when no
// session runs.
void StopSession();
bool SessionActive();

}  // namespace Brindle::Tracing
