// Any bytes as a job's package: the pipeline serves its parts in document
// order, each page with its related parts, and every part's data is read.
// It must end with a status, never crash, hang or read outside the package.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "platform/Pipeline.h"
#include "runtime/pipeline/XpsJob.h"

namespace {

using namespace Brindle;

// Enough to reach past any ZIP item boundary, small enough that a part
// declared at gigabytes costs an iteration little.
constexpr std::size_t readLimit = 4u << 20;
// Parts served before the walk stops: a package can name the same page
// many times.
constexpr int partLimit = 256;

void ReadPart(IUnknown* part) {
    ComPtr<IPartBase> base;
    if (!part || FAILED(ComPtr<IUnknown>(part).As(base))) return;
    ComPtr<IPrintReadStream> stream;
    if (SUCCEEDED(base->GetStream(&stream))) Fuzz::Drain(stream.Get(), readLimit);
}

void ReadTicket(IPartPrintTicket* ticket) {
    if (ticket) ReadPart(ticket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz::EnterApartment();
    static Fuzz::MemoryFile file;
    if (!file.Replace(data, size)) return 0;
    std::unique_ptr<Runtime::Pipeline::XpsJob> job;
    if (Runtime::Pipeline::XpsJob::Open(file.Path(), &job).Failed()) return 0;
    ComPtr<IXpsDocumentProvider> provider;
    if (FAILED(job->CreateDocumentProvider(&provider))) return 0;
    for (int served = 0; served < partLimit; ++served) {
        ComPtr<IUnknown> part;
        if (FAILED(provider->GetXpsPart(&part)) || !part) break;
        ComPtr<IFixedDocumentSequence> sequence;
        ComPtr<IFixedDocument> document;
        ComPtr<IFixedPage> page;
        ComPtr<IPartPrintTicket> ticket;
        if (SUCCEEDED(part.As(sequence)) && SUCCEEDED(sequence->GetPrintTicket(&ticket))) ReadTicket(ticket.Get());
        if (SUCCEEDED(part.As(document)) && SUCCEEDED(document->GetPrintTicket(&ticket))) ReadTicket(ticket.Get());
        ReadPart(part.Get());
        if (SUCCEEDED(part.As(page))) {
            if (SUCCEEDED(page->GetPrintTicket(&ticket))) ReadTicket(ticket.Get());
            ComPtr<IXpsPartIterator> related;
            if (SUCCEEDED(page->GetXpsPartIterator(&related)) && related) {
                for (; !related->IsDone(); related->Next()) {
                    ComPtr<IUnknown> resource;
                    if (SUCCEEDED(related->Current(nullptr, &resource))) ReadPart(resource.Get());
                }
            }
        }
    }
    (void)job->Failure();
    return 0;
}
