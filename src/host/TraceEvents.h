#pragma once
// The module's trace layer: registration with the tracing service, the
// enable state that the service's control callback sets, and the sending of
// numbered events. An event is a message GUID (one per source unit), a
// message number and at most two raw binary arguments; its text lives only
// in the unit's event table, which the trace decoder reads.

#include <atomic>
#include <cstring>
#include <string>
#include <cstdint>
#include <span>
#include <type_traits>

#include "platform/Tracing.h"

namespace Brindle {

// How an event argument is decoded. On the wire the 32-bit kinds are alike;
// the kind only chooses how the decoder prints them.
enum class TraceArg : std::uint8_t {
    None,
    Hresult,     // 4 bytes, printed as 0x%08X with the code's name
    Int32,       // 4 bytes, signed decimal
    Hex32,       // 4 bytes, hexadecimal: pointers, handles, flags
    Double,      // 8 bytes, IEEE 754
    UInt64,      // 8 bytes, unsigned decimal
    TwoDoubles,  // two arguments of 8 bytes each
    Ansi,        // NUL-terminated 8-bit text
    Wide,        // NUL-terminated UTF-16 text
};

struct TraceEventInfo {
    std::uint16_t number;
    const char* name;
    TraceArg argument;
    const char* text;  // printf-like: each %s takes one decoded argument
};

struct TraceUnit {
    GUID messageGuid;
    const char* name;
    std::span<const TraceEventInfo> events;
};

class TraceEvents {
public:
    static const GUID controlGuid;

    // Process attach: clears the control record and registers with the
    // tracing service. A failed registration leaves the module untraced.
    static void SetUp();
    // Process detach, after the detach event.
    static void CleanUp();

    static bool IsEnabled() {
        return setUp.load(std::memory_order_relaxed) &&
               (record.enableFlags.load(std::memory_order_relaxed) & 1u) != 0;
    }

    // Sends an event with zero, one or two arguments. Argument types choose
    // the bytes: 32-bit integers (HRESULT, counts) send 4 bytes, floating
    // values 8 bytes as a double, std::uint64_t 8 bytes, const char* ANSI
    // text and const char16_t* UTF-16 text, each with its terminator.
    template <class... Args>
    static void Emit(const GUID& messageGuid, std::uint16_t number, const Args&... args) {
        static_assert(sizeof...(Args) <= 2, "an event carries at most two arguments");
        if (!IsEnabled()) return;
        Argument encoded[] = {Encode(args)..., Argument{}};
        Send(messageGuid, number, encoded, sizeof...(Args));
    }

    // The low 32 bits of a pointer, as traced.
    static std::uint32_t PointerValue(const void* pointer) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
    }

    static ULONG ControlCallback(ULONG requestCode, void* context, ULONG* bufferSize, void* buffer);

    struct ControlRecord {
        std::atomic<TRACEHANDLE> registrationHandle{0};
        std::atomic<TRACEHANDLE> loggerHandle{0};
        std::atomic<std::uint8_t> enableLevel{0};
        std::atomic<ULONG> enableFlags{0};
        const GUID* controlGuid = nullptr;
    };
    static ControlRecord record;

private:
    // Text is sent from where it lies; numbers travel in the argument itself.
    struct Argument {
        const void* text = nullptr;
        std::size_t length = 0;
        alignas(8) unsigned char bytes[8] = {};
    };

    template <class T>
    static Argument Encode(const T& value) {
        Argument argument;
        if constexpr (std::is_floating_point_v<T>) {
            double widened = static_cast<double>(value);
            std::memcpy(argument.bytes, &widened, 8);
            argument.length = 8;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            std::memcpy(argument.bytes, &value, 8);
            argument.length = 8;
        } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
            static_assert(sizeof(T) == 4, "32-bit values only; widen to std::uint64_t for 8 bytes");
            std::memcpy(argument.bytes, &value, 4);
            argument.length = 4;
        } else if constexpr (std::is_convertible_v<T, const char*>) {
            return EncodeText(static_cast<const char*>(value));
        } else if constexpr (std::is_convertible_v<T, const char16_t*>) {
            return EncodeText(static_cast<const char16_t*>(value));
        } else {
            static_assert(sizeof(T) == 0, "no trace encoding for this type");
        }
        return argument;
    }
    static Argument EncodeText(const char* text);
    static Argument EncodeText(const char16_t* text);
    static void Send(const GUID& messageGuid, std::uint16_t number, Argument* arguments, std::size_t count);

    static std::atomic<bool> setUp;
};

}  // namespace Brindle

// Each source unit lists its events once, as
//   BRINDLE_EVENT(number, Name, ArgumentKind, "text printed by the decoder")
// in a list macro, and declares them with BRINDLE_TRACE_UNIT. That gives the
// unit an enum of event names, its table for the decoder and a Trace()
// function that sends under the unit's message GUID.
#define BRINDLE_EVENT_ENUMERATOR(number, name, argument, text) name = number,
#define BRINDLE_EVENT_ENTRY(number, name, argument, text) \
    ::Brindle::TraceEventInfo{number, #name, ::Brindle::TraceArg::argument, text},

namespace Brindle {
// Numbers start at 10 and run without gaps, in table order.
constexpr bool TraceNumbersRunFromTen(std::span<const TraceEventInfo> events) {
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].number != 10 + i) return false;
    return true;
}
}  // namespace Brindle

#define BRINDLE_TRACE_UNIT(unitName, messageGuid, EVENTS)                                    \
    enum Event : std::uint16_t { EVENTS(BRINDLE_EVENT_ENUMERATOR) };                         \
    inline constexpr ::Brindle::TraceEventInfo eventTable[] = {EVENTS(BRINDLE_EVENT_ENTRY)}; \
    static_assert(::Brindle::TraceNumbersRunFromTen(eventTable), "event numbers must run from 10");    \
    inline constexpr ::Brindle::TraceUnit traceUnit{messageGuid, unitName, eventTable};      \
    template <class... Args>                                                                 \
    inline void Trace(Event event, const Args&... args) {                                    \
        ::Brindle::TraceEvents::Emit(traceUnit.messageGuid, event, args...);                 \
    }
