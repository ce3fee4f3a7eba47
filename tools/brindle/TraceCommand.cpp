// `brindle trace FILE`: one line for each record of a trace file, with the
// event's text from the unit's table and its arguments decoded by kind.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "StatusNames.h"
#include "TraceCatalog.h"
#include "platform/Com.h"
#include "runtime/com/Text.h"
#include "runtime/tracing/TraceFile.h"

namespace Brindle::Cli {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Tracing::TraceRecord;

constexpr const char* usage = "usage: brindle trace FILE\n";

template <class... Values>
std::string Format(const char* format, Values... values) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

template <class T>
T Load(const Bytes& bytes) {
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

std::string Hex(const Bytes& bytes) {
    std::string text = "<";
    for (std::size_t i = 0; i < bytes.size(); ++i) text += Format(i == 0 ? "%02X" : " %02X", bytes[i]);
    return text + ">";
}

std::string GuidText(const GUID& guid) {
    char16_t wide[39];
    const int length = StringFromGUID2(guid, wide, 39);
    return std::string(wide, wide + std::max(length - 1, 0));  // the form is ASCII
}

// Local time of day with microseconds.
std::string TimeText(std::uint64_t nanoseconds) {
    const auto seconds = static_cast<std::time_t>(nanoseconds / 1000000000u);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text + Format(".%06u", static_cast<unsigned>(nanoseconds % 1000000000u / 1000u));
}

// A value filled in from a single-precision one reads as that value (793.7008,
// not 793.700806); any other reads as the shortest text that gives it back.
std::string DoubleText(double value) {
    char text[64];
    const auto narrowed = static_cast<float>(value);
    const auto result = static_cast<double>(narrowed) == value ? std::to_chars(text, text + sizeof text, narrowed)
                                                                : std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Trace texts come from print jobs: control characters are shown escaped, so
// that no text can drive the terminal.
void AppendPrintable(std::string& text, char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        text += Format("\\x%02X", static_cast<unsigned>(c));
    } else {
        Runtime::Text::AppendUtf8(text, c);
    }
}

// 8-bit text, read as UTF-8; a byte that starts no valid sequence (an
// overlong form, a surrogate, a value past U+10FFFF) is shown as \xNN.
std::string AnsiText(const std::uint8_t* bytes, std::size_t length) {
    std::string_view rest(reinterpret_cast<const char*>(bytes), length);
    std::string text;
    while (!rest.empty()) {
        char32_t c = 0;
        const std::size_t size = Runtime::Text::DecodeUtf8(rest, c);
        if (size == 0) {
            text += Format("\\x%02X", static_cast<unsigned>(static_cast<std::uint8_t>(rest.front())));
            rest.remove_prefix(1);
            continue;
        }
        AppendPrintable(text, c);
        rest.remove_prefix(size);
    }
    return text;
}

// UTF-16 text; a lone surrogate is shown as \uNNNN.
std::string WideText(const char16_t* units, std::size_t count) {
    std::string text;
    Runtime::Text::ForEachCodePoint(std::u16string_view(units, count), [&](char32_t c, bool lone) {
        if (lone) {
            text += Format("\\u%04X", static_cast<unsigned>(c));
        } else {
            AppendPrintable(text, c);
        }
    });
    return text;
}

// The argument as its kind reads it; nothing when its bytes do not fit the kind.
std::optional<std::string> DecodeArgument(TraceArg kind, const Bytes& bytes) {
    switch (kind) {
    case TraceArg::Hresult:
    case TraceArg::Int32:
    case TraceArg::Hex32: {
        if (bytes.size() != 4) return std::nullopt;
        const auto value = Load<std::uint32_t>(bytes);
        if (kind == TraceArg::Int32) return std::to_string(static_cast<std::int32_t>(value));
        std::string text = Format("0x%08X", value);
        if (kind == TraceArg::Hresult)
            if (const char* name = StatusName(static_cast<HRESULT>(value))) text = text + " " + name;
        return text;
    }
    case TraceArg::Double:
    case TraceArg::TwoDoubles:
        if (bytes.size() != 8) return std::nullopt;
        return DoubleText(Load<double>(bytes));
    case TraceArg::UInt64:
        if (bytes.size() != 8) return std::nullopt;
        return std::to_string(Load<std::uint64_t>(bytes));
    case TraceArg::Ansi: {
        // The characters, then their one terminating NUL.
        const auto nul = std::find(bytes.begin(), bytes.end(), 0);
        if (bytes.empty() || nul != bytes.end() - 1) return std::nullopt;
        return AnsiText(bytes.data(), bytes.size() - 1);
    }
    case TraceArg::Wide: {
        if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
        std::vector<char16_t> units(bytes.size() / 2);
        std::memcpy(units.data(), bytes.data(), bytes.size());
        if (std::find(units.begin(), units.end(), u'\0') != units.end() - 1) return std::nullopt;
        return WideText(units.data(), units.size() - 1);
    }
    case TraceArg::None:
        break;
    }
    return std::nullopt;
}

// What each argument of an event of this kind is read as.
std::vector<TraceArg> ArgumentKinds(TraceArg kind) {
    switch (kind) {
    case TraceArg::None:
        return {};
    case TraceArg::TwoDoubles:
        return {TraceArg::Double, TraceArg::Double};
    default:
        return {kind};
    }
}

// The event's text with each %s replaced by the next argument. Arguments
// that do not fit their kind show as hex; arguments beyond the text's
// follow it.
std::string EventText(const TraceEventInfo& event, const std::vector<Bytes>& arguments) {
    const std::vector<TraceArg> kinds = ArgumentKinds(event.argument);
    std::vector<std::string> values;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::optional<std::string> value;
        if (i < kinds.size()) value = DecodeArgument(kinds[i], arguments[i]);
        values.push_back(value ? *value : Hex(arguments[i]));
    }

    std::string text;
    std::size_t next = 0;
    for (const char* c = event.text; *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] == 's') {
            text += next < values.size() ? values[next++] : "<missing>";
            ++c;
        } else if (c[0] == '%' && c[1] == '%') {
            text += '%';
            ++c;
        } else {
            text += *c;
        }
    }
    for (; next < values.size(); ++next) text += " " + values[next];
    return text;
}

