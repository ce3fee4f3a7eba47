// The session that BRINDLE_TRACE asks for: started when this library is
// loaded, before any module registers, and ended when it is unloaded.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "tracing/TraceSession.h"

namespace Brindle::Tracing {
namespace {

// Reads an optional numeric variable (decimal, or hexadecimal after 0x) into
// `value`; false with the reason when it is set to anything else.
bool ReadNumber(const char* name, unsigned long maximum, unsigned long& value, std::string& error) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return true;
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(text, &end, 0);
    if (errno != 0 || *end != '\0' || *text == '-' || number > maximum) {
        error = std::string(name) + "=" + text + " is no number from 0 to " + std::to_string(maximum);
        return false;
    }
    value = number;
    return true;
}

// The start of a warning on standard error. The CUPS filter program's
// standard error is the print server's log, which reads each line's level
// from its prefix; CUPS runs a filter with the queue's name as argv[0], so
// the program is known by its file.
const char* WarningPrefix() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string_view program(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::string_view cupsFilter = "/brindle-cups";
    const bool cups = program.size() >= cupsFilter.size() &&
                      program.substr(program.size() - cupsFilter.size()) == cupsFilter;
    return cups ? "WARNING: brindle: " : "brindle: ";
}

[[gnu::constructor]] void StartEnvironmentSession() {
    const char* path = std::getenv("BRINDLE_TRACE");
    if (path == nullptr || *path == '\0') return;
    unsigned long flags = 1;
    unsigned long level = 0;
    std::string error;
    if (ReadNumber("BRINDLE_TRACE_FLAGS", 0xFFFFFFFFu, flags, error) &&
        ReadNumber("BRINDLE_TRACE_LEVEL", 0xFFu, level, error)) {
        const Runtime::Status started =
            StartSession(path, static_cast<ULONG>(flags), static_cast<std::uint8_t>(level), TraceFileMode::Append);
        if (!started.Failed()) return;
        error = started.Reason();
    }
    std::fprintf(stderr, "%sBRINDLE_TRACE: %s; running without a trace\n", WarningPrefix(), error.c_str());
}

[[gnu::destructor]] void StopEnvironmentSession() { StopSession(); }

}  // namespace
}  // namespace Brindle::Tracing
