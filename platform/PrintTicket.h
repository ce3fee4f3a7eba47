#pragma once
// The Print Ticket API: a provider per printer that merges print tickets and
// validates them against the printer's capabilities.

#include "platform/Com.h"

using HPTPROVIDER = void*;

enum EPrintTicketScope : std::int32_t {
    kPTPageScope = 0,
    kPTDocumentScope = 1,
    kPTJobScope = 2,
};

// The highest Print Schema version the printer supports;
// HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME) for a printer that is not
// known.
HRESULT PTQuerySchemaVersionSupport(LPCWSTR printerName, DWORD* maxVersion);

HRESULT PTOpenProviderEx(LPCWSTR printerName, DWORD maxVersion, DWORD preferredVersion, HPTPROVIDER* provider,
                         DWORD* usedVersion);
HRESULT PTCloseProvider(HPTPROVIDER provider);

// Merges the delta ticket over the base ticket, keeps the settings of the
// scope, validates the result against the printer's capabilities and writes
// the complete ticket into the result stream. On failure *errorText (when
// asked for) says what is wrong and where; the caller frees it.
HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER provider, IStream* baseTicket, IStream* deltaTicket,
                                      EPrintTicketScope scope, IStream* resultTicket, BSTR* errorText);
