#include "ticket/PrintTicketProvider.h"

#include "host/ComError.h"
#include "platform/Owners.h"
#include "ticket/ImpersonationScope.h"
#include "ticket/ProviderEvents.h"

namespace Brindle {

using namespace ProviderEvents;

PrintTicketProvider::PrintTicketProvider(LPCWSTR printerName, HANDLE userToken) : userToken(userToken) {
    const ImpersonationScope scope(userToken);
    DWORD version = 0;
    ThrowIfFailedTracingFailure(PTQuerySchemaVersionSupport(printerName, &version), SchemaVersionFailed);
    DWORD usedVersion = 0;
    ThrowIfFailedTracingFailure(PTOpenProviderEx(printerName, version, version, &providerHandle, &usedVersion),
                                OpenProviderFailed);
}

PrintTicketProvider::~PrintTicketProvider() {
    Trace(Destroyed);
    // The provider is given back with the object that opened it, rather
    // than left open until the process ends.
    if (providerHandle) PTCloseProvider(providerHandle);
}

void PrintTicketProvider::MergeAndValidate(IStream* baseTicket, IStream* deltaTicket, EPrintTicketScope scope,
                                           IStream* resultTicket) {
    const ImpersonationScope impersonation(userToken);
    BSTR errorText = nullptr;
    const HRESULT status =
        PTMergeAndValidatePrintTicket(providerHandle, baseTicket, deltaTicket, scope, resultTicket, &errorText);
    const BstrOwner errorOwner(errorText);
    // The API's success codes that report resolved conflicts are successes.
    if (FAILED(status)) {
        Trace(MergeFailed, status);
        Trace(MergeErrorText, static_cast<const char16_t*>(errorText));
        ThrowStatus(status);
    }
}

}  // namespace Brindle
