#pragma once
// The class object of the filter: makes one filter per job.

#include <atomic>

#include "host/Module.h"
#include "host/UnknownBase.h"

namespace Brindle {

class JPGRenderFilterFactory final : public UnknownBase<IClassFactory> {
public:
    JPGRenderFilterFactory();
    ~JPGRenderFilterFactory() override;

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

private:
    // First, so that it goes last.
    ModuleObjectHold moduleHold;
    std::atomic<LONG> lockCount{0};
};

}  // namespace Brindle
