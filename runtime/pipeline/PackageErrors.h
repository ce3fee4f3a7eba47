#pragma once
// The statuses with which a job's package is refused, with the original
// platform's values for packages (OPC); those for XPS documents are in
// platform/XpsDocumentApi.h.

#include "platform/Codes.h"
#include "platform/XpsDocumentApi.h"

namespace Brindle::Runtime::Pipeline {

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

// A part's ticket query when the part carries none.
inline constexpr HRESULT NoPrintTicket = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

}  // namespace Brindle::Runtime::Pipeline
