#pragma once
// The event tables of every unit of the filter module, by message GUID and
// number, for the trace decoder.

#include <cstdint>

#include "host/TraceEvents.h"

namespace Brindle::Cli {

// The unit that sends under `messageGuid`, or nullptr.
const TraceUnit* FindTraceUnit(const GUID& messageGuid);
// The unit's event with `number`, or nullptr.
const TraceEventInfo* FindTraceEvent(const TraceUnit& unit, std::uint16_t number);

}  // namespace Brindle::Cli
