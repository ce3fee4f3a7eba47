#pragma once
// Part names as a package's relationships, markup and ZIP items spell them.
// A part name is kept as written ("/Documents/1/Pages/1.fpage", escapes
// included); lookups go through its key, in which escapes are decoded and
// ASCII letters lowered, since part names compare without regard to case.

#include <string>
#include <string_view>

namespace Brindle::Runtime::Pipeline {

std::string PartKey(std::string_view name);

// The absolute part name that a reference made from the part `base` names:
// fragment and query dropped, "." and ".." segments resolved. Empty for a
// reference that leaves the package (a scheme such as http: or pack:, or ".."
// above the root).
std::string ResolveReference(std::string_view base, std::string_view reference);

// The relationships part of a part ("/_rels/.rels" for the package itself,
// named "/").
std::string RelationshipsPartName(std::string_view source);

}  // namespace Brindle::Runtime::Pipeline
