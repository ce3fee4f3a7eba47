// Far geometry cut to what can show: see FarGeometry.h.

#include "raster/FarGeometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Brindle::Runtime::Raster {
namespace {

using Xpsom::Point;

// Curves are flattened to within this many device pixels.
constexpr double flatness = 0.1;
// Halvings of one curve before it is taken as flat whatever it is: 2^30
// pieces are far past anything a box of cairo's size needs.
constexpr int deepestHalving = 30;

Point ToDevice(const cairo_matrix_t& m, Point p) {
    cairo_matrix_transform_point(&m, &p.x, &p.y);
    return p;
}

bool Within(const DeviceBox& box, Point p) {
    return p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom;
}

class FarFill {
public:
    FarFill(const cairo_matrix_t& toDevice, const DeviceBox& box) : toDevice(toDevice), box(box) {}

    // One figure's polygon in device pixels, its curves flattened.
    std::vector<Point> Polygon(const OutlineFigure& figure) const {
        std::vector<Point> polygon{ToDevice(toDevice, figure.start)};
        for (const OutlinePiece& piece : figure.pieces) {
            const Point end = ToDevice(toDevice, piece.end);
            if (piece.curve)
                Flatten(polygon.back(), ToDevice(toDevice, piece.control1), ToDevice(toDevice, piece.control2), end,
                        polygon, 0);
            else
                polygon.push_back(end);
        }
        // Coordinates that overflow in device space have no place to cut at:
        // such a figure is left out.
        for (const Point& p : polygon)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
        return polygon;
    }

