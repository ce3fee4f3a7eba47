#pragma once
// Files, named by drive paths ("c:\windows\temp\name"). Only what the
// diagnostic copies need: create a file, write to it, close it.

#include "platform/Security.h"
#include "platform/Types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// INVALID_HANDLE_VALUE on failure, with the reason in GetLastError. Only
// GENERIC_WRITE with CREATE_NEW or CREATE_ALWAYS is served; sharing,
// security attributes, attributes beyond FILE_ATTRIBUTE_NORMAL and template
// files are not.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, void* securityAttributes, DWORD creation,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Synchronous only: `overlapped` must be null.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE object);
