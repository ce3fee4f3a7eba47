#pragma once
// Status codes of the platform, with the original platform's values.

#include "platform/Types.h"

constexpr HRESULT MakeHresult(std::uint32_t value) { return static_cast<HRESULT>(value); }

// A Windows error code becomes an HRESULT in the Win32 facility; zero and
// negative values pass unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(std::int64_t error) {
    return error <= 0 ? static_cast<HRESULT>(error)
                      : MakeHresult(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHresult(0x80010106);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHresult(0x80030001);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHresult(0x80030070);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHresult(0x80030009);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);

inline constexpr HRESULT STG_E_READFAULT = MakeHresult(0x8003001E);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHresult(0x8003001D);
// A number that does not fit the type it is narrowed to.
inline constexpr HRESULT INTSAFE_E_ARITHMETIC_OVERFLOW = MakeHresult(0x80070216);

// The Print Ticket API. Merge results: both S_PT_ codes are successes.
inline constexpr HRESULT S_PT_NO_CONFLICT = MakeHresult(0x00040001);
inline constexpr HRESULT S_PT_CONFLICT_RESOLVED = MakeHresult(0x00040002);
inline constexpr HRESULT E_PRINTTICKET_FORMAT = MakeHresult(0x80040003);
inline constexpr HRESULT E_PRINTCAPABILITIES_FORMAT = MakeHresult(0x80040004);
inline constexpr HRESULT E_DELTA_PRINTTICKET_FORMAT = MakeHresult(0x80040005);

// Status codes of the imaging component.
inline constexpr HRESULT WINCODEC_ERR_WRONGSTATE = MakeHresult(0x88982F04);
inline constexpr HRESULT WINCODEC_ERR_VALUEOUTOFRANGE = MakeHresult(0x88982F05);
inline constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = MakeHresult(0x88982F0C);
inline constexpr HRESULT WINCODEC_ERR_ALREADYLOCKED = MakeHresult(0x88982F0D);
inline constexpr HRESULT WINCODEC_ERR_PROPERTYNOTFOUND = MakeHresult(0x88982F40);
inline constexpr HRESULT WINCODEC_ERR_CODECTOOMANYSCANLINES = MakeHresult(0x88982F46);
inline constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = MakeHresult(0x88982F50);
inline constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = MakeHresult(0x88982F51);
inline constexpr HRESULT WINCODEC_ERR_BADIMAGE = MakeHresult(0x88982F60);
inline constexpr HRESULT WINCODEC_ERR_BADHEADER = MakeHresult(0x88982F61);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = MakeHresult(0x88982F80);

// Packages (OPC).
inline constexpr HRESULT OPC_E_UNEXPECTED_CONTENT_TYPE = MakeHresult(0x80510005);
inline constexpr HRESULT OPC_E_MISSING_CONTENT_TYPES = MakeHresult(0x80510007);
inline constexpr HRESULT OPC_E_INVALID_CONTENT_TYPE_XML = MakeHresult(0x80510006);
inline constexpr HRESULT OPC_E_INVALID_RELS_XML = MakeHresult(0x8051000A);
inline constexpr HRESULT OPC_E_DUPLICATE_PART = MakeHresult(0x8051000B);
inline constexpr HRESULT OPC_E_DUPLICATE_PIECE = MakeHresult(0x80510015);
inline constexpr HRESULT OPC_E_INVALID_PIECE = MakeHresult(0x80510016);
inline constexpr HRESULT OPC_E_MISSING_PIECE = MakeHresult(0x80510017);
inline constexpr HRESULT OPC_E_ZIP_INCORRECT_DATA_SIZE = MakeHresult(0x80511001);
inline constexpr HRESULT OPC_E_ZIP_CORRUPTED_ARCHIVE = MakeHresult(0x80511002);
inline constexpr HRESULT OPC_E_ZIP_DECOMPRESSION_FAILED = MakeHresult(0x80511004);
inline constexpr HRESULT OPC_E_ZIP_INCONSISTENT_DIRECTORY = MakeHresult(0x80511006);
inline constexpr HRESULT OPC_E_ZIP_UNSUPPORTEDARCHIVE = MakeHresult(0x80511008);

// Win32 error codes (not HRESULTs).
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_PRINT_CANCELLED = 63;
inline constexpr LONG ERROR_NOT_FOUND = 1168;
inline constexpr LONG ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr LONG ERROR_INVALID_PRINTER_NAME = 1801;
inline constexpr LONG ERROR_ARITHMETIC_OVERFLOW = 534;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_GEN_FAILURE = 31;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_FILE_EXISTS = 80;
inline constexpr LONG ERROR_DISK_FULL = 112;
inline constexpr LONG ERROR_INVALID_NAME = 123;
inline constexpr LONG ERROR_DISCARDED = 157;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_NO_SUCH_USER = 1317;
inline constexpr LONG ERROR_CANT_ACCESS_FILE = 1920;
