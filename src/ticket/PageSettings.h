#pragma once
// What the filter takes from a page's print tickets to render and send it.
// Lengths are in 1/96 inch, the XPS page unit.

#include <cstdint>

namespace Brindle {

struct PageArea {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    bool operator==(const PageArea&) const = default;
};

// Nine 32-bit fields, in this order.
struct PageSettings {
    float mediaWidth = 0.0f;
    float mediaHeight = 0.0f;
    // 1: the page is fitted into targetArea by one uniform scale; no other
    // mode exists.
    std::int32_t fitMode = 1;
    float resolution = 0.0f;  // dots per inch
    PageArea targetArea;
    std::int32_t copies = 0;

    bool operator==(const PageSettings&) const = default;
};
static_assert(sizeof(PageSettings) == 9 * 4);

}  // namespace Brindle
