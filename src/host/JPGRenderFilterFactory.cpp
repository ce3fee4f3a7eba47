#include "host/JPGRenderFilterFactory.h"

#include "host/FactoryEvents.h"
#include "host/JPGRenderFilter.h"
#include "host/Module.h"
#include "platform/Com.h"

namespace Brindle {

using namespace FactoryEvents;

namespace {

// Each created filter is tagged in the trace with a fresh GUID, so that the
// events of concurrent jobs can be told apart; the GUID is not kept.
void TraceInstanceGuid() {
    if (!TraceEvents::IsEnabled()) return;
    GUID guid{};
    CoCreateGuid(&guid);
    char16_t wide[40] = {};
    StringFromGUID2(guid, wide, 40);
    char narrow[40] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
    Trace(InstanceGuid, narrow);
}

}  // namespace

JPGRenderFilterFactory::JPGRenderFilterFactory() = default;

// The module count falls after this, with the last member (moduleHold).
JPGRenderFilterFactory::~JPGRenderFilterFactory() = default;

HRESULT JPGRenderFilterFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (outer != nullptr) {
        Trace(AggregationRefused);
        return CLASS_E_NOAGGREGATION;
    }
    if (object == nullptr) {
        Trace(NullInstanceOut);
        return E_POINTER;
    }
    *object = nullptr;

    Trace(CreatingFilter);
    JPGRenderFilter* filter = nullptr;
    try {
        filter = new JPGRenderFilter;
    } catch (...) {
        return E_UNEXPECTED;  // the count was lowered again as it unwound
    }

    Trace(FilterCreated);
    const HRESULT status = filter->QueryInterface(iid, object);
    Trace(FilterQueried, status);
    Trace(InterfaceReturned, TraceEvents::PointerValue(*object));
    TraceInstanceGuid();
    if (FAILED(status)) Trace(FilterQueryFailed);
    // After a successful query the caller holds the only reference; after a
    // failed one this destroys the filter.
    filter->Release();
    return status;
}

HRESULT JPGRenderFilterFactory::LockServer(BOOL lock) {
    // The first lock of this factory holds the module, the last unlock lets
    // it go; each decision rests on the value the atomic step returned.
    if (lock) {
        if (lockCount.fetch_add(1) + 1 == 1) ModuleObjects::Add();
    } else {
        if (lockCount.fetch_sub(1) - 1 == 0) ModuleObjects::Remove();
    }
    return S_OK;
}

}  // namespace Brindle
