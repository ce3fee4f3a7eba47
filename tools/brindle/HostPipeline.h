#pragma once
// The pipeline manager's own objects that the host hands a filter: the
// communicator that gives it its reader and writer, the manager control,
// and for a job without parts a reader with nothing to give and a writer
// that only counts.

#include "platform/Pipeline.h"
#include "runtime/com/RuntimeObject.h"

namespace Brindle::Cli {

class FilterCommunicator final : public Runtime::RuntimeObject<IInterFilterCommunicator> {
public:
    FilterCommunicator(ComPtr<IXpsDocumentProvider> reader, ComPtr<IPrintWriteStream> writer)
        : reader(std::move(reader)), writer(std::move(writer)) {}
    HRESULT RequestReader(void** object) override;
    HRESULT RequestWriter(void** object) override;

private:
    ComPtr<IXpsDocumentProvider> reader;
    ComPtr<IPrintWriteStream> writer;
};

class PassiveManagerControl final : public Runtime::RuntimeObject<IPrintPipelineManagerControl> {
public:
    HRESULT FilterFinished() override { return S_OK; }
};

class EmptyDocumentProvider final : public Runtime::RuntimeObject<IXpsDocumentProvider> {
public:
    HRESULT GetXpsPart(IUnknown** part) override;
};

class CountingWriteStream final : public Runtime::RuntimeObject<IPrintWriteStream> {
public:
    HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) override;
    void Close() override { closed = true; }

    ULONG64 bytes = 0;
    bool closed = false;
};

}  // namespace Brindle::Cli
