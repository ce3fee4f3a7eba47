#pragma once
// Geometry in the abbreviated syntax of Data, Clip and Figures ("F1 M 0,0 L
// 10,0 10,10 Z"): relative commands made absolute, H and V made lines, S
// and T-less smooth curves given their reflected control point, and runs of
// the same segment kind merged (see Geometry.h).

#include <string_view>

#include "xpsom/Geometry.h"

namespace Brindle::Runtime::Xpsom {

// Throws MarkupFailure (XPS_E_INVALID_MARKUP, or XPS_E_INVALID_FLOAT for an
// infinite number) at the first character that does not fit.
PathGeometry ParseAbbreviatedGeometry(std::string_view text);

// Appends a segment to a figure, merging it into the last one when that is
// of the same kind and the same IsStroked.
void AppendSegment(PathFigure& figure, PathSegment segment);

}  // namespace Brindle::Runtime::Xpsom
