#pragma once
// The registry file: the HKEY_LOCAL_MACHINE part of a registry export in
// the .reg text format, read whole each time a key is opened.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace Brindle::Runtime::Registry {

struct Value {
    DWORD type;
    std::vector<BYTE> data;  // as RegQueryValueExW hands it out
};

struct Key {
    std::map<std::u16string, Value> values;  // by case-folded name; "" is the default value
};

// Every key that a section names, by its case-folded path below
// HKEY_LOCAL_MACHINE, components joined by one backslash; "" is
// HKEY_LOCAL_MACHINE itself. A key named only as the ancestor of another
// has no entry (KeyExists).
using Keys = std::map<std::u16string, Key>;

// Bounds of the file, so that no file costs more than a few times its size:
// a larger file is read as empty, a deeper key is ignored with its values
// (the depth is the registry's own limit).
inline constexpr std::uint64_t maximumFileSize = 1u << 20;
inline constexpr std::size_t maximumKeyDepth = 512;

// Whether `path` (normalized) is a key of `keys` or the ancestor of one.
bool KeyExists(const Keys& keys, const std::u16string& path);

// The file that BRINDLE_REGISTRY names, else /etc/brindle/registry.reg.
std::string RegistryFilePath();

// Reads the file. A missing file is an empty registry. What cannot be read
// is skipped and reported on stderr, once per problem for the life of the
// process, however often the file is read again. Throws only bad_alloc.
Keys ReadRegistryFile(const std::string& path);

// Key paths and value names compare without regard to case: ASCII letters,
// and the Latin letters of Latin-1 and Latin Extended-A.
std::u16string FoldCase(std::u16string_view text);

// The case-folded form of a key path, with empty components dropped, so
// that a doubled or trailing backslash names the same key.
std::u16string NormalizeKeyPath(std::u16string_view path);

}  // namespace Brindle::Runtime::Registry
