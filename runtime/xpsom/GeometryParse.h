#pragma once
// Geometry in the abbreviated syntax of Data, Clip and Figures ("F1 M 0,0 L
// 10,0 10,10 Z"): relative commands made absolute, H and V made lines, S
// and T-less smooth curves given their reflected control point, and runs of
// the same segment kind merged (see Geometry.h).

#include <cstdint>
#include <string_view>

#include "xpsom/Geometry.h"

namespace Brindle::Runtime::Xpsom {

// The points a part's geometry may hold, from the job's memory budget
// (BRINDLE_MEMORY_MB): one geometry no more than drawing it could reserve
// (the rasterizer holds an outline against the budget at a fixed cost a
// point), a part no more than its tree can hold (a point is two doubles).
// Crossing either ends the parse with E_OUTOFMEMORY at the point that
// crossed it, before the rest of a huge geometry is read.
class PointAllowance {
public:
    PointAllowance();  // from the job's budget
    explicit PointAllowance(std::uint64_t budgetBytes);

    void StartGeometry() { geometry = 0; }
    void Add(std::uint64_t points) {
        geometry += points;
        part += points;
        if (geometry > perGeometry || part > perPart) Refuse();
    }

private:
    [[noreturn]] void Refuse() const;

    std::uint64_t budget;
    std::uint64_t perGeometry;
    std::uint64_t perPart;
    std::uint64_t geometry = 0;
    std::uint64_t part = 0;
};

// Throws Failure (XPS_E_INVALID_MARKUP, or XPS_E_INVALID_FLOAT for an
// infinite number) at the first character that does not fit, and
// E_OUTOFMEMORY when `allowance` (if given) runs out.
PathGeometry ParseAbbreviatedGeometry(std::string_view text, PointAllowance* allowance = nullptr);

// Appends a segment to a figure, merging it into the last one when that is
// of the same kind and the same IsStroked.
void AppendSegment(PathFigure& figure, PathSegment segment);

}  // namespace Brindle::Runtime::Xpsom
