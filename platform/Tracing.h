#pragma once
// Software tracing: provider registration, enable state and message tracing.

#include "platform/Codes.h"

using TRACEHANDLE = ULONG64;

// Request codes that the tracing service sends to a provider's control
// callback.
inline constexpr ULONG WMI_ENABLE_EVENTS = 4;
inline constexpr ULONG WMI_DISABLE_EVENTS = 5;

// The buffer handed to the control callback on an enable request; the
// logger's handle travels in HistoricalContext.
struct WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    ULONG64 HistoricalContext;
    LARGE_INTEGER TimeStamp;
    GUID Guid;
    ULONG ClientContext;
    ULONG Flags;
};

using WMIDPREQUEST = ULONG (*)(ULONG requestCode, void* context, ULONG* bufferSize, void* buffer);

struct TRACE_GUID_REGISTRATION {
    LPCGUID Guid;
    void* RegHandle;
};

ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, LPCGUID controlGuid, ULONG guidCount,
                          TRACE_GUID_REGISTRATION* registrations, LPCWSTR mofImagePath,
                          LPCWSTR mofResourceName, TRACEHANDLE* registrationHandle);
ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle);
TRACEHANDLE GetTraceLoggerHandle(void* buffer);
std::uint8_t GetTraceEnableLevel(TRACEHANDLE logger);
ULONG GetTraceEnableFlags(TRACEHANDLE logger);

inline constexpr ULONG TRACE_MESSAGE_SEQUENCE = 0x01;
inline constexpr ULONG TRACE_MESSAGE_GUID = 0x02;
inline constexpr ULONG TRACE_MESSAGE_COMPONENTID = 0x04;
inline constexpr ULONG TRACE_MESSAGE_TIMESTAMP = 0x08;
inline constexpr ULONG TRACE_MESSAGE_SYSTEMINFO = 0x20;

// Arguments follow the message number as (const void* address, size_t length)
// pairs, the list ended by a null address. The message number is a 16-bit
// value; it is passed as a full int because a parameter that is promoted
// cannot start a variable argument list.
ULONG TraceMessage(TRACEHANDLE logger, ULONG messageFlags, LPCGUID messageGuid, ULONG messageNumber,
                   ...);
