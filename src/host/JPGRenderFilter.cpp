#include "host/JPGRenderFilter.h"

#include <memory>

#include "host/ComError.h"
#include "host/DebugMode.h"
#include "host/FilterEvents.h"
#include "host/Module.h"
#include "host/Text.h"
#include "page/XpsPageBuilder.h"
#include "platform/Opc.h"
#include "platform/Owners.h"
#include "platform/XpsDocumentApi.h"
#include "render/PageRenderer.h"
#include "ticket/PrintTicketManager.h"

namespace Brindle {

using namespace FilterEvents;

namespace {

// The page's part name; empty when the part cannot give it, which the page
// builder then reports.
std::u16string PartNameOf(IFixedPage* page) {
    BstrOwner uri;
    if (FAILED(page->GetUri(uri.Receive()))) return {};
    return std::u16string(View(uri.Get()));
}

}  // namespace

JPGRenderFilter::JPGRenderFilter() : liveness(ComPtr<JPGRenderFilterLiveness>::Attach(new JPGRenderFilterLiveness)) {
    DebugMode.store(ReadDebugMode());
    Trace(Constructed);
}

// The module count falls after this, with the last member (moduleHold).
JPGRenderFilter::~JPGRenderFilter() { Trace(Destroyed); }

HRESULT JPGRenderFilter::InitializeFilter(IInterFilterCommunicator* communicator,
                                          IPrintPipelinePropertyBag* bag,
                                          IPrintPipelineManagerControl* managerControl) {
    Trace(InitializeEntered);
    if (communicator == nullptr || bag == nullptr || managerControl == nullptr) {
        Trace(InitializeNullArgument);
        return E_POINTER;
    }
    Trace(InitializeArguments);
    return ComBoundary([&] {
        Connect(communicator, bag);
        Trace(InitializeDone);
        return S_OK;
    });
}

void JPGRenderFilter::Connect(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag) {
    ThrowIfFailedTracingFailure(communicator->RequestReader(reader.AsOut()), RequestReaderFailed);
    ThrowIfFailedTracingFailure(communicator->RequestWriter(writer.AsOut()), RequestWriterFailed);
    ThrowIfFailedTracingFailure(reader.As(documentProvider), ReaderNotProvider);
    ThrowIfFailedTracingFailure(writer.As(writeStream), WriterNotStream);
    propertyBag = bag;
}

HRESULT JPGRenderFilter::ShutdownOperation() {
    liveness->Stop();
    Trace(Shutdown);
    return S_OK;
}

HRESULT JPGRenderFilter::StartOperation() {
    Trace(StartEntered);
    // Without a reader and a writer there is no job to run; the pipeline
    // calls this only after InitializeFilter succeeded.
    if (!documentProvider || !writeStream) return E_UNEXPECTED;

    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Trace(ApartmentEntered, apartment);
    if (apartment == RPC_E_CHANGED_MODE) {
        // The thread belongs to another apartment, which is not ours to
        // leave: the job is not run, and the next filter sees an empty output.
        writeStream->Close();
        Trace(StartDone);
        return RPC_E_CHANGED_MODE;
    }
    if (FAILED(apartment)) {
        Trace(ApartmentFailed);
        return apartment;
    }
    // A failure leaves the output neither finished nor closed: what to do
    // with a broken job is the pipeline manager's decision.
    const HRESULT result = ComBoundary([&] { return RunJob(); });
    CoUninitialize();
    if (SUCCEEDED(result)) Trace(StartDone);
    return result;
}

HRESULT JPGRenderFilter::RunJob() {
    // Declared first so that it goes last, after what the job made.
    ComPtr<IUnknown> part;

    ComPtr<IXpsOMObjectFactory> objectModel;
    ThrowIfFailed(CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IXpsOMObjectFactory,
                                   objectModel.AsOut()),
                  ObjectModelFactory);
    ComPtr<IOpcFactory> opcFactory;
    ThrowIfFailed(
        CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IOpcFactory, opcFactory.AsOut()),
        OpcFactory);
    PageRenderer renderer = PageRenderer::Create(propertyBag, writeStream.Get());
    const std::unique_ptr<PrintTicketManager> tickets = PrintTicketManager::Create(propertyBag);

    HRESULT fetched = documentProvider->GetXpsPart(&part);
    ThrowIfFailed(fetched, FirstPart);
    // A stop request is seen here, between parts; a page being drawn when
    // it comes is dropped by the rasterizer through the liveness callback.
    while (liveness->IsAlive() && part) {
        HandlePart(part, tickets.get(), renderer, objectModel.Get(), opcFactory.Get());
        // At most one part is held at a time: the typed references went with
        // HandlePart, this one goes before the next fetch.
        part.Reset();
        fetched = documentProvider->GetXpsPart(&part);
        ThrowIfFailed(fetched, NextPart);
    }

    renderer.Finish();
    writeStream->Close();
    return fetched;
}

// One part of the job, by its kind: a page is drawn and written, a document
// or sequence gives its ticket, any other part is passed over.
void JPGRenderFilter::HandlePart(const ComPtr<IUnknown>& part, PrintTicketManager* tickets, PageRenderer& renderer,
                                 IXpsOMObjectFactory* objectModel, IOpcFactory* opcFactory) {
    ComPtr<IFixedPage> page;
    ComPtr<IFixedDocument> document;
    ComPtr<IFixedDocumentSequence> sequence;
    if (SUCCEEDED(part.As(page))) {
        tickets->SetPageTicket(page.Get());
        // A stop that came while the page's ticket was merged is seen before
        // the page is parsed and drawn, as one between parts is.
        if (!liveness->IsAlive()) return;
        PageSettings settings = tickets->GetPageSettings();
        // The printer takes every image at 300 dots per inch, drawn from
        // the medium's corner, whatever the ticket asked.
        Trace(TicketResolution, settings.resolution);
        settings.resolution = 300.0f;
        Trace(RenderResolution, settings.resolution);
        Trace(TargetXFromTicket, settings.targetArea.x);
        Trace(TargetYFromTicket, settings.targetArea.y);
        settings.targetArea.x = 0.0f;
        settings.targetArea.y = 0.0f;
        Trace(TargetX, settings.targetArea.x);
        Trace(TargetY, settings.targetArea.y);
        // A part name names one part of the job, with its markup and its
        // related parts: the same part drawn with the same settings is the
        // same image. A job of a few kilobytes may name one page hundreds of
        // thousands of times, so such a page is neither copied, parsed nor
        // drawn again; the image kept from it goes out once more.
        const std::u16string partName = PartNameOf(page.Get());
        if (!partName.empty() && partName == lastPagePart && settings == lastPageSettings &&
            renderer.WriteLastPageAgain(settings)) {
            Trace(PageWrittenAgain, partName.c_str());
            return;
        }
        // Any other page lets the kept image go before its parts are copied:
        // the job holds one page at a time.
        renderer.ForgetLastPage();
        lastPagePart.clear();
        const ComPtr<IXpsOMPage> built = XpsPageBuilder::BuildPage(page.Get(), objectModel, opcFactory);
        renderer.RenderPage(built.Get(), settings, ComPtr<IXpsRasterizerNotificationCallback>(liveness.Get()));
        lastPagePart = partName;
        lastPageSettings = settings;
    } else if (SUCCEEDED(part.As(document))) {
        tickets->SetDocumentTicket(document.Get());
    } else if (SUCCEEDED(part.As(sequence))) {
        tickets->SetJobTicket(sequence.Get());
    }
}

}  // namespace Brindle
