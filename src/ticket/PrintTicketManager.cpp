#include "ticket/PrintTicketManager.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "host/ComError.h"
#include "host/Text.h"
#include "page/PartStreams.h"
#include "platform/Owners.h"
#include "ticket/TicketEvents.h"

namespace Brindle {

using namespace TicketEvents;

namespace {

// The exact status of a part without a ticket; every other failure of the
// ticket query is one.
constexpr HRESULT noTicket = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// A fetched property's status, turned into a type mismatch when the value
// is of none of the expected types.
HRESULT OfType(HRESULT fetched, const VARIANT& value, std::initializer_list<VARTYPE> expected) {
    if (FAILED(fetched)) return fetched;
    for (VARTYPE type : expected)
        if (value.vt == type) return fetched;
    return DISP_E_TYPEMISMATCH;
}

// The ticket of a part, or null when the part has none.
template <class Part>
ComPtr<IPartPrintTicket> TicketOf(Part* part, Event queryFailed) {
    ComPtr<IPartPrintTicket> ticket;
    const HRESULT status = part->GetPrintTicket(&ticket);
    if (status == noTicket) return nullptr;
    ThrowIfFailedTracingFailure(status, queryFailed);
    return ticket;
}

}  // namespace

std::unique_ptr<PrintTicketManager> PrintTicketManager::Create(IPrintPipelinePropertyBag* propertyBag) {
    Trace(CreateEntered);
    if (!propertyBag) ThrowStatus(E_POINTER);

    ComPtr<IXMLDOMDocument2> document;
    ThrowIfFailed(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                   document.AsOut()),
                  DomDocument);

    VariantOwner perUserTicket;
    ThrowIfFailed(propertyBag->GetProperty(u"PerUserPrintTicket", &perUserTicket.value), PerUserTicketProperty);
    ComPtr<IPrintReadStreamFactory> factory;
    // A value without an interface answers no query.
    ThrowIfFailed(QueryVariant(perUserTicket.value, factory), StreamFactory);
    ComPtr<IPrintReadStream> defaultTicket;
    ThrowIfFailed(RequireObject(factory->GetStream(&defaultTicket), defaultTicket), DefaultTicketStream);
    ComPtr<IStream> baseTicket = CopyToMemoryStream(defaultTicket.Get());

    // A property of another type than the pipeline's is refused as a failed
    // fetch, rather than read as what it is not.
    VariantOwner printerName;
    ThrowIfFailed(OfType(propertyBag->GetProperty(u"PrinterName", &printerName.value), printerName.value, {VT_BSTR}),
                  PrinterNameProperty);
    Trace(PrinterName, Narrow(View(printerName.value.bstrVal)).c_str());

    VariantOwner userToken;
    ThrowIfFailed(
        OfType(propertyBag->GetProperty(u"UserSecurityToken", &userToken.value), userToken.value, {VT_UI4, VT_I4}),
        UserTokenProperty);
    // The token is a 32-bit handle value; the property bag keeps it.
    const auto token = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(userToken.value.ulVal));

    auto provider = std::make_unique<PrintTicketProvider>(printerName.value.bstrVal, token);
    auto manager = std::make_unique<PrintTicketManager>(std::move(document), std::move(provider), std::move(baseTicket));
    Trace(CreateDone);
    return manager;
}

PrintTicketManager::PrintTicketManager(ComPtr<IXMLDOMDocument2> document, std::unique_ptr<PrintTicketProvider> provider,
                                       ComPtr<IStream> baseTicket)
    : document(std::move(document)), provider(std::move(provider)), baseTicket(std::move(baseTicket)) {}

void PrintTicketManager::SetJobTicket(IFixedDocumentSequence* sequence) {
    Trace(SetJobTicketEntered);
    const ComPtr<IPartPrintTicket> ticket = TicketOf(sequence, JobTicketQueryFailed);
    if (!ticket) {
        jobTicket = baseTicket;
        Trace(JobPartWithoutTicket);
        return;
    }
    // The lower levels belong to the job being replaced: they go first, so
    // that a failing merge leaves none of them behind.
    documentTicket.Reset();
    pageTicket.Reset();
    jobTicket = MergeTicket(baseTicket.Get(), ticket.Get(), kPTJobScope);
    Trace(JobTicketMerged);
}

void PrintTicketManager::SetDocumentTicket(IFixedDocument* fixedDocument) {
    Trace(SetDocumentTicketEntered);
    const ComPtr<IPartPrintTicket> ticket = TicketOf(fixedDocument, DocumentTicketQueryFailed);
    if (!ticket) {
        documentTicket = jobTicket;
        Trace(DocumentPartWithoutTicket);
        return;
    }
    pageTicket.Reset();
    documentTicket = MergeTicket(jobTicket.Get(), ticket.Get(), kPTDocumentScope);
    Trace(DocumentTicketMerged);
}

void PrintTicketManager::SetPageTicket(IFixedPage* page) {
    Trace(SetPageTicketEntered);
    const ComPtr<IPartPrintTicket> ticket = TicketOf(page, PageTicketQueryFailed);
    if (!ticket) {
        pageTicket = documentTicket;
        Trace(PagePartWithoutTicket);
        return;
    }
    pageTicket = MergeTicket(documentTicket.Get(), ticket.Get(), kPTPageScope);
    Trace(PageTicketMerged);
}

ComPtr<IStream> PrintTicketManager::MergeTicket(IStream* upperTicket, IPartPrintTicket* partTicket,
                                                EPrintTicketScope scope) {
    ComPtr<IStream> delta = CopyPartToMemoryStream(partTicket);
    // A level above that was never set (parts out of order) has nothing to
    // merge over.
    ThrowIfFailedTracingFailure(
        upperTicket ? upperTicket->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr) : E_UNEXPECTED,
        UpperTicketRewindFailed);
    ComPtr<IStream> result;
    ThrowIfFailedTracingFailure(CreateStreamOnHGlobal(nullptr, TRUE, &result), ResultStreamFailed);
    provider->MergeAndValidate(upperTicket, delta.Get(), scope, result.Get());
    return result;
}

}  // namespace Brindle
