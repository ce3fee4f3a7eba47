#pragma once
// Events of the global-memory lock that the JPEG job writer holds over an image.

#include "host/TraceEvents.h"

namespace Brindle::MemoryLockEvents {

inline constexpr GUID messageGuid{0x7FB73B96, 0xCEF0, 0x3BFE, {0xA6, 0x7B, 0x82, 0x26, 0xA6, 0x77, 0xDF, 0xE4}};

// clang-format off
#define BRINDLE_MEMORY_LOCK_EVENTS(BRINDLE_EVENT)                                                  \
    BRINDLE_EVENT(10, LockFailed,           Hresult, "locking the global memory block failed: %s")
// clang-format on

BRINDLE_TRACE_UNIT("memorylock", messageGuid, BRINDLE_MEMORY_LOCK_EVENTS)

}  // namespace Brindle::MemoryLockEvents
