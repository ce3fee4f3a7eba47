/*
 * Declares read-only access to the registry: a key is opened under a root such as
 * HKEY_LOCAL_MACHINE, its values are queried for their type and bytes, and the key is then closed
 * with RegCloseKey.
 */
#pragma once
// The registry, read only.

#include "platform/Codes.h"

struct RegistryKey;
using HKEY = RegistryKey*;
using REGSAM = DWORD;

// RegistryKey is never defined, so HKEY is an opaque handle, and this root is a fixed number cast
// to it rather than a key that was opened.
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_READ = 0x20019;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* key);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataBytes);
LONG RegCloseKey(HKEY key);
