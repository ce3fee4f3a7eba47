#pragma once
// Status codes of the platform, with the original platform's values: the
// constants of the table in platform/StatusCodes.h.

#include "platform/Types.h"

constexpr HRESULT MakeHresult(std::uint32_t value) { return static_cast<HRESULT>(value); }

// A Windows error code becomes an HRESULT in the Win32 facility; zero and
// negative values pass unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(std::int64_t error) {
    return error <= 0 ? static_cast<HRESULT>(error)
                      : MakeHresult(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

// Every code, as a named constant (the table's Win32 errors are LONG values).
#define BRINDLE_STATUS(name, value, shown) inline constexpr HRESULT name = MakeHresult(value);
#define BRINDLE_WIN32_ERROR(name, error, shown) inline constexpr LONG name = error;
#include "platform/StatusCodes.h"
#undef BRINDLE_STATUS
#undef BRINDLE_WIN32_ERROR
