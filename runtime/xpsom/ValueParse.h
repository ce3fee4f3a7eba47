#pragma once
// The value syntaxes of XPS attributes: numbers, points, sizes, rectangles,
// matrices, colours, booleans and the enumerations. Each parser takes the
// attribute's text as written and throws Failure: XPS_E_INVALID_FLOAT
// for a number that is infinite or not a number (an overflowing exponent),
// XPS_E_INVALID_MARKUP for text that does not parse.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xpsom/Elements.h"
#include "xpsom/Values.h"

namespace Brindle::Runtime::Xpsom {

// XML white space around and between values.
bool IsMarkupSpace(char c);
std::string_view Trim(std::string_view text);

// A real number: optional sign, digits with an optional fraction (".5" and
// "5." included), optional exponent. Finite.
double ParseNumber(std::string_view text);
// A whole number in [min, max].
long long ParseInteger(std::string_view text, long long min, long long max);
bool ParseBool(std::string_view text);

// Numbers separated by a comma and/or white space, exactly `count` of them
// (any count when `count` is 0).
std::vector<double> ParseNumberList(std::string_view text, std::size_t count);
Point ParsePoint(std::string_view text);
Size ParseSize(std::string_view text);  // both not negative
Rect ParseRect(std::string_view text);  // width and height not negative
Matrix ParseMatrix(std::string_view text);
// Whether a matrix is six values of which the move (the fifth and sixth)
// has one written "Infinity" or "-Infinity", as some producers write a
// transform that moves its content out of reach; the other values are
// numbers. ParseMatrix refuses such a matrix, and "Infinity" anywhere else
// (a scale, a geometry, any other attribute) is not a number.
bool IsUnboundedMatrix(std::string_view text);

// Finds a ContextColor's profile by the URI written in the markup; throws
// when the part resources hold none.
using ProfileLookup = std::function<std::shared_ptr<const ColorProfile>(std::string_view uri)>;
Color ParseColor(std::string_view text, const ProfileLookup& profiles);

FillRule ParseFillRule(std::string_view text);
LineCap ParseLineCap(std::string_view text);
LineJoin ParseLineJoin(std::string_view text);
SweepDirection ParseSweepDirection(std::string_view text);
MappingMode ParseMappingMode(std::string_view text);
SpreadMethod ParseSpreadMethod(std::string_view text);
ColorInterpolationMode ParseColorInterpolationMode(std::string_view text);
TileMode ParseTileMode(std::string_view text);
EdgeMode ParseEdgeMode(std::string_view text);
StyleSimulations ParseStyleSimulations(std::string_view text);

// Glyphs.Indices: entries separated by ';', each "(c:g)index,advance,uOffset,
// vOffset" with every part optional.
std::vector<GlyphIndex> ParseGlyphIndices(std::string_view text);

// Reads numbers one at a time from a list or the geometry syntax, where
// "10-5" is two numbers and ".5.5" is two as well.
class NumberScanner {
public:
    explicit NumberScanner(std::string_view text) : text(text) {}
    // Skips white space and at most one comma.
    void SkipSeparators();
    // The next number, or nothing (position unchanged) when none starts here.
    std::optional<double> Next();
    bool AtEnd();  // after separators
    std::size_t Position() const { return at; }
    std::string_view Text() const { return text; }
    void Advance(std::size_t count) { at += count; }

private:
    std::string_view text;
    std::size_t at = 0;
};

}  // namespace Brindle::Runtime::Xpsom
