#include "host/Module.h"

#include <atomic>
#include <new>

#include "host/JPGRenderFilterFactory.h"
#include "host/ModuleEvents.h"
#include "host/TraceEvents.h"

namespace Brindle {
namespace {

std::atomic<LONG> moduleObjectCount{0};

// The loader runs these where the original platform sends process attach
// and detach. Thread attach and detach have no counterpart here, so there
// is nothing to disable.
[[gnu::constructor]] void OnModuleLoad() {
    TraceEvents::SetUp();
    ModuleEvents::Trace(ModuleEvents::ProcessAttach);
}

[[gnu::destructor]] void OnModuleUnload() {
    ModuleEvents::Trace(ModuleEvents::ProcessDetach);
    TraceEvents::CleanUp();
}

}  // namespace

void ModuleObjects::Add() { moduleObjectCount.fetch_add(1); }
void ModuleObjects::Remove() { moduleObjectCount.fetch_sub(1); }
LONG ModuleObjects::Count() { return moduleObjectCount.load(); }

}  // namespace Brindle

using namespace Brindle::ModuleEvents;

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    Trace(GetClassObject);
    if (object == nullptr) {
        Trace(NullClassObjectOut);
        return E_POINTER;
    }
    *object = nullptr;
    if (!(clsid == Brindle::CLSID_JPGRenderFilter)) {
        Trace(ClassNotServed);
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    Trace(CreatingFactory);
    auto* factory = new (std::nothrow) Brindle::JPGRenderFilterFactory;
    if (factory == nullptr) {
        Trace(FactoryOutOfMemory);
        return E_OUTOFMEMORY;
    }
    const HRESULT status = factory->QueryInterface(iid, object);
    if (FAILED(status)) Trace(FactoryQueryFailed);
    // After a successful query the caller holds the only reference; after a
    // failed one this destroys the factory.
    factory->Release();
    Trace(GetClassObjectDone);
    return status;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow() {
    Trace(CanUnloadNow);
    return Brindle::ModuleObjects::Count() == 0 ? S_OK : S_FALSE;
}
