/*
 * Declares the filter's trace events as one list of number, name, argument kind and format text,
 * given to BRINDLE_TRACE_UNIT with this unit's GUID. JPGRenderFilter sends them through Trace from
 * construction to destruction: the InitializeFilter checks, the steps of StartOperation, and for
 * each page the ticket's resolution and target corner before and after HandlePart overrides them.
 * ReadDebugMode sends the two debug-mode events. The argument kind matches what the caller passes:
 * Ansi takes narrow text, Wide the UTF-16 part name, Int32 the switch value.
 */
#pragma once
// Events of the filter object, its part loop and the debug-mode switch.

#include "host/TraceEvents.h"

namespace Brindle::FilterEvents {

// Numbers restart at 10 in every unit, so this GUID tells these events apart from the factory's
// and the module's. Paired events show an override: a ticket asking 600 dpi gives event 30 with
// 600 and then event 31 with 300. Events 32 to 35 likewise show the target corner before and after
// it is set to 0,0. Event 39 is sent only when tracing is enabled, the value was read and its type
// is REG_SZ.
inline constexpr GUID messageGuid{0x61EAE211, 0x98CE, 0x39C3, {0xA9, 0x4A, 0x68, 0x77, 0xB4, 0xFC, 0xF6, 0xDC}};

// clang-format off
#define BRINDLE_FILTER_EVENTS(BRINDLE_EVENT)                                                          \
    BRINDLE_EVENT(10, Constructed,              None,    "filter constructed")                       \
    BRINDLE_EVENT(11, Destroyed,                None,    "filter destroyed")                         \
    BRINDLE_EVENT(12, InitializeEntered,        None,    "InitializeFilter entered")                 \
    BRINDLE_EVENT(13, InitializeNullArgument,   None,    "InitializeFilter: a null argument")        \
    BRINDLE_EVENT(14, InitializeArguments,      None,    "InitializeFilter: arguments accepted")     \
    BRINDLE_EVENT(15, RequestReaderFailed,      None,    "RequestReader failed")                     \
    BRINDLE_EVENT(16, RequestWriterFailed,      None,    "RequestWriter failed")                     \
    BRINDLE_EVENT(17, ReaderNotProvider,        None,    "the reader is no XPS document provider")   \
    BRINDLE_EVENT(18, WriterNotStream,          None,    "the writer is no print write stream")      \
    BRINDLE_EVENT(19, InitializeDone,           None,    "InitializeFilter done")                    \
    BRINDLE_EVENT(20, Shutdown,                 None,    "ShutdownOperation: stop requested")        \
    BRINDLE_EVENT(21, StartEntered,             None,    "StartOperation entered")                   \
    BRINDLE_EVENT(22, ApartmentEntered,         Hresult, "CoInitializeEx: %s")                       \
    BRINDLE_EVENT(23, ApartmentFailed,          None,    "CoInitializeEx failed")                    \
    BRINDLE_EVENT(24, ObjectModelFactory,       Hresult, "XPS object-model factory created: %s")     \
    BRINDLE_EVENT(25, ObjectModelFactoryFailed, None,    "creating the XPS object-model factory failed") \
    BRINDLE_EVENT(26, OpcFactory,               Hresult, "OPC factory created: %s")                  \
    BRINDLE_EVENT(27, OpcFactoryFailed,         None,    "creating the OPC factory failed")          \
    BRINDLE_EVENT(28, FirstPart,                Hresult, "first GetXpsPart: %s")                     \
    BRINDLE_EVENT(29, FirstPartFailed,          None,    "first GetXpsPart failed")                  \
    BRINDLE_EVENT(30, TicketResolution,         Double,  "page resolution from the ticket: %s dpi")  \
    BRINDLE_EVENT(31, RenderResolution,         Double,  "page resolution used: %s dpi")             \
    BRINDLE_EVENT(32, TargetXFromTicket,        Double,  "target area x before: %s")                 \
    BRINDLE_EVENT(33, TargetYFromTicket,        Double,  "target area y before: %s")                 \
    BRINDLE_EVENT(34, TargetX,                  Double,  "target area x used: %s")                   \
    BRINDLE_EVENT(35, TargetY,                  Double,  "target area y used: %s")                   \
    BRINDLE_EVENT(36, NextPart,                 Hresult, "GetXpsPart: %s")                           \
    BRINDLE_EVENT(37, NextPartFailed,           None,    "GetXpsPart failed")                        \
    BRINDLE_EVENT(38, StartDone,                None,    "StartOperation done")                      \
    BRINDLE_EVENT(39, DebugModeText,            Ansi,    "debug-mode registry value: \"%s\"")        \
    BRINDLE_EVENT(40, DebugModeResult,          Int32,   "debug mode: %s")                           \
    BRINDLE_EVENT(41, PageWrittenAgain,         Wide,    "page \"%s\" is the part just printed, with the same settings: its image is written again")
// clang-format on

BRINDLE_TRACE_UNIT("filter", messageGuid, BRINDLE_FILTER_EVENTS)

}  // namespace Brindle::FilterEvents
