#pragma once
// The filter that the print pipeline drives for one job.

#include <string>

#include "host/JPGRenderFilterLiveness.h"
#include "host/Module.h"
#include "host/UnknownBase.h"
#include "platform/ComPtr.h"
#include "platform/Pipeline.h"
#include "ticket/PageSettings.h"

struct IOpcFactory;
struct IXpsOMObjectFactory;

namespace Brindle {

class PageRenderer;
class PrintTicketManager;

class JPGRenderFilter final : public UnknownBase<IPrintPipelineFilter> {
public:
    JPGRenderFilter();
    ~JPGRenderFilter() override;

    HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* propertyBag,
                             IPrintPipelineManagerControl* managerControl) override;
    HRESULT ShutdownOperation() override;
    HRESULT StartOperation() override;

private:
    // First, so that it goes last: the filter stays counted in the module
    // until everything below has been released.
    ModuleObjectHold moduleHold;

    // Reads the machine-wide debug-mode switch: 1 when on, 0 otherwise.
    static std::int32_t ReadDebugMode();

    void Connect(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag);
    // The job inside the apartment: the part loop with what it needs. Gives
    // the status of the last part fetched, or throws.
    HRESULT RunJob();
    void HandlePart(const ComPtr<IUnknown>& part, PrintTicketManager* tickets, PageRenderer& renderer,
                    IXpsOMObjectFactory* objectModel, IOpcFactory* opcFactory);

    // The reader and writer as the pipeline handed them over; kept until
    // the filter is destroyed, also when they turn out to be unusable.
    ComPtr<IUnknown> reader;
    ComPtr<IUnknown> writer;
    // The same objects through the interfaces the job uses.
    ComPtr<IXpsDocumentProvider> documentProvider;
    ComPtr<IPrintWriteStream> writeStream;
    // The pipeline keeps the bag alive for the whole job; no reference is
    // taken on it.
    IPrintPipelinePropertyBag* propertyBag = nullptr;
    ComPtr<JPGRenderFilterLiveness> liveness;
    // The last page drawn and written, whose image the renderer keeps: its
    // part's name (empty: none) and the settings it was drawn with.
    std::u16string lastPagePart;
    PageSettings lastPageSettings;
};

}  // namespace Brindle
