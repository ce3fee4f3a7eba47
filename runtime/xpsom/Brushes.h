#pragma once
// Brushes as XPS defines them. A brush met through a StaticResource is shared
// by every element that names it, never copied.

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "xpsom/Values.h"

namespace Brindle::Runtime::Xpsom {

struct Element;

struct SolidColorBrush {
    Color color;
    double opacity = 1;
};

struct GradientStop {
    Color color;
    double offset = 0;  // as written: neither sorted nor clamped
};

struct GradientBrushCommon {
    std::vector<GradientStop> gradientStops;  // in document order
    MappingMode mappingMode = MappingMode::Absolute;
    SpreadMethod spreadMethod = SpreadMethod::Pad;
    ColorInterpolationMode colorInterpolationMode = ColorInterpolationMode::SRgbLinearInterpolation;
    double opacity = 1;
    std::optional<Matrix> transform;
};

struct LinearGradientBrush : GradientBrushCommon {
    Point startPoint;
    Point endPoint;
};

struct RadialGradientBrush : GradientBrushCommon {
    Point center;
    Point gradientOrigin;
    double radiusX = 0;
    double radiusY = 0;
};

struct TileBrushCommon {
    Rect viewbox;
    Rect viewport;
    MappingMode viewboxUnits = MappingMode::Absolute;
    MappingMode viewportUnits = MappingMode::Absolute;
    TileMode tileMode = TileMode::None;
    double opacity = 1;
    std::optional<Matrix> transform;
};

// An image from the page's part resources; with `{ColorConvertedBitmap
// image profile}` also the profile its pixels are in.
struct ImageSource {
    std::string partName;  // absolute part name of the image
    ComPtr<IXpsOMImageResource> image;
    std::shared_ptr<const ColorProfile> profile;  // null unless ColorConvertedBitmap
};

struct ImageBrush : TileBrushCommon {
    std::shared_ptr<const ImageSource> imageSource;
};

struct VisualBrush : TileBrushCommon {
    std::shared_ptr<const Element> visual;  // a Canvas, Path or Glyphs
};

using Brush = std::variant<SolidColorBrush, LinearGradientBrush, RadialGradientBrush, ImageBrush, VisualBrush>;
using BrushPtr = std::shared_ptr<const Brush>;

}  // namespace Brindle::Runtime::Xpsom
