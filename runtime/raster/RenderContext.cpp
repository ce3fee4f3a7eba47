/*
 * Measures the current clip in device pixels so that a group about to be pushed can be held
 * against the job's memory budget at 4 bytes a pixel.
 */
#include "raster/RenderContext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace Brindle::Runtime::Raster {

MemoryBudget::Reservation ReserveGroup(cairo_t* cr, const RenderContext& context, const char* what) {
    if (!context.caches.budget) return {};
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    // All four corners of the user-space clip box are mapped, since a rotation or skew can move
    // any of them to an extreme.
    for (double x : {x1, x2})
        for (double y : {y1, y2}) {
            double dx = x, dy = y;
            cairo_user_to_device(cr, &dx, &dy);
            left = std::min(left, dx);
            top = std::min(top, dy);
            right = std::max(right, dx);
            bottom = std::max(bottom, dy);
        }
    // An empty box, or one holding NaN, fails this test and reserves nothing.
    if (!(right > left && bottom > top)) return {};
    // The clip never reaches past cairo's largest surface.
    const double width = std::min(std::ceil(right) - std::floor(left), 32767.0);
    const double height = std::min(std::ceil(bottom) - std::floor(top), 32767.0);
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return context.caches.budget->Reserve(pixels * 4, std::string(what) + " of " +
                                                          std::to_string(static_cast<long>(width)) + " x " +
                                                          std::to_string(static_cast<long>(height)) + " pixels");
}

}  // namespace Brindle::Runtime::Raster
