/*
 * Declares the trace events of the load and unload hooks and of the exported entry points, given
 * to BRINDLE_TRACE_UNIT with this unit's GUID. The load hook sends ProcessAttach just after SetUp,
 * and the unload hook sends ProcessDetach just before CleanUp, so both fall while tracing is set
 * up.
 */
#pragma once
// Events of the module's entry points.

#include "host/TraceEvents.h"

namespace Brindle::ModuleEvents {

// DllGetClassObject always sends 12 first. A failed interface query gives 12, 15, 17, 18, while an
// early return ends without 18.
inline constexpr GUID messageGuid{0x8420585A, 0xA294, 0x3148, {0x23, 0x6F, 0xF6, 0x2C, 0x6C, 0xAA, 0x10, 0xF6}};

// clang-format off
#define BRINDLE_MODULE_EVENTS(BRINDLE_EVENT)                                                    \
    BRINDLE_EVENT(10, ProcessAttach,        None, "module loaded")                             \
    BRINDLE_EVENT(11, ProcessDetach,        None, "module unloading")                          \
    BRINDLE_EVENT(12, GetClassObject,       None, "DllGetClassObject entered")                 \
    BRINDLE_EVENT(13, NullClassObjectOut,   None, "DllGetClassObject: null out-pointer")       \
    BRINDLE_EVENT(14, ClassNotServed,       None, "DllGetClassObject: class ID not served")    \
    BRINDLE_EVENT(15, CreatingFactory,      None, "creating the class factory")                \
    BRINDLE_EVENT(16, FactoryOutOfMemory,   None, "no memory for the class factory")           \
    BRINDLE_EVENT(17, FactoryQueryFailed,   None, "the class factory does not answer the interface asked for") \
    BRINDLE_EVENT(18, GetClassObjectDone,   None, "DllGetClassObject done")                    \
    BRINDLE_EVENT(19, CanUnloadNow,         None, "DllCanUnloadNow")
// clang-format on

BRINDLE_TRACE_UNIT("module", messageGuid, BRINDLE_MODULE_EVENTS)

}  // namespace Brindle::ModuleEvents
