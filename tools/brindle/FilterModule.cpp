#include "FilterModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace Brindle::Cli {

std::string FilterModule::DefaultPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path folder = error ? std::filesystem::path(".") : self.parent_path();
    // Beside the program in the build tree and for the CUPS filter; an
    // installed command finds it in the private library folder.
    const std::filesystem::path beside = folder / "libbrindle-filter.so";
    const std::filesystem::path installed = folder / BRINDLE_MODULE_FROM_BINDIR / "libbrindle-filter.so";
    return (std::filesystem::exists(beside, error) || !std::filesystem::exists(installed, error) ? beside : installed)
        .lexically_normal()
        .string();
}

Runtime::Status FilterModule::Load(const std::string& path, std::unique_ptr<FilterModule>* module) {
    // A bare name would make dlopen search the library path; the module is
    // always named by its path.
    const std::string named = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return Runtime::Status(E_FAIL, std::string("cannot load the filter module: ") + dlerror());
    auto get = reinterpret_cast<GetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<CanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
    if (get == nullptr || canUnload == nullptr) {
        dlclose(handle);
        return Runtime::Status(E_FAIL, "cannot load the filter module: " + path +
                                           ": not a filter module (DllGetClassObject or DllCanUnloadNow missing)");
    }
    module->reset(new FilterModule(handle, get, canUnload));
    return S_OK;
}

FilterModule::~FilterModule() { dlclose(handle); }

}  // namespace Brindle::Cli
