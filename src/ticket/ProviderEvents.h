/*
 * Declares the trace events of the Print Ticket provider wrapper as one X-macro list. Each
 * BRINDLE_EVENT row gives an event number, the symbol used at trace calls, the kind of its single
 * argument (None, Hresult or Wide) and its format text. The list and messageGuid go to
 * BRINDLE_TRACE_UNIT under the unit name "provider".
 */
#pragma once
// Events of the Print Ticket provider.

#include "host/TraceEvents.h"

namespace Brindle::ProviderEvents {

// Handed to BRINDLE_TRACE_UNIT together with this unit's event list.
inline constexpr GUID messageGuid{0x8BC5E042, 0x5837, 0x3B20, {0xA2, 0x90, 0x76, 0x89, 0x1C, 0x23, 0x52, 0x54}};

// clang-format off
#define BRINDLE_PROVIDER_EVENTS(BRINDLE_EVENT)                                                            \
    BRINDLE_EVENT(10, SchemaVersionFailed,  None,    "querying the printer's highest schema version failed") \
    BRINDLE_EVENT(11, OpenProviderFailed,   None,    "opening the Print Ticket provider failed")         \
    BRINDLE_EVENT(12, Destroyed,            None,    "Print Ticket provider destroyed")                  \
    BRINDLE_EVENT(13, MergeFailed,          Hresult, "merging and validating the ticket failed: %s")    \
    BRINDLE_EVENT(14, MergeErrorText,       Wide,    "the provider's error text: \"%s\"")
// clang-format on

BRINDLE_TRACE_UNIT("provider", messageGuid, BRINDLE_PROVIDER_EVENTS)

}  // namespace Brindle::ProviderEvents
