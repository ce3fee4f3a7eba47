#pragma once
// Part names of a package (ECMA-376 part 2, as XPS uses it): the check that
// an absolute path is one, the IOpcPartUri objects that hold them, and the
// names as relationships, markup and ZIP items spell them. A part name is
// kept as written ("/Documents/1/Pages/1.fpage", escapes included); lookups
// go through its key, in which escapes are decoded and ASCII letters
// lowered, since part names compare without regard to case.

#include <string>
#include <string_view>

#include "platform/ComPtr.h"
#include "platform/Opc.h"

namespace Brindle::Runtime::Opc {

// Whether the text is a part name: it starts with "/", has no empty, "."
// or ".." segment, does not end with "/", and every "%" starts an escape of
// two hexadecimal digits.
bool IsPartName(std::u16string_view name);

// A part-name object for a name that IsPartName accepts; E_INVALIDARG for
// any other text.
[[nodiscard]] HRESULT MakePartName(std::u16string_view name, IOpcPartUri** partName);

// The name under which a part is looked up.
std::string PartKey(std::string_view name);

// The absolute part name that a reference made from the part `base` names:
// fragment and query dropped, "." and ".." segments resolved. Empty for a
// reference that leaves the package (a scheme such as http: or pack:, or ".."
// above the root).
std::string ResolveReference(std::string_view base, std::string_view reference);

// The relationships part of a part ("/_rels/.rels" for the package itself,
// named "/").
std::string RelationshipsPartName(std::string_view source);

}  // namespace Brindle::Runtime::Opc
