#pragma once
// Geometry as XPS defines it: a PathGeometry of PathFigures, each a start
// point and a list of segments. The abbreviated syntax ("M 0,0 L 10,10 Z")
// and the element syntax both parse into this one form.

#include <optional>
#include <variant>
#include <vector>

#include "xpsom/Values.h"

namespace Brindle::Runtime::Xpsom {

// Consecutive segments of the same kind and the same IsStroked are kept as
// one segment (an abbreviated "L 1,1 L 2,2" is one PolyLineSegment of two
// points), which draws the same and keeps very long geometries small.
struct PolyLineSegment {
    std::vector<Point> points;
    bool isStroked = true;
};

// Points in threes: two control points and the end point of each curve.
struct PolyBezierSegment {
    std::vector<Point> points;
    bool isStroked = true;
};

// Points in twos: the control point and the end point of each curve.
struct PolyQuadraticBezierSegment {
    std::vector<Point> points;
    bool isStroked = true;
};

// One elliptical arc from the current point to `point`.
struct ArcSegment {
    Point point;
    Size size;             // radii, never negative
    double rotationAngle = 0;  // degrees
    bool isLargeArc = false;
    SweepDirection sweepDirection = SweepDirection::Counterclockwise;
    bool isStroked = true;
};

using PathSegment = std::variant<PolyLineSegment, PolyBezierSegment, PolyQuadraticBezierSegment, ArcSegment>;

struct PathFigure {
    Point startPoint;
    bool isClosed = false;
    bool isFilled = true;
    std::vector<PathSegment> segments;
};

struct PathGeometry {
    FillRule fillRule = FillRule::EvenOdd;
    std::vector<PathFigure> figures;
    std::optional<Matrix> transform;
};

}  // namespace Brindle::Runtime::Xpsom
