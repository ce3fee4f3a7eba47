// Brushes painted with cairo. Solid colours only, for now.

#include <algorithm>
#include <cmath>

#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

class BrushCache {};

std::shared_ptr<BrushCache> MakeBrushCache() { return std::make_shared<BrushCache>(); }

namespace {

// scRGB channels are linear light; sRGB output needs the sRGB curve.
double LinearToSrgb(double value) {
    value = std::clamp(value, 0.0, 1.0);
    return value <= 0.0031308 ? value * 12.92 : 1.055 * std::pow(value, 1 / 2.4) - 0.055;
}

}  // namespace

DeviceColor ToDeviceColor(const Xpsom::Color& color) {
    const double alpha = std::clamp(static_cast<double>(color.alpha), 0.0, 1.0);
    switch (color.space) {
    case Xpsom::Color::Space::ScRgb:
        return {LinearToSrgb(color.red), LinearToSrgb(color.green), LinearToSrgb(color.blue), alpha};
    case Xpsom::Color::Space::Context:
        // Without colour management the first three channels are read as RGB.
        if (color.channels.size() >= 3)
            return {std::clamp<double>(color.channels[0], 0, 1), std::clamp<double>(color.channels[1], 0, 1),
                    std::clamp<double>(color.channels[2], 0, 1), alpha};
        return {0, 0, 0, alpha};
    case Xpsom::Color::Space::Srgb:
        break;
    }
    return {color.red, color.green, color.blue, alpha};
}

void PaintBrush(cairo_t* cr, const Xpsom::Brush& brush, const Xpsom::Rect&, RenderContext&) {
    const auto* solid = std::get_if<Xpsom::SolidColorBrush>(&brush);
    if (!solid) return;
    const DeviceColor color = ToDeviceColor(solid->color);
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha * std::clamp(solid->opacity, 0.0, 1.0));
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace Brindle::Runtime::Raster
