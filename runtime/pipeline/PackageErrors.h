#pragma once
// The statuses with which a job's package is refused: those of XPS
// documents here, those of packages (OPC) with every other code in
// platform/Codes.h.

#include "platform/Codes.h"

namespace Brindle::Runtime::Pipeline {

inline constexpr HRESULT XPS_E_INVALID_MARKUP = MakeHresult(0x8052000C);
inline constexpr HRESULT XPS_E_INVALID_OBFUSCATED_FONT_URI = MakeHresult(0x8052000F);
inline constexpr HRESULT XPS_E_MISSING_RELATIONSHIP_TARGET = MakeHresult(0x80520105);
inline constexpr HRESULT XPS_E_MISSING_DOCUMENTSEQUENCE_RELATIONSHIP = MakeHresult(0x80520108);
inline constexpr HRESULT XPS_E_MISSING_REFERRED_DOCUMENT = MakeHresult(0x8052010A);
inline constexpr HRESULT XPS_E_MISSING_REFERRED_PAGE = MakeHresult(0x8052010B);

// A part's ticket query when the part carries none.
inline constexpr HRESULT NoPrintTicket = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

}  // namespace Brindle::Runtime::Pipeline
