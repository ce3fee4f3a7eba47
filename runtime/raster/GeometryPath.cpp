#include "raster/GeometryPath.h"

#include "raster/FarGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <type_traits>
#include <variant>

namespace Brindle::Runtime::Raster {
namespace {

using Xpsom::Point;

// How many points are converted between two calls of checkContinue.
constexpr std::size_t pointsPerCheck = 4096;

class OutlineMaker {
public:
    OutlineMaker(const Xpsom::PathGeometry& geometry, const std::function<void()>& checkContinue)
        : transform(geometry.transform), checkContinue(checkContinue) {}

    OutlineFigure Figure(const Xpsom::PathFigure& figure) {
        OutlineFigure made;
        made.start = Map(figure.startPoint);
        made.closed = figure.isClosed;
        made.filled = figure.isFilled;
        current = figure.startPoint;
        pieces = &made.pieces;
        for (const Xpsom::PathSegment& segment : figure.segments) std::visit([&](const auto& s) { Add(s); }, segment);
        return made;
    }

private:
    Point Map(Point p) const { return transform ? transform->Apply(p) : p; }

    void Counted(std::size_t points) {
        sinceCheck += points;
        if (sinceCheck >= pointsPerCheck) {
            sinceCheck = 0;
            if (checkContinue) checkContinue();
        }
    }

    void Line(Point to, bool stroked) {
        pieces->push_back({false, {}, {}, Map(to), stroked});
        current = to;
        Counted(1);
    }

    // Points are in the geometry's own space; the transform is affine, so
    // mapping the control points maps the curve.
    void Cubic(Point c1, Point c2, Point to, bool stroked) {
        pieces->push_back({true, Map(c1), Map(c2), Map(to), stroked});
        current = to;
        Counted(3);
    }

    void Add(const Xpsom::PolyLineSegment& segment) {
        for (const Point& p : segment.points) Line(p, segment.isStroked);
    }

    void Add(const Xpsom::PolyBezierSegment& segment) {
        const auto& p = segment.points;
        for (std::size_t i = 0; i + 2 < p.size(); i += 3) Cubic(p[i], p[i + 1], p[i + 2], segment.isStroked);
    }

    // A quadratic curve is the cubic whose control points lie two thirds
    // of the way from each end point to the quadratic's control point.
    void Add(const Xpsom::PolyQuadraticBezierSegment& segment) {
        const auto& p = segment.points;
        for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
            const Point from = current, control = p[i], to = p[i + 1];
            Cubic({from.x + 2.0 / 3.0 * (control.x - from.x), from.y + 2.0 / 3.0 * (control.y - from.y)},
                  {to.x + 2.0 / 3.0 * (control.x - to.x), to.y + 2.0 / 3.0 * (control.y - to.y)}, to,
                  segment.isStroked);
        }
    }

    // The elliptical arc from the current point to segment.point, found by
    // its centre as the SVG and XPS arc rules define it, then drawn as
    // cubic curves of at most a quarter turn each.
    void Add(const Xpsom::ArcSegment& segment) {
        const Point from = current, to = segment.point;
        if (from == to) return;  // an arc to its own start draws nothing
        double rx = std::fabs(segment.size.width), ry = std::fabs(segment.size.height);
        const bool finite = std::isfinite(from.x) && std::isfinite(from.y) && std::isfinite(to.x) &&
                            std::isfinite(to.y) && std::isfinite(segment.rotationAngle);
        if (rx == 0 || ry == 0 || !std::isfinite(rx) || !std::isfinite(ry) || !finite) {
            Line(to, segment.isStroked);
            return;
        }
        const double phi = segment.rotationAngle * std::numbers::pi / 180.0;
        const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);

        // The midpoint-relative start point in the ellipse's unrotated frame.
        const double hx = (from.x - to.x) / 2, hy = (from.y - to.y) / 2;
        const double x1 = cosPhi * hx + sinPhi * hy;
        const double y1 = -sinPhi * hx + cosPhi * hy;

        // Radii too small to reach the end point grow, keeping their ratio,
        // until they just do.
        const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
        if (lambda > 1) {
            const double grow = std::sqrt(lambda);
            rx *= grow;
            ry *= grow;
        }