// Time, thread, unit and number, text; an unknown event shows its GUID and
// its arguments' bytes.
std::string RecordLine(const TraceRecord& record) {
    std::string line = TimeText(record.timestamp) + "  " + std::to_string(record.threadId) + "  ";
    const TraceUnit* unit = FindTraceUnit(record.messageGuid);
    const TraceEventInfo* event = unit != nullptr ? FindTraceEvent(*unit, record.messageNumber) : nullptr;
    if (event == nullptr) {
        line += GuidText(record.messageGuid) + " " + std::to_string(record.messageNumber) + "  unknown event";
        for (const Bytes& argument : record.arguments) line += " " + Hex(argument);
    } else {
        line += std::string(unit->name) + " " + std::to_string(record.messageNumber) + "  " +
                EventText(*event, record.arguments);
    }
    return line + "\n";
}

}  // namespace

int RunTraceCommand(Arguments arguments) {
    if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "--help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (arguments.size() != 1 || arguments[0].empty() || arguments[0].front() == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string path(arguments[0]);
    Tracing::TraceFileReader reader;
    if (!reader.Open(path)) {
        std::fprintf(stderr, "brindle trace: %s: %s\n", path.c_str(), reader.Error().c_str());
        return 1;
    }
    TraceRecord record;
    while (reader.Next(record)) std::fputs(RecordLine(record).c_str(), stdout);
    std::fflush(stdout);
    if (!reader.Error().empty()) {
        std::fprintf(stderr, "brindle trace: %s: %s\n", path.c_str(), reader.Error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace Brindle::Cli
