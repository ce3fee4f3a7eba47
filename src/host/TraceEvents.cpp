#include "host/TraceEvents.h"

namespace Brindle {

const GUID TraceEvents::controlGuid{0xFCE6C37C, 0xC97D, 0x4B85, {0x91, 0xE1, 0x13, 0x82, 0x74, 0x67, 0xDF, 0x42}};
TraceEvents::ControlRecord TraceEvents::record;
std::atomic<bool> TraceEvents::setUp{false};

namespace {
// Sequence number, message GUID, time stamp, thread and process IDs.
constexpr ULONG messageFlags =
    TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP | TRACE_MESSAGE_SYSTEMINFO;
}  // namespace

void TraceEvents::SetUp() {
    record.registrationHandle.store(0);
    record.loggerHandle.store(0);
    record.enableLevel.store(0);
    record.enableFlags.store(0);
    record.controlGuid = &controlGuid;
    setUp.store(true);

    // A logger may enable the module from inside this call. When
    // registration fails the handle stays 0 and the module is never enabled.
    TRACE_GUID_REGISTRATION registration{&controlGuid, nullptr};
    TRACEHANDLE handle = 0;
    if (RegisterTraceGuidsW(&ControlCallback, &record, &controlGuid, 1, &registration, nullptr, nullptr, &handle) ==
        ERROR_SUCCESS)
        record.registrationHandle.store(handle);
}

void TraceEvents::CleanUp() {
    if (const TRACEHANDLE handle = record.registrationHandle.exchange(0); handle != 0) UnregisterTraceGuids(handle);
    // The logger's handle, level and flags stay; not being set up keeps
    // every later event from being sent.
    setUp.store(false);
}

ULONG TraceEvents::ControlCallback(ULONG requestCode, void* context, ULONG* bufferSize, void* buffer) {
    auto* control = static_cast<ControlRecord*>(context);
    if (bufferSize != nullptr) *bufferSize = 0;
    switch (requestCode) {
    case WMI_ENABLE_EVENTS: {
        const TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
        const std::uint8_t level = GetTraceEnableLevel(logger);
        const ULONG flags = GetTraceEnableFlags(logger);
        // The handle is in place before the flags let events through.
        control->loggerHandle.store(logger);
        control->enableLevel.store(level);
        control->enableFlags.store(flags);
        return ERROR_SUCCESS;
    }
    case WMI_DISABLE_EVENTS:
        control->enableFlags.store(0);
        control->enableLevel.store(0);
        control->loggerHandle.store(0);
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

TraceEvents::Argument TraceEvents::EncodeText(const char* text) {
    if (text == nullptr) text = "NULL";
    Argument argument;
    argument.text = text;
    argument.length = std::strlen(text) + 1;
    return argument;
}

TraceEvents::Argument TraceEvents::EncodeText(const char16_t* text) {
    if (text == nullptr) text = u"NULL";
    Argument argument;
    argument.text = text;
    argument.length = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
    return argument;
}

void TraceEvents::Send(const GUID& messageGuid, std::uint16_t number, Argument* arguments, std::size_t count) {
    const TRACEHANDLE logger = record.loggerHandle.load();
    auto address = [&](std::size_t i) -> const void* {
        return arguments[i].text != nullptr ? arguments[i].text : arguments[i].bytes;
    };
    // The send's result is ignored: a lost event changes nothing.
    switch (count) {
    case 0:
        TraceMessage(logger, messageFlags, &messageGuid, number, nullptr);
        break;
    case 1:
        TraceMessage(logger, messageFlags, &messageGuid, number, address(0), arguments[0].length, nullptr);
        break;
    default:
        TraceMessage(logger, messageFlags, &messageGuid, number, address(0), arguments[0].length, address(1),
                     arguments[1].length, nullptr);
        break;
    }
}

}  // namespace Brindle
