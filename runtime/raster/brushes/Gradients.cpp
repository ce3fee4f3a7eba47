// LinearGradientBrush and RadialGradientBrush as cairo gradients.
//
// Stops are sorted by offset (stably: stops at one offset keep their order
// and make a sharp edge) and cut to 0..1: a stop outside is replaced by the
// colour the gradient has at 0 or 1, so the visible part keeps the colours
// the written stops give it. cairo interpolates in sRGB only; for
// ScRgbLinearInterpolation the run between two stops is split into short
// runs whose ends are interpolated in linear light.
//
// pixman finds the stops around a pixel by a walk from the first stop each
// time the pixel leaves the pair it used last, so a gradient costs about
// its stops times its area: 20,000 stops took eight seconds a page-sized
// fill. A gradient of more than MostGradientStops stops is resampled to at
// most that many, which no eye tells from the written ramp; the stops a
// brush gives are kept for the page, so that a brush in a dictionary that
// many elements use is prepared once.

#include "raster/brushes/Gradients.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "raster/brushes/BrushPaint.h"

namespace Brindle::Runtime::Raster {
namespace {

using Stop = RampStop;

// Runs one scRGB-interpolated stop pair is split into: the largest error of
// a piecewise-linear curve of 16 runs against the sRGB curve is below one
// 8-bit level.
constexpr int LinearLightRuns = 16;

Stop Mix(const Stop& a, const Stop& b, double t) {
    return {a.offset + (b.offset - a.offset) * t, a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t,
            a.blue + (b.blue - a.blue) * t, a.alpha + (b.alpha - a.alpha) * t};
}

// The gradient's colour at `offset`, the stops sorted; where stops share
// the offset, the first one's.
Stop ColorAt(const std::vector<Stop>& stops, double offset) {
    const auto after =
        std::lower_bound(stops.begin(), stops.end(), offset, [](const Stop& s, double at) { return s.offset < at; });
    Stop found = after == stops.end() ? stops.back() : after == stops.begin() ? stops.front() : *after;
    if (after != stops.begin() && after != stops.end() && after->offset > (after - 1)->offset)
        found = Mix(*(after - 1), *after, (offset - (after - 1)->offset) / (after->offset - (after - 1)->offset));
    found.offset = offset;
    return found;
}

double Jump(const Stop& a, const Stop& b) {
    return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue),
                     std::abs(a.alpha - b.alpha)});
}

// At most MostGradientStops stops for many more (sorted, offsets in 0..1):
// the colour at evenly spaced offsets, and in each space between two of
// them the largest sharp step (two stops in a row less than a quarter of a
// space apart, changing by more than an 8-bit level) as written. A ramp
// that changes smoothly between samples comes out within rounding of the
// written one; detail finer than a space that is not a step is averaged
// away, as the eye would at 300 dpi over the length of a gradient.
std::vector<Stop> Resample(const std::vector<Stop>& stops) {
    constexpr std::size_t Spaces = (MostGradientStops - 1) / 3;  // a sample and a step's two stops each
    constexpr double Sharp = 0.25 / Spaces;
    struct Step {
        double jump = 0;
        std::size_t at = 0;  // the step runs from stops[at] to stops[at + 1]
    };
    std::vector<Step> steps(Spaces);
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        if (!(stops[i + 1].offset - stops[i].offset < Sharp)) continue;
        const double jump = Jump(stops[i], stops[i + 1]);
        std::size_t space = std::min(Spaces - 1, static_cast<std::size_t>(stops[i].offset * Spaces));
        if (static_cast<double>(space) / Spaces > stops[i].offset) --space;  // rounded up: the space before
        if (jump > 1 / 255.0 && jump > steps[space].jump) steps[space] = {jump, i};
    }
    std::vector<Stop> resampled;
    resampled.reserve(MostGradientStops);
    // Kept in order: a sample inside a step is left out (the step's own
    // stops give the colour there), and so is a step that starts inside
    // the one before.
    const auto keep = [&resampled](const Stop& stop) {
        if (resampled.empty() || stop.offset >= resampled.back().offset) resampled.push_back(stop);
    };
    for (std::size_t space = 0; space <= Spaces; ++space) {
        keep(ColorAt(stops, static_cast<double>(space) / Spaces));
        if (space == Spaces || steps[space].jump == 0) continue;
        const std::size_t at = steps[space].at;
        if (stops[at].offset < resampled.back().offset) continue;
        keep(stops[at]);
        keep(stops[at + 1]);
    }
    // The ends as written: what lies beyond them is padded, reflected or
    // repeated from them.
    resampled.front() = stops.front();
    resampled.back() = stops.back();
    return resampled;
}

}  // namespace