    // The polygon clipped to the box, one side of the box at a time
    // (Sutherland and Hodgman): the box is convex, so each point inside it
    // keeps its winding number.
    std::vector<Point> Clip(std::vector<Point> polygon) const {
        const auto side = [&](auto inside, auto cross) {
            std::vector<Point> out;
            out.reserve(polygon.size() + 4);
            for (std::size_t i = 0; i < polygon.size(); ++i) {
                const Point a = polygon[i];
                const Point b = polygon[(i + 1) % polygon.size()];
                const bool aIn = inside(a), bIn = inside(b);
                if (aIn) out.push_back(a);
                if (aIn != bIn) out.push_back(cross(a, b));
            }
            polygon = std::move(out);
        };
        const auto atX = [](double x) {
            return [x](Point a, Point b) { return Point{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
        };
        const auto atY = [](double y) {
            return [y](Point a, Point b) { return Point{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
        };
        side([&](Point p) { return p.x >= box.left; }, atX(box.left));
        side([&](Point p) { return p.x <= box.right; }, atX(box.right));
        side([&](Point p) { return p.y >= box.top; }, atY(box.top));
        side([&](Point p) { return p.y <= box.bottom; }, atY(box.bottom));
        return polygon;
    }

private:
    // Adds the curve from p0 (already in the polygon) to p3. A curve whose
    // control polygon lies beside the box adds that polygon: the curve lies
    // in its hull, so no point of the box changes its winding.
    void Flatten(Point p0, Point p1, Point p2, Point p3, std::vector<Point>& out, int depth) const {
        const double left = std::min({p0.x, p1.x, p2.x, p3.x}), right = std::max({p0.x, p1.x, p2.x, p3.x});
        const double top = std::min({p0.y, p1.y, p2.y, p3.y}), bottom = std::max({p0.y, p1.y, p2.y, p3.y});
        if (!(right >= box.left && left <= box.right && bottom >= box.top && top <= box.bottom) ||
            depth >= deepestHalving) {
            out.insert(out.end(), {p1, p2, p3});
            return;
        }
        const double extent = std::max(right - left, bottom - top);
        if (extent < 4 * (box.right - box.left + box.bottom - box.top)) {
            // Near the box: equal steps enough that the chords stay within
            // `flatness` (the deviation of n steps is at most 3/4 of the
            // largest second difference over n²).
            const double bend = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                         std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
            const int steps = static_cast<int>(std::clamp(std::ceil(std::sqrt(0.75 * bend / flatness)), 1.0, 4096.0));
            for (int i = 1; i <= steps; ++i) {
                const double t = static_cast<double>(i) / steps, u = 1 - t;
                const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                out.push_back(i == steps ? p3
                                         : Point{a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                                                 a * p0.y + b * p1.y + c * p2.y + d * p3.y});
            }
            return;
        }
        // Halved at t = 1/2 (de Casteljau).
        const auto mid = [](Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
        const Point a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
        const Point d = mid(a, b), e = mid(b, c), m = mid(d, e);
        Flatten(p0, a, d, m, out, depth + 1);
        Flatten(m, e, c, p3, out, depth + 1);
    }

    const cairo_matrix_t& toDevice;
    DeviceBox box;
};

}  // namespace

DeviceBox VisibleDeviceBox(cairo_t* cr, double margin) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    DeviceBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (Point corner : {Point{x1, y1}, Point{x2, y1}, Point{x1, y2}, Point{x2, y2}}) {
        cairo_user_to_device(cr, &corner.x, &corner.y);
        box.left = std::min(box.left, corner.x);
        box.right = std::max(box.right, corner.x);
        box.top = std::min(box.top, corner.y);
        box.bottom = std::max(box.bottom, corner.y);
    }
    const auto safe = [](double v) { return std::clamp(v, -SafeDeviceCoordinate, SafeDeviceCoordinate); };
    return {safe(box.left - margin), safe(box.top - margin), safe(box.right + margin), safe(box.bottom + margin)};
}

bool ReachesPastSafeRange(cairo_t* cr, const Outline& outline) {
    cairo_matrix_t toDevice;
    cairo_get_matrix(cr, &toDevice);
    const DeviceBox safe{-SafeDeviceCoordinate, -SafeDeviceCoordinate, SafeDeviceCoordinate, SafeDeviceCoordinate};
    const auto far = [&](Point p) { return !Within(safe, ToDevice(toDevice, p)); };  // true for NaN too
    for (const OutlineFigure& figure : outline.figures) {
        if (far(figure.start)) return true;
        for (const OutlinePiece& piece : figure.pieces)
            if (far(piece.end) || (piece.curve && (far(piece.control1) || far(piece.control2)))) return true;
    }
    return false;
}

std::optional<std::pair<double, double>> SegmentInBox(const DeviceBox& box, Point a, Point b) {
    // Liang and Barsky: the segment a + t (b - a) against each side.
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const auto side = [&](double p, double q) {
        if (p == 0) return q >= 0;
        const double t = q / p;
        if (p < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        return t0 <= t1;
    };
    if (side(-dx, a.x - box.left) && side(dx, box.right - a.x) && side(-dy, a.y - box.top) &&
        side(dy, box.bottom - a.y))
        return std::pair{t0, t1};
    return std::nullopt;
}

void SetFarFillPath(cairo_t* cr, const Outline& outline) {
    cairo_matrix_t toDevice;
    cairo_get_matrix(cr, &toDevice);
    // Two pixels beyond the clip: the antialiased edge of the box's own
    // sides never shows.
    const FarFill fill(toDevice, VisibleDeviceBox(cr, 2));
    cairo_new_path(cr);
    for (const OutlineFigure& figure : outline.figures) {
        if (!figure.filled) continue;
        const std::vector<Point> polygon = fill.Clip(fill.Polygon(figure));
        if (polygon.size() < 3) continue;
        bool first = true;
        for (Point p : polygon) {
            cairo_device_to_user(cr, &p.x, &p.y);
            if (first) cairo_move_to(cr, p.x, p.y);
            else cairo_line_to(cr, p.x, p.y);
            first = false;
        }
        cairo_close_path(cr);
    }
    cairo_set_fill_rule(cr, outline.fillRule == Xpsom::FillRule::NonZero ? CAIRO_FILL_RULE_WINDING
                                                                           : CAIRO_FILL_RULE_EVEN_ODD);
}

Xpsom::Rect WithinClip(cairo_t* cr, const Xpsom::Rect& rect) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    const double left = std::max(rect.x, x1), top = std::max(rect.y, y1);
    const double right = std::min(rect.x + rect.width, x2), bottom = std::min(rect.y + rect.height, y2);
    if (!(right > left && bottom > top)) return {left, top, 0, 0};
    return {left, top, right - left, bottom - top};
}

}  // namespace Brindle::Runtime::Raster
