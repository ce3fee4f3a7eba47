// HKEY_LOCAL_MACHINE, read from the registry file. Opening a key reads the
// file again and keeps a copy of the key's values, so that a change to the
// file takes effect with the next open and never halfway through reading
// an open key.

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/Registry.h"
#include "registry/RegistryFile.h"

using namespace Brindle::Runtime::Registry;

struct RegistryKey {
    std::u16string path;  // normalized, as the file's keys are
    Key key;
};

namespace {

// Every key handed out and not yet closed, so that a bad handle is refused
// instead of followed.
struct OpenKeys {
    std::mutex mutex;
    std::unordered_set<HKEY> keys;
};

OpenKeys& Open() {
    static OpenKeys* open = new OpenKeys;  // never destroyed: keys may be closed during exit
    return *open;
}

// The values of HKEY_LOCAL_MACHINE itself, or of an open key. False for a
// bad handle. Throws only bad_alloc.
bool ValuesOf(HKEY handle, Key& key) {
    if (handle == HKEY_LOCAL_MACHINE) {
        key = ReadRegistryFile(RegistryFilePath())[u""];
        return true;
    }
    OpenKeys& open = Open();
    std::lock_guard lock(open.mutex);
    if (!open.keys.contains(handle)) return false;
    key = handle->key;  // a copy: another thread may close the key meanwhile
    return true;
}

}  // namespace

LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD /*options*/, REGSAM /*access*/, HKEY* key) {
    if (!key) return ERROR_INVALID_PARAMETER;
    *key = nullptr;
    try {
        std::u16string path;
        if (parent != HKEY_LOCAL_MACHINE) {
            OpenKeys& open = Open();
            std::lock_guard lock(open.mutex);
            if (!open.keys.contains(parent)) return ERROR_INVALID_HANDLE;
            path = parent->path;
        }
        const std::u16string below = NormalizeKeyPath(subKey ? std::u16string_view(subKey) : u"");
        if (!path.empty() && !below.empty()) path += u'\\';
        path += below;

        Keys keys = ReadRegistryFile(RegistryFilePath());
        if (!KeyExists(keys, path)) return ERROR_FILE_NOT_FOUND;
        const auto found = keys.find(path);
        Key values = found == keys.end() ? Key{} : std::move(found->second);

        auto opened = std::make_unique<RegistryKey>(RegistryKey{std::move(path), std::move(values)});
        OpenKeys& open = Open();
        std::lock_guard lock(open.mutex);
        open.keys.insert(opened.get());
        *key = opened.release();
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// With `data` null only the size is given. A buffer too small gets nothing
// and ERROR_MORE_DATA, with the size needed in *dataBytes.
LONG RegQueryValueExW(HKEY handle, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataBytes) {
    if (reserved || (data && !dataBytes)) return ERROR_INVALID_PARAMETER;
    try {
        Key key;
        if (!ValuesOf(handle, key)) return ERROR_INVALID_HANDLE;
        const auto found = key.values.find(FoldCase(valueName ? std::u16string_view(valueName) : u""));
        if (found == key.values.end()) return ERROR_FILE_NOT_FOUND;

        const Value& value = found->second;
        const auto size = static_cast<DWORD>(value.data.size());
        if (type) *type = value.type;
        if (!dataBytes) return ERROR_SUCCESS;
        if (data && *dataBytes < size) {
            *dataBytes = size;
            return ERROR_MORE_DATA;
        }
        if (data && size > 0) std::memcpy(data, value.data.data(), size);
        *dataBytes = size;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    {
        OpenKeys& open = Open();
        std::lock_guard lock(open.mutex);
        if (open.keys.erase(key) == 0) return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}
