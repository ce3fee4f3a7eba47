#pragma once
// VisualBrush: the brush's visual drawn by the walk, as a tile brush's
// content.

#include <cairo.h>

#include <cstdint>

#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

// Each drawing of the brush's Visual takes the elements it holds from
// context.visualBrushAllowance; the brush that would take more than is left
// ends the page with ERROR_NOT_ENOUGH_QUOTA, naming the Visual's line.
void PaintVisualBrush(cairo_t* cr, const Xpsom::VisualBrush& brush, const Xpsom::Rect& bounds, RenderContext& context);

// What visual brushes may draw on one page, in elements: a floor that no
// ordinary page comes near, and a multiple of what the page holds (its
// elements, with the Visual of each visual brush it uses counted once), so
// that the drawing stays in proportion to the markup.
inline constexpr std::uint64_t VisualBrushElementsFloor = 250'000;
inline constexpr std::uint64_t VisualBrushElementsPerElement = 64;
std::uint64_t VisualBrushAllowance(const Xpsom::FixedPage& page);

}  // namespace Brindle::Runtime::Raster
