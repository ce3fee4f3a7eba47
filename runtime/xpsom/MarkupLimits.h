#pragma once
// The limits the markup reader sets on what it reads.

namespace Brindle::Runtime::Xpsom {

// Elements nested deeper than this (the root element is level 1) end the
// parse with XPS_E_INVALID_MARKUP. The element parsers recurse once or
// twice per level; 2,000 levels stay far inside a thread's stack, and no
// producer nests a page that deep. No limit applies to the size of a text
// or an attribute value: a page's geometry may be many megabytes.
inline constexpr int MaxMarkupDepth = 2000;

// Resources that name resources (a visual brush whose Visual is filled by
// another brush resource, and so on) may chain this deep. The chain makes
// one object tree as deep as the chain, torn down recursively when the page
// goes; and a visual brush drawn counts four levels of the walk's depth
// (MaxMarkupDepth), so no longer chain could draw.
inline constexpr int MaxResourceChain = MaxMarkupDepth / 4;

// A page or dictionary whose elements, attributes and runs of text together
// number more than this ends the parse with XPS_E_INVALID_MARKUP as soon as
// the count is crossed. The markup's size in bytes says little about the
// memory it takes: four bytes ("<a/>") make one element. Ten million lets
// a page of three million paths, each with its geometry and fill, through.
inline constexpr long long MaxMarkupNodes = 10'000'000;

}  // namespace Brindle::Runtime::Xpsom
