#include "host/JPGRenderFilter.h"

#include "host/ComError.h"
#include "host/DebugMode.h"
#include "host/FilterEvents.h"
#include "host/Module.h"

namespace Brindle {

using namespace FilterEvents;

JPGRenderFilter::JPGRenderFilter()
    // A liveness that cannot be made fails the construction before anything
    // is counted.
    : liveness(ComPtr<JPGRenderFilterLiveness>::Attach(new JPGRenderFilterLiveness)) {
    ModuleObjects::Add();
    DebugMode.store(ReadDebugMode());
    Trace(Constructed);
}

JPGRenderFilter::~JPGRenderFilter() {
    ModuleObjects::Remove();
    Trace(Destroyed);
}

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
    ThrowIfFailedWith(communicator->RequestReader(reader.AsOut()), RequestReaderFailed);
    ThrowIfFailedWith(communicator->RequestWriter(writer.AsOut()), RequestWriterFailed);
    ThrowIfFailedWith(reader.As(documentProvider), ReaderNotProvider);
    ThrowIfFailedWith(writer.As(writeStream), WriterNotStream);
    propertyBag = bag;
}

HRESULT JPGRenderFilter::ShutdownOperation() {
    liveness->Stop();
    Trace(Shutdown);
    return S_OK;
}

HRESULT JPGRenderFilter::StartOperation() {
    // The part loop comes with page assembly.
    return E_NOTIMPL;
}

}  // namespace Brindle
