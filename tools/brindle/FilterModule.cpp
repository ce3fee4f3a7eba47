#include "FilterModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace Brindle::Cli {

std::string FilterModule::DefaultPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path folder = error ? std::filesystem::path(".") : self.parent_path();
    return (folder / "libbrindle-filter.so").string();
}

std::unique_ptr<FilterModule> FilterModule::Load(const std::string& path, std::string& error) {
    // A bare name would make dlopen search the library path; the module is
    // always named by its path.
    const std::string named = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = dlerror();
        return nullptr;
    }
    auto get = reinterpret_cast<GetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<CanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
    if (get == nullptr || canUnload == nullptr) {
        error = path + ": not a filter module (DllGetClassObject or DllCanUnloadNow missing)";
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<FilterModule>(new FilterModule(handle, get, canUnload));
}

FilterModule::~FilterModule() { dlclose(handle); }

}  // namespace Brindle::Cli
