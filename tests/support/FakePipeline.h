#pragma once
// Stand-ins for the print pipeline's objects, as a pipeline manager hands
// them to a filter.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Pipeline.h"
#include "support/FakeObject.h"

namespace Brindle::Testing {

// A reader that yields the given parts in order, then S_OK and no part.
class FakeDocumentProvider : public FakeObject<IXpsDocumentProvider> {
public:
    std::vector<ComPtr<IUnknown>> parts;
    HRESULT failure = S_OK;  // returned instead of a part, at every call or at call failAt
    int failAt = 0;          // 0: every call fails when a failure is set
    int calls = 0;
    // At each call, how many of the parts handed out before are still held
    // by someone besides this provider.
    std::vector<int> heldAtCall;

    HRESULT GetXpsPart(IUnknown** part) override;
};

// A writer that keeps every byte written.
class FakeWriteStream : public FakeObject<IPrintWriteStream> {
public:
    std::vector<unsigned char> bytes;
    int closes = 0;
    HRESULT failure = S_OK;

    HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) override;
    void Close() override { ++closes; }
};

// An object that answers for no pipeline interface.
class FakePlainObject : public FakeObject<IUnknown> {};

// The properties the pipeline offers a filter. A property left unset is
// unknown to the bag, which then answers E_INVALIDARG as the pipeline does
// for a name it does not hold.
class FakePropertyBag : public FakeObject<IPrintPipelinePropertyBag> {
public:
    ComPtr<IUnknown> perUserTicket;   // "PerUserPrintTicket"
    ComPtr<IUnknown> rasterization;   // "MS_IXpsRasterizationFactory"
    std::optional<std::u16string> printerName;  // "PrinterName", as a BSTR
    std::optional<std::uint32_t> userToken;     // "UserSecurityToken", as VT_UI4
    // Names whose query fails with the given status.
    std::map<std::u16string, HRESULT> failures;
    // Values handed out as they are, in place of the properties above, for a
    // property of a type the filter does not expect. They are copied bit for
    // bit, so only values that own nothing (numbers) belong here.
    std::map<std::u16string, VARIANT> raw;

    HRESULT AddProperty(LPCWSTR, const VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
};

class FakeManagerControl : public FakeObject<IPrintPipelineManagerControl> {
public:
    HRESULT FilterFinished() override { return S_OK; }
};

// Hands out the given reader and writer, or fails with the given status.
class FakeCommunicator : public FakeObject<IInterFilterCommunicator> {
public:
    ComPtr<IUnknown> reader;
    ComPtr<IUnknown> writer;
    HRESULT readerFailure = S_OK;
    HRESULT writerFailure = S_OK;
    int readerRequests = 0;
    int writerRequests = 0;

    HRESULT RequestReader(void** object) override;
    HRESULT RequestWriter(void** object) override;
};

// A communicator wired to a fresh provider and write stream.
struct FakePipeline {
    ComPtr<FakeDocumentProvider> provider = MakeFake<FakeDocumentProvider>();
    ComPtr<FakeWriteStream> output = MakeFake<FakeWriteStream>();
    ComPtr<FakeCommunicator> communicator = MakeFake<FakeCommunicator>();
    ComPtr<FakePropertyBag> propertyBag = MakeFake<FakePropertyBag>();
    ComPtr<FakeManagerControl> managerControl = MakeFake<FakeManagerControl>();

    FakePipeline() {
        communicator->reader = ComPtr<IUnknown>(static_cast<IXpsDocumentProvider*>(provider.Get()));
        communicator->writer = ComPtr<IUnknown>(static_cast<IPrintWriteStream*>(output.Get()));
    }
};

}  // namespace Brindle::Testing
