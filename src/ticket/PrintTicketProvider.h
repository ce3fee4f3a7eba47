#pragma once
// The job's open Print Ticket provider for the printer, and the merge of
// tickets through it, each call made while the thread acts as the user who
// submitted the job.

#include "platform/Com.h"
#include "platform/PrintTicket.h"
#include "platform/Security.h"

namespace Brindle {

class PrintTicketProvider {
public:
    // printerName is used only here; userToken is kept, not owned.
    PrintTicketProvider(LPCWSTR printerName, HANDLE userToken);
    // Closes the provider.
    virtual ~PrintTicketProvider();

    PrintTicketProvider(const PrintTicketProvider&) = delete;
    PrintTicketProvider& operator=(const PrintTicketProvider&) = delete;

    // Fills resultTicket with the delta merged over the base and validated
    // for the printer under the scope; readers rewind it first.
    void MergeAndValidate(IStream* baseTicket, IStream* deltaTicket, EPrintTicketScope scope,
                          IStream* resultTicket);

private:
    HPTPROVIDER providerHandle = nullptr;
    HANDLE userToken = nullptr;
};

}  // namespace Brindle
