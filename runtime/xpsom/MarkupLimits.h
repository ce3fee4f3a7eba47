#pragma once
// The limits the markup reader sets on what it reads.

namespace Brindle::Runtime::Xpsom {

// Elements nested deeper than this (the root element is level 1) end the
// parse with XPS_E_INVALID_MARKUP. The element parsers recurse once or
// twice per level; 2,000 levels stay far inside a thread's stack, and no
// producer nests a page that deep. No limit applies to the size of a text
// or an attribute value: a page's geometry may be many megabytes.
inline constexpr int MaxMarkupDepth = 2000;

}  // namespace Brindle::Runtime::Xpsom
