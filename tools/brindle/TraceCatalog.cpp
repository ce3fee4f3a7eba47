/*
 * Looks up a trace record's event in two steps: first its unit, by a linear scan of a fixed table
 * of unit pointers for a matching message GUID, then the event within that unit by number. A miss
 * at either step gives nullptr, so a caller checks both results.
 */
#include "TraceCatalog.h"

#include "host/FactoryEvents.h"
#include "host/FilterEvents.h"
#include "host/ModuleEvents.h"
#include "page/PageEvents.h"
#include "render/MemoryLockEvents.h"
#include "render/RasterEvents.h"
#include "render/WriterEvents.h"
#include "ticket/ImpersonationEvents.h"
#include "ticket/ProviderEvents.h"
#include "ticket/TicketEvents.h"

namespace Brindle::Cli {
namespace {

// The scan returns the first unit whose GUID matches, so if two units shared one, only the earlier
// entry here would ever be found.
constexpr const TraceUnit* units[] = {
    &ModuleEvents::traceUnit,   &FactoryEvents::traceUnit,  &FilterEvents::traceUnit,
    &PageEvents::traceUnit,     &TicketEvents::traceUnit,   &ProviderEvents::traceUnit,
    &ImpersonationEvents::traceUnit, &RasterEvents::traceUnit, &WriterEvents::traceUnit,
    &MemoryLockEvents::traceUnit,
};

}  // namespace

const TraceUnit* FindTraceUnit(const GUID& messageGuid) {
    for (const TraceUnit* unit : units)
        if (unit->messageGuid == messageGuid) return unit;
    return nullptr;
}

const TraceEventInfo* FindTraceEvent(const TraceUnit& unit, std::uint16_t number) {
    // Numbers run from 10 without gaps, so the number is the index.
    if (number < 10 || number - 10u >= unit.events.size()) return nullptr;
    return &unit.events[number - 10u];
}

}  // namespace Brindle::Cli