// The stops to give cairo, in device sRGB, offsets in 0..1; empty when the
// brush has none.
std::vector<RampStop> GradientRamp(const Xpsom::GradientBrushCommon& brush) {
    const bool linearLight = brush.colorInterpolationMode == Xpsom::ColorInterpolationMode::ScRgbLinearInterpolation;
    std::vector<Stop> stops;
    for (const Xpsom::GradientStop& written : brush.gradientStops) {
        if (!std::isfinite(written.offset)) continue;
        const DeviceColor c = ToDeviceColor(written.color);
        Stop stop{written.offset, c.red, c.green, c.blue, c.alpha};
        if (linearLight) {
            if (written.color.space == Xpsom::Color::Space::ScRgb)
                stop = {written.offset, written.color.red, written.color.green, written.color.blue, c.alpha};
            else
                stop = {written.offset, SrgbToLinear(c.red), SrgbToLinear(c.green), SrgbToLinear(c.blue), c.alpha};
        }
        stops.push_back(stop);
    }
    if (stops.empty()) return stops;
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.offset < b.offset; });

    std::vector<Stop> cut;
    if (stops.front().offset < 0) cut.push_back(ColorAt(stops, 0));
    for (const Stop& stop : stops)
        if (stop.offset >= 0 && stop.offset <= 1) cut.push_back(stop);
    if (stops.back().offset > 1) cut.push_back(ColorAt(stops, 1));
    if (cut.size() == 1) cut.push_back(cut.front());  // all stops beyond one end: one colour
    if (cut.size() > MostGradientStops) cut = Resample(cut);
    if (!linearLight) return cut;

    // Fewer runs a pair where the pairs are many, so that the stops stay
    // within MostGradientStops.
    const std::size_t pairs = cut.size() - 1;
    const int runs = static_cast<int>(std::clamp<std::size_t>((MostGradientStops - 1) / pairs, 1, LinearLightRuns));
    std::vector<Stop> device;
    auto toDevice = [](Stop s) {
        return Stop{s.offset, LinearToSrgb(s.red), LinearToSrgb(s.green), LinearToSrgb(s.blue), s.alpha};
    };
    for (std::size_t i = 0; i < cut.size(); ++i) {
        device.push_back(toDevice(cut[i]));
        if (i + 1 < cut.size() && cut[i + 1].offset > cut[i].offset)
            for (int run = 1; run < runs; ++run)
                device.push_back(toDevice(Mix(cut[i], cut[i + 1], static_cast<double>(run) / runs)));
    }
    return device;
}

namespace {

cairo_extend_t ToExtend(Xpsom::SpreadMethod spread) {
    switch (spread) {
    case Xpsom::SpreadMethod::Reflect: return CAIRO_EXTEND_REFLECT;
    case Xpsom::SpreadMethod::Repeat: return CAIRO_EXTEND_REPEAT;
    case Xpsom::SpreadMethod::Pad: break;
    }
    return CAIRO_EXTEND_PAD;
}

// Sets the pattern (which this takes over) as the source and paints with the
// brush's opacity.
void PaintGradient(cairo_t* cr, cairo_pattern_t* pattern, const std::vector<Stop>& stops,
                   const Xpsom::GradientBrushCommon& brush) {
    for (const Stop& s : stops) cairo_pattern_add_color_stop_rgba(pattern, s.offset, s.red, s.green, s.blue, s.alpha);
    cairo_pattern_set_extend(pattern, ToExtend(brush.spreadMethod));
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_paint_with_alpha(cr, std::clamp(brush.opacity, 0.0, 1.0));
}

// A gradient whose geometry has collapsed (start on end, a zero radius)
// shows, as its limit does, the colour beyond its end.
void PaintLastStop(cairo_t* cr, const std::vector<Stop>& stops, const Xpsom::GradientBrushCommon& brush) {
    const Stop& last = stops.back();
    cairo_set_source_rgba(cr, last.red, last.green, last.blue, last.alpha * std::clamp(brush.opacity, 0.0, 1.0));
    cairo_paint(cr);
}

bool IsFinite(Xpsom::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A radial gradient whose ellipse is this small on the device has
// collapsed: cairo would hand pixman a pattern matrix past its 16.16 range
// and fail as if out of memory.
constexpr double LeastRadialDevicePixels = 1.0 / 256;

// What a collapsed radial gradient shows everywhere: beyond its end, the
// last stop; repeated or reflected, its ramp's average colour (a ramp much
// finer than a pixel mixes to it).
void PaintCollapsedRadial(cairo_t* cr, const std::vector<Stop>& stops, const Xpsom::GradientBrushCommon& brush) {
    if (brush.spreadMethod == Xpsom::SpreadMethod::Pad) return PaintLastStop(cr, stops, brush);
    double sum[4] = {0, 0, 0, 0};  // premultiplied red, green, blue, and alpha, over offsets 0 to 1
    const auto add = [&](const Stop& from, const Stop& to, double length) {
        if (!(length > 0)) return;
        const double a = (from.alpha + to.alpha) / 2;
        sum[0] += length * (from.red * from.alpha + to.red * to.alpha) / 2;
        sum[1] += length * (from.green * from.alpha + to.green * to.alpha) / 2;
        sum[2] += length * (from.blue * from.alpha + to.blue * to.alpha) / 2;
        sum[3] += length * a;
    };
    add(stops.front(), stops.front(), std::clamp(stops.front().offset, 0.0, 1.0));
    for (std::size_t i = 1; i < stops.size(); ++i)
        add(stops[i - 1], stops[i], std::clamp(stops[i].offset, 0.0, 1.0) - std::clamp(stops[i - 1].offset, 0.0, 1.0));
    add(stops.back(), stops.back(), 1 - std::clamp(stops.back().offset, 0.0, 1.0));
    if (!(sum[3] > 0)) return;
    cairo_set_source_rgba(cr, sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3],
                          sum[3] * std::clamp(brush.opacity, 0.0, 1.0));
    cairo_paint(cr);
}

// A brush's stops, prepared once for the page where that is worth keeping:
// a brush with more stops than cairo is given is sorted and resampled
// once however many elements it fills.
const std::vector<Stop>& StopsOf(const Xpsom::GradientBrushCommon& brush, RenderContext& context,
                                 std::vector<Stop>& prepared) {
    if (brush.gradientStops.size() <= MostGradientStops) return prepared = GradientRamp(brush);
    if (!context.gradientRamps) context.gradientRamps = std::make_shared<GradientRamps>();
    auto& kept = context.gradientRamps->ramps;
    const auto found = kept.find(&brush);
    if (found != kept.end()) return found->second;
    return kept.emplace(&brush, GradientRamp(brush)).first->second;
}

}  // namespace

