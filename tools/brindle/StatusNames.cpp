/*
 * Builds one constant table of status codes from the rows in platform/StatusCodes.h, each row
 * keeping its code, its name and how it is shown. A compile-time check stops the build if two rows
 * shown by name share a code. StatusName scans the table for the row shown by name, so Alias and
 * Number rows are never returned, and DescribeStatus puts that name after the code in hex.
 */
#include "StatusNames.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

#include "platform/Codes.h"

namespace Brindle::Cli {
namespace {

// How a status is shown: see platform/StatusCodes.h.
enum class Shown { Name, Alias, Number };

struct StatusRow {
    std::uint32_t code;
    const char* name;
    Shown shown;
};

constexpr StatusRow statusRows[] = {
#define BRINDLE_STATUS(name, value, shown) {value, #name, Shown::shown},
#define BRINDLE_WIN32_ERROR(name, error, shown) \
    {static_cast<std::uint32_t>(HRESULT_FROM_WIN32(error)), #name, Shown::shown},
#include "platform/StatusCodes.h"
#undef BRINDLE_STATUS
#undef BRINDLE_WIN32_ERROR
};

// Compares every pair of rows, so the table's size squares the work, but it runs only at compile
// time.
constexpr bool EachCodeNamedOnce() {
    for (std::size_t i = 0; i < std::size(statusRows); ++i)
        for (std::size_t j = i + 1; j < std::size(statusRows); ++j)
            if (statusRows[i].shown == Shown::Name && statusRows[j].shown == Shown::Name &&
                statusRows[i].code == statusRows[j].code)
                return false;
    return true;
}
static_assert(EachCodeNamedOnce());

}  // namespace

const char* StatusName(HRESULT status) {
    const auto code = static_cast<std::uint32_t>(status);
    for (const auto& row : statusRows)
        if (row.shown == Shown::Name && row.code == code) return row.name;
    return nullptr;
}

std::string DescribeStatus(HRESULT status) {
    char code[16];
    // Sixteen bytes hold "0x", eight hex digits and the terminator.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
    const char* name = StatusName(status);
    return name != nullptr ? std::string(code) + " " + name : std::string(code);
}

}  // namespace Brindle::Cli