        // The centre; rounding may make the radicand slightly negative
        // exactly when the radii were just grown, where it is zero.
        const double rx2 = rx * rx, ry2 = ry * ry;
        const double denominator = rx2 * y1 * y1 + ry2 * x1 * x1;
        double root = denominator > 0 ? (rx2 * ry2 - denominator) / denominator : 0;
        root = std::sqrt(std::max(0.0, root));
        const bool clockwise = segment.sweepDirection == Xpsom::SweepDirection::Clockwise;
        if (segment.isLargeArc == clockwise) root = -root;
        const double cx1 = root * rx * y1 / ry;
        const double cy1 = -root * ry * x1 / rx;
        const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x + to.x) / 2;
        const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y + to.y) / 2;

        // Start angle and sweep on the unit circle. With y pointing down, a
        // clockwise sweep is one of growing angle.
        const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
        const double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
        const double start = std::atan2(uy, ux);
        double sweep = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        if (clockwise && sweep < 0) sweep += 2 * std::numbers::pi;
        if (!clockwise && sweep > 0) sweep -= 2 * std::numbers::pi;
        if (sweep == 0 || !std::isfinite(sweep) || !std::isfinite(cx) || !std::isfinite(cy)) {
            Line(to, segment.isStroked);
            return;
        }

        // A point of the unit circle on the ellipse.
        const auto onEllipse = [&](double u, double v) -> Point {
            const double ex = rx * u, ey = ry * v;
            return {cx + cosPhi * ex - sinPhi * ey, cy + sinPhi * ex + cosPhi * ey};
        };
        const int parts = static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9));
        const double step = sweep / std::max(parts, 1);
        // The control-arm length that makes a cubic follow a circular arc
        // of angle `step` most closely.
        const double arm = 4.0 / 3.0 * std::tan(step / 4);
        double angle = start;
        for (int i = 0; i < parts; ++i) {
            const double next = angle + step;
            const double c0 = std::cos(angle), s0 = std::sin(angle), c1 = std::cos(next), s1 = std::sin(next);
            const Point end = i + 1 == parts ? to : onEllipse(c1, s1);
            Cubic(onEllipse(c0 - arm * s0, s0 + arm * c0), onEllipse(c1 + arm * s1, s1 - arm * c1), end,
                  segment.isStroked);
            angle = next;
        }
    }

    std::optional<Xpsom::Matrix> transform;
    const std::function<void()>& checkContinue;
    std::vector<OutlinePiece>* pieces = nullptr;
    Point current;
    std::size_t sinceCheck = 0;
};

// Widens [low, high] to hold the cubic's extreme values on one axis: the
// roots in (0, 1) of its derivative, a quadratic.
void CubicRange(double p0, double p1, double p2, double p3, double& low, double& high) {
    const double a = -p0 + 3 * p1 - 3 * p2 + p3;
    const double b = 2 * (p0 - 2 * p1 + p2);
    const double c = p1 - p0;
    const auto take = [&](double t) {
        if (!(t > 0 && t < 1)) return;
        const double u = 1 - t;
        const double value = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
        low = std::min(low, value);
        high = std::max(high, value);
    };
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) take(-c / b);
        return;
    }
    const double discriminant = b * b - 4 * a * c;
    if (discriminant < 0) return;
    const double root = std::sqrt(discriminant);
    take((-b + root) / (2 * a));
    take((-b - root) / (2 * a));
}

}  // namespace

Outline MakeOutline(const Xpsom::PathGeometry& geometry, const std::function<void()>& checkContinue,
                    MemoryBudget* budget) {
    Outline outline;
    if (budget) {
        // An arc becomes at most four curves of three points each.
        std::uint64_t points = 0;
        for (const Xpsom::PathFigure& figure : geometry.figures) {
            points += 1;
            for (const Xpsom::PathSegment& segment : figure.segments)
                points += std::visit(
                    [](const auto& piece) -> std::uint64_t {
                        if constexpr (std::is_same_v<std::decay_t<decltype(piece)>, Xpsom::ArcSegment>)
                            return 12;
                        else
                            return piece.points.size();
                    },
                    segment);
        }
        outline.memory = budget->Reserve(points * BytesPerGeometryPoint,
                                         "a geometry of " + std::to_string(points) + " points");
    }
    outline.fillRule = geometry.fillRule;
    OutlineMaker maker(geometry, checkContinue);
    outline.figures.reserve(geometry.figures.size());
    for (const Xpsom::PathFigure& figure : geometry.figures) outline.figures.push_back(maker.Figure(figure));
    return outline;
}

void SetFillPath(cairo_t* cr, const Outline& outline) {
    if (ReachesPastSafeRange(cr, outline)) {
        SetFarFillPath(cr, outline);
        return;
    }
    cairo_new_path(cr);
    for (const OutlineFigure& figure : outline.figures) {
        if (!figure.filled) continue;
        cairo_move_to(cr, figure.start.x, figure.start.y);
        for (const OutlinePiece& piece : figure.pieces) {
            if (piece.curve)
                cairo_curve_to(cr, piece.control1.x, piece.control1.y, piece.control2.x, piece.control2.y,
                               piece.end.x, piece.end.y);
            else
                cairo_line_to(cr, piece.end.x, piece.end.y);
        }
        cairo_close_path(cr);
    }
    cairo_set_fill_rule(cr, outline.fillRule == Xpsom::FillRule::NonZero ? CAIRO_FILL_RULE_WINDING
                                                                           : CAIRO_FILL_RULE_EVEN_ODD);
}

std::optional<Xpsom::Rect> OutlineBounds(const Outline& outline) {
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    const auto take = [&](Point p) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    };
    for (const OutlineFigure& figure : outline.figures) {
        take(figure.start);
        Point from = figure.start;
        for (const OutlinePiece& piece : figure.pieces) {
            take(piece.end);
            if (piece.curve) {
                CubicRange(from.x, piece.control1.x, piece.control2.x, piece.end.x, left, right);
                CubicRange(from.y, piece.control1.y, piece.control2.y, piece.end.y, top, bottom);
            }
            from = piece.end;
        }
    }
    if (!(left <= right && top <= bottom)) return std::nullopt;
    return Xpsom::Rect{left, top, right - left, bottom - top};
}

}  // namespace Brindle::Runtime::Raster
