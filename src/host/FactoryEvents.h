/*
 * Declares the class factory's trace events as one list, each entry giving a message number, a
 * name, an argument kind and a format text; BRINDLE_TRACE_UNIT takes the list with this unit's
 * GUID, and CreateInstance sends the names through Trace.
 */
#pragma once
// Events of the class factory.

#include "host/TraceEvents.h"

namespace Brindle::FactoryEvents {

// Events are told apart by this GUID together with the number, since every unit numbers its events
// from 10.
inline constexpr GUID messageGuid{0x9CC99A23, 0x3464, 0x3143, {0x73, 0x69, 0x62, 0x30, 0x53, 0x72, 0x75, 0xBC}};

// clang-format off
#define BRINDLE_FACTORY_EVENTS(BRINDLE_EVENT)                                                   \
    BRINDLE_EVENT(10, AggregationRefused,   None,    "CreateInstance: aggregation refused")    \
    BRINDLE_EVENT(11, NullInstanceOut,      None,    "CreateInstance: null out-pointer")       \
    BRINDLE_EVENT(12, CreatingFilter,       None,    "creating a filter")                      \
    BRINDLE_EVENT(13, FilterCreated,        None,    "filter created")                         \
    BRINDLE_EVENT(14, FilterQueried,        Hresult, "filter interface query: %s")             \
    BRINDLE_EVENT(15, InterfaceReturned,    Hex32,   "interface pointer returned: %s")         \
    BRINDLE_EVENT(16, InstanceGuid,         Ansi,    "filter instance %s")                     \
    BRINDLE_EVENT(17, FilterQueryFailed,    None,    "the filter does not answer the interface asked for")
// clang-format on

BRINDLE_TRACE_UNIT("factory", messageGuid, BRINDLE_FACTORY_EVENTS)

}  // namespace Brindle::FactoryEvents
