#pragma once
// The values of XPS markup once parsed: numbers are doubles, lengths are in
// the unit of the element's own coordinate space (1/96 inch at the page's
// top level), and whatever the markup may leave out is an optional, never
// a sentinel.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/XpsDocumentApi.h"

namespace Brindle::Runtime::Xpsom {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// An affine matrix as XPS writes it, "m11,m12,m21,m22,dx,dy": a point
// (x, y) maps to (x*m11 + y*m21 + dx, x*m12 + y*m22 + dy).
struct Matrix {
    double m11 = 1;
    double m12 = 0;
    double m21 = 0;
    double m22 = 1;
    double dx = 0;
    double dy = 0;
    bool operator==(const Matrix&) const = default;

    // This transform applied first, then `outer`.
    Matrix Then(const Matrix& outer) const {
        return {m11 * outer.m11 + m12 * outer.m21,  m11 * outer.m12 + m12 * outer.m22,
                m21 * outer.m11 + m22 * outer.m21,  m21 * outer.m12 + m22 * outer.m22,
                dx * outer.m11 + dy * outer.m21 + outer.dx, dx * outer.m12 + dy * outer.m22 + outer.dy};
    }
    Point Apply(Point p) const { return {p.x * m11 + p.y * m21 + dx, p.x * m12 + p.y * m22 + dy}; }
};

// A colour profile from the page's part resources.
struct ColorProfile {
    std::string partName;  // absolute part name, as the resource holds it
    ComPtr<IXpsOMColorProfileResource> resource;
};

// A colour as written. sRGB colours ("#RRGGBB", "#AARRGGBB") hold their
// channels as 0..1; scRGB colours ("sc#...") hold them as written, unclamped
// and linear; a ContextColor holds its channels for its profile.
struct Color {
    enum class Space : std::uint8_t { Srgb, ScRgb, Context };
    Space space = Space::Srgb;
    float alpha = 1;
    float red = 0;
    float green = 0;
    float blue = 0;
    std::vector<float> channels;                  // ContextColor only: c1..cn
    std::shared_ptr<const ColorProfile> profile;  // ContextColor only
};

enum class FillRule : std::uint8_t { EvenOdd, NonZero };
enum class LineCap : std::uint8_t { Flat, Square, Round, Triangle };
enum class LineJoin : std::uint8_t { Miter, Bevel, Round };
enum class SweepDirection : std::uint8_t { Counterclockwise, Clockwise };
enum class MappingMode : std::uint8_t { Absolute, RelativeToBoundingBox };
enum class SpreadMethod : std::uint8_t { Pad, Reflect, Repeat };
enum class ColorInterpolationMode : std::uint8_t { ScRgbLinearInterpolation, SRgbLinearInterpolation };
enum class TileMode : std::uint8_t { None, Tile, FlipX, FlipY, FlipXY };
enum class EdgeMode : std::uint8_t { Unspecified, Aliased };
enum class StyleSimulations : std::uint8_t { None, ItalicSimulation, BoldSimulation, BoldItalicSimulation };

}  // namespace Brindle::Runtime::Xpsom
