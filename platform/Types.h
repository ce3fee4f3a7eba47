#pragma once
// The scalar types of the platform boundary, with the widths the filter and
// its callers agree on. Wide text is UTF-16 (char16_t); wchar_t is never
// used for platform text.

#include <cstdint>
#include <cstring>

using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = std::int32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using ULONGLONG = std::uint64_t;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using VARIANT_BOOL = std::int16_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A BSTR points at UTF-16 text that is preceded by its length in bytes (a
// 32-bit value) and followed by a NUL unit. Only the Sys* functions make and
// free them.
using BSTR = char16_t*;

struct ULARGE_INTEGER {
    ULONGLONG QuadPart;
};
struct LARGE_INTEGER {
    LONG64 QuadPart;
};

// The original 16-byte layout, so that GUIDs in trace records and in text
// forms read the same as on the original platform.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend bool operator==(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) == 0;
    }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCGUID = const GUID*;

inline constexpr GUID GUID_NULL{};

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
