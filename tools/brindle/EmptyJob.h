#pragma once
// The pipeline side of a job without parts: a reader that has nothing to
// give, a writer that counts what it is given, an empty property bag.

#include "com/RuntimeObject.h"
#include "platform/Pipeline.h"

namespace Brindle::Host {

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

class EmptyPropertyBag final : public Runtime::RuntimeObject<IPrintPipelinePropertyBag> {
public:
    HRESULT AddProperty(LPCWSTR name, const VARIANT* value) override;
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
};

class PassiveManagerControl final : public Runtime::RuntimeObject<IPrintPipelineManagerControl> {
public:
    HRESULT FilterFinished() override { return S_OK; }
};

class EmptyJobCommunicator final : public Runtime::RuntimeObject<IInterFilterCommunicator> {
public:
    EmptyJobCommunicator(ComPtr<IXpsDocumentProvider> reader, ComPtr<IPrintWriteStream> writer)
        : reader(std::move(reader)), writer(std::move(writer)) {}
    HRESULT RequestReader(void** object) override;
    HRESULT RequestWriter(void** object) override;

private:
    ComPtr<IXpsDocumentProvider> reader;
    ComPtr<IPrintWriteStream> writer;
};

}  // namespace Brindle::Host
