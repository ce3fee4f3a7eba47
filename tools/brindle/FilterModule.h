#pragma once
// The filter module, loaded as the print pipeline manager loads it: by path,
// through its two exports.

#include <memory>
#include <string>

#include "platform/Unknown.h"
#include "runtime/com/Status.h"

namespace Brindle::Cli {

class FilterModule {
public:
    // The module beside this program, as built and as the CUPS filter is
    // installed; else the installed module, in the private library folder.
    static std::string DefaultPath();

    // Fails, with the loader's reason, when the file is no module or lacks
    // an export.
    static Runtime::Status Load(const std::string& path, std::unique_ptr<FilterModule>* module);

    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const { return getClassObject(clsid, iid, object); }
    HRESULT CanUnloadNow() const { return canUnloadNow(); }

private:
    using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
    using CanUnloadNowFunction = HRESULT (*)();

    FilterModule(void* handle, GetClassObjectFunction get, CanUnloadNowFunction canUnload)
        : handle(handle), getClassObject(get), canUnloadNow(canUnload) {}

    void* handle;
    GetClassObjectFunction getClassObject;
    CanUnloadNowFunction canUnloadNow;
};

// The filter's class ID, as a pipeline configuration names it.
inline constexpr CLSID filterClassId{0xA2EAF90C, 0xC168, 0x491D, {0x8C, 0xE8, 0x68, 0x40, 0x99, 0x9A, 0x59, 0xE4}};

}  // namespace Brindle::Cli
