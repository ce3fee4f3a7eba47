// PaintBrush: the brush kinds dispatched to their painters; solid colours;
// XPS colours as cairo takes them.

#include "raster/brushes/BrushPaint.h"

#include <algorithm>
#include <cmath>

#include "raster/brushes/Gradients.h"
#include "raster/brushes/ImageBrush.h"
#include "raster/brushes/VisualBrush.h"
#include "raster/images/ColorManagement.h"

namespace Brindle::Runtime::Raster {

// scRGB channels are linear light; sRGB output needs the sRGB curve.
// Values past 0..1 are clamped after the curve would map them, which is
// the same as clamping before since the curve is monotonic.
double LinearToSrgb(double value) {
    if (!(value > 0)) return 0;  // NaN too
    if (value >= 1) return 1;
    // Below 0.0031308 the curve is a straight line; above it, a power curve. For example, 0.5
    // gives 1.055 × 0.5^(1/2.4) − 0.055 ≈ 0.735.
    return value <= 0.0031308 ? value * 12.92 : 1.055 * std::pow(value, 1 / 2.4) - 0.055;
}

// Inverse of LinearToSrgb. NaN and values at or below 0 give 0, and values at or above 1 give 1.
// The threshold 0.04045 is 0.0031308 × 12.92, where the two curves meet.
double SrgbToLinear(double value) {
    if (!(value > 0)) return 0;
    if (value >= 1) return 1;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// Alpha is clamped to 0..1 in every space. ScRGB channels pass through LinearToSrgb, which also
// clamps them to 0..1.
DeviceColor ToDeviceColor(const Xpsom::Color& color) {
    const double alpha = std::clamp(static_cast<double>(color.alpha), 0.0, 1.0);
    switch (color.space) {
    case Xpsom::Color::Space::ScRgb:
        return {LinearToSrgb(color.red), LinearToSrgb(color.green), LinearToSrgb(color.blue), alpha};
    case Xpsom::Color::Space::Context:
        // The whole profile stream is read and handed to ProfileColorToDevice with the raw
        // channels. If GetStream fails, Fail is called with its HRESULT and the profile's part
        // name.
        if (color.profile && color.profile->resource) {
            ComPtr<IStream> stream;
            const HRESULT status = color.profile->resource->GetStream(&stream);
            if (FAILED(status))
                Fail(status, "the colour profile " + color.profile->partName + " could not be read");
            return ProfileColorToDevice(ReadWholeStream(stream.Get(), "the colour profile " + color.profile->partName),
                                        color.channels, alpha, color.profile->partName);
        }
        // A colour without its profile: the first three channels are read as RGB.
        if (color.channels.size() >= 3)
            return {std::clamp<double>(color.channels[0], 0, 1), std::clamp<double>(color.channels[1], 0, 1),
                    std::clamp<double>(color.channels[2], 0, 1), alpha};
        // With no profile and fewer than three channels, the colour is black at the clamped alpha.
        return {0, 0, 0, alpha};
    case Xpsom::Color::Space::Srgb:
        break;
    }
    // sRGB channels are passed on as given; only alpha was clamped.
    return {color.red, color.green, color.blue, alpha};
}

DeviceColor SolidBrushColor(const Xpsom::SolidColorBrush& brush) {
    DeviceColor color = ToDeviceColor(brush.color);
    // Opacity is clamped before it scales alpha. For example, alpha 0.8 with opacity 0.5 gives
    // 0.4, and an opacity of 2 counts as 1.
    color.alpha *= std::clamp(brush.opacity, 0.0, 1.0);
    return color;
}

bool ApplyBrushTransform(cairo_t* cr, const std::optional<Xpsom::Matrix>& transform) {
    // With no Transform, cr is left untouched and painting goes on.
    if (!transform) return true;
    return TransformIfInvertible(cr, ToCairoMatrix(*transform));
}

namespace {

void PaintSolidColorBrush(cairo_t* cr, const Xpsom::SolidColorBrush& brush) {
    const DeviceColor color = SolidBrushColor(brush);
    // The save and restore keep the source set here from staying on cr, as PaintBrush promises
    // cr's state is unchanged.
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace

void PaintBrush(cairo_t* cr, const Xpsom::Brush& brush, const Xpsom::Rect& bounds, RenderContext& context) {
    // std::visit calls the overload for whichever alternative the brush variant holds, so each
    // brush kind needs an operator() here.
    struct Painter {
        cairo_t* cr;
        const Xpsom::Rect& bounds;
        RenderContext& context;
        void operator()(const Xpsom::SolidColorBrush& b) const { PaintSolidColorBrush(cr, b); }
        void operator()(const Xpsom::LinearGradientBrush& b) const { PaintLinearGradientBrush(cr, b, bounds, context); }
        void operator()(const Xpsom::RadialGradientBrush& b) const { PaintRadialGradientBrush(cr, b, bounds, context); }
        void operator()(const Xpsom::ImageBrush& b) const { PaintImageBrush(cr, b, bounds, context); }
        void operator()(const Xpsom::VisualBrush& b) const { PaintVisualBrush(cr, b, bounds, context); }
    };
    std::visit(Painter{cr, bounds, context}, brush);
}

}  // namespace Brindle::Runtime::Raster
