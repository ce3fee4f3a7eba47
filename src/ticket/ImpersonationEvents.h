/*
 * Event list for ImpersonationScope. Its constructor traces SetTokenFailed or TokenSet, and its
 * destructor traces RevertFailed followed by RevertFailedStatus, or traces Reverted.
 */
#pragma once
// Events of the impersonation scope around Print Ticket calls.

#include "host/TraceEvents.h"

namespace Brindle::ImpersonationEvents {

// This unit's own identifier, handed with its events to BRINDLE_TRACE_UNIT.
inline constexpr GUID messageGuid{0xE46EB60F, 0x261E, 0x3954, {0xC9, 0xAD, 0x40, 0xDE, 0xCD, 0x86, 0x77, 0x07}};

// clang-format off
#define BRINDLE_IMPERSONATION_EVENTS(BRINDLE_EVENT)                                                       \
    BRINDLE_EVENT(10, SetTokenFailed,       None,    "setting the user's token on the thread failed")   \
    BRINDLE_EVENT(11, TokenSet,             None,    "the thread acts as the user")                     \
    BRINDLE_EVENT(12, RevertFailed,         None,    "reverting the thread to its own identity failed") \
    BRINDLE_EVENT(13, RevertFailedStatus,   Hresult, "reverting failed with %s; the thread may still act as the user") \
    BRINDLE_EVENT(14, Reverted,             None,    "the thread acts as itself again")
// clang-format on

BRINDLE_TRACE_UNIT("impersonation", messageGuid, BRINDLE_IMPERSONATION_EVENTS)

}  // namespace Brindle::ImpersonationEvents
