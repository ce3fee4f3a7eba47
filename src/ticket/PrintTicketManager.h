#pragma once
// The effective print ticket of each level of the job (job, document, page)
// as the parts arrive, each merged over the level above, and the page
// settings read from them.

#include <memory>
#include <utility>

#include "platform/ComPtr.h"
#include "platform/Pipeline.h"
#include "platform/PrintTicket.h"
#include "platform/Xml.h"
#include "ticket/PageSettings.h"
#include "ticket/PrintTicketProvider.h"

namespace Brindle {

class PrintTicketManager {
public:
    // Reads the default ticket, the printer name and the user's token from
    // the property bag and opens the provider.
    static std::unique_ptr<PrintTicketManager> Create(IPrintPipelinePropertyBag* propertyBag);

    PrintTicketManager(ComPtr<IXMLDOMDocument2> document, std::unique_ptr<PrintTicketProvider> provider,
                       ComPtr<IStream> baseTicket);

    // Each asks the part for its ticket only; the caller keeps the part.
    void SetJobTicket(IFixedDocumentSequence* sequence);
    void SetDocumentTicket(IFixedDocument* fixedDocument);
    void SetPageTicket(IFixedPage* page);

    // The current page's settings; the job's copy count. Loads both tickets
    // into the document, which afterwards holds the job ticket.
    PageSettings GetPageSettings();

private:
    friend class PrintTicketManagerTesting;

    ComPtr<IStream> MergeTicket(IStream* upperTicket, IPartPrintTicket* partTicket, EPrintTicketScope scope);

    // Each reads the ticket that is loaded in the document.
    float ReadResolution();
    std::pair<float, float> ReadMediaSize();
    std::int32_t ReadCopies();

    ComPtr<IXMLDOMDocument2> document;
    std::unique_ptr<PrintTicketProvider> provider;
    ComPtr<IStream> baseTicket;
    // Empty until their level is set; a level without a ticket of its own
    // shares the stream of the level above.
    ComPtr<IStream> jobTicket;
    ComPtr<IStream> documentTicket;
    ComPtr<IStream> pageTicket;
};

}  // namespace Brindle