void PaintLinearGradientBrush(cairo_t* cr, const Xpsom::LinearGradientBrush& brush, const Xpsom::Rect& bounds,
                              RenderContext& context) {
    std::vector<Stop> prepared;
    const std::vector<Stop>& stops = StopsOf(brush, context, prepared);
    if (stops.empty() || !(brush.opacity > 0)) return;
    Xpsom::Point start = brush.startPoint;
    Xpsom::Point end = brush.endPoint;
    if (brush.mappingMode == Xpsom::MappingMode::RelativeToBoundingBox) {
        start = FromRelative(start, bounds);
        end = FromRelative(end, bounds);
    }
    if (!IsFinite(start) || !IsFinite(end)) return;
    SavedState saved(cr);
    if (!ApplyBrushTransform(cr, brush.transform)) return;
    if (std::hypot(end.x - start.x, end.y - start.y) < 1e-9) return PaintLastStop(cr, stops, brush);
    PaintGradient(cr, cairo_pattern_create_linear(start.x, start.y, end.x, end.y), stops, brush);
}

// The ellipse is drawn as cairo's unit circle through the pattern matrix
// (user space to the circle's space: the inverse of the ellipse's own
// placement). cairo's two-circle gradients paint only a cone when the focal
// point lies outside the outer circle, so such a GradientOrigin is moved to
// just inside the ellipse, along the line from the centre.
void PaintRadialGradientBrush(cairo_t* cr, const Xpsom::RadialGradientBrush& brush, const Xpsom::Rect& bounds,
                              RenderContext& context) {
    std::vector<Stop> prepared;
    const std::vector<Stop>& stops = StopsOf(brush, context, prepared);
    if (stops.empty() || !(brush.opacity > 0)) return;
    Xpsom::Point center = brush.center;
    Xpsom::Point origin = brush.gradientOrigin;
    double radiusX = std::abs(brush.radiusX);
    double radiusY = std::abs(brush.radiusY);
    if (brush.mappingMode == Xpsom::MappingMode::RelativeToBoundingBox) {
        center = FromRelative(center, bounds);
        origin = FromRelative(origin, bounds);
        radiusX *= std::abs(bounds.width);
        radiusY *= std::abs(bounds.height);
    }
    if (!IsFinite(center) || !IsFinite(origin) || !std::isfinite(radiusX) || !std::isfinite(radiusY)) return;
    SavedState saved(cr);
    if (!ApplyBrushTransform(cr, brush.transform)) return;
    if (radiusX < 1e-9 || radiusY < 1e-9) return PaintLastStop(cr, stops, brush);
    double rxx = radiusX, rxy = 0, ryx = 0, ryy = radiusY;
    cairo_user_to_device_distance(cr, &rxx, &rxy);
    cairo_user_to_device_distance(cr, &ryx, &ryy);
    if (!(std::abs(rxx * ryy - rxy * ryx) / std::max(std::hypot(rxx, rxy), std::hypot(ryx, ryy)) >=
          LeastRadialDevicePixels))
        return PaintCollapsedRadial(cr, stops, brush);

    double focalX = (origin.x - center.x) / radiusX;
    double focalY = (origin.y - center.y) / radiusY;
    constexpr double InsideLimit = 0.999;  // of the radius
    const double distance = std::hypot(focalX, focalY);
    if (distance > InsideLimit) {
        focalX *= InsideLimit / distance;
        focalY *= InsideLimit / distance;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_radial(focalX, focalY, 0, 0, 0, 1);
    cairo_matrix_t toCircle;
    cairo_matrix_init(&toCircle, 1 / radiusX, 0, 0, 1 / radiusY, -center.x / radiusX, -center.y / radiusY);
    cairo_pattern_set_matrix(pattern, &toCircle);
    PaintGradient(cr, pattern, stops, brush);
}

}  // namespace Brindle::Runtime::Raster
