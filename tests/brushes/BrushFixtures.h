#pragma once
// What the brush tests share: a small cairo surface to paint brushes on and
// read pixels from, and image files made in memory.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/raster/RenderContext.h"

namespace Brindle::Testing {

using Bytes = std::vector<std::uint8_t>;

// A pixel with straight (not premultiplied) channels 0..255.
struct Rgba {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgba& pixel);
// Whether every channel is within `tolerance` of the expected one.
bool Near(const Rgba& actual, const Rgba& expected, int tolerance = 3);

inline constexpr Rgba Red{255, 0, 0, 255};
inline constexpr Rgba Green{0, 255, 0, 255};
inline constexpr Rgba Blue{0, 0, 255, 255};
inline constexpr Rgba White{255, 255, 255, 255};
inline constexpr Rgba Clear{0, 0, 0, 0};

// A transparent ARGB32 surface of width x height device pixels whose user
// space is scaled by `scale` device pixels per unit.
class TestSurface {
public:
    TestSurface(int width, int height, double scale = 1);
    ~TestSurface();
    TestSurface(const TestSurface&) = delete;
    TestSurface& operator=(const TestSurface&) = delete;

    // Paints the brush over the whole surface (or over `clip`, in user
    // units), with `bounds` as the element's bounding box.
    void Paint(const Runtime::Xpsom::Brush& brush, const Runtime::Xpsom::Rect& bounds,
               Runtime::Raster::RenderContext& context);
    void Paint(const Runtime::Xpsom::Brush& brush, const Runtime::Xpsom::Rect& bounds);
    void Paint(const Runtime::Xpsom::Brush& brush, const Runtime::Xpsom::Rect& bounds,
               const Runtime::Xpsom::Rect& clip, Runtime::Raster::RenderContext& context);
    // The device pixel at (x, y).
    Rgba At(int x, int y) const;
    cairo_t* Context() const { return cr; }

private:
    cairo_surface_t* surface;
    cairo_t* cr;
    double scale;
};

Runtime::Raster::RenderContext MakeContext();

Runtime::Xpsom::Color Srgb(Rgba pixel);
Runtime::Xpsom::Color ScRgb(float red, float green, float blue, float alpha = 1);

// A PNG file as libpng writes it. `samples` holds one value per channel
// per pixel, row by row, at the file's bit depth; rows are packed here.
struct PngSpec {
    int width = 1;
    int height = 1;
    int colorType = 2;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<unsigned> samples;
    std::vector<Rgba> palette;     // palette images: colours, with alpha written as tRNS when any is < 255
    std::vector<unsigned> transparentColor;  // grey or RGB images: the tRNS colour (1 or 3 samples)
    double dpi = 0;                // 0: no pHYs chunk
    std::vector<std::uint8_t> iccProfile;  // empty: no iCCP chunk
    int gamma = 0;                 // gAMA: 100000 times the file's gamma; 0: no chunk
    bool srgb = false;             // an sRGB chunk
};
inline PngSpec Spec(int width, int height, int colorType, int bitDepth, std::vector<unsigned> samples = {},
                    std::vector<Rgba> palette = {}, std::vector<unsigned> transparentColor = {}) {
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = colorType;
    spec.bitDepth = bitDepth;
    spec.samples = std::move(samples);
    spec.palette = std::move(palette);
    spec.transparentColor = std::move(transparentColor);
    return spec;
}
Bytes EncodePng(const PngSpec& spec);

// A PNG file that declares width x height pixels of 8-bit grey and carries
// only a few bytes of image data.
Bytes PngHeaderOnly(std::uint32_t width, std::uint32_t height);

// A baseline JPEG file of 8-bit RGB, grey or CMYK samples (by `components`:
// 3, 1 or 4) at the given density. libjpeg marks CMYK files as Adobe's, whose
// samples are the inks inverted (255: no ink).
Bytes EncodeJpeg(int width, int height, const std::vector<std::uint8_t>& samples, int components, int dpi = 0);

// A JPEG file with the choices the encoder offers. CMYK samples (4
// components) are written as Adobe's inverted inks, as libjpeg does.
struct JpegOptions {
    int width = 1;
    int height = 1;
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK
    std::vector<std::uint8_t> samples;
    bool progressive = false;
    bool ycck = false;            // CMYK stored as YCCK
    int restartRows = 0;          // a restart marker every that many MCU rows
    int restartMcus = 0;          // or every that many MCUs
    bool optimizeCoding = false;  // Huffman tables made for the image, not the standard ones
    int quality = 100;            // libjpeg's scale, 1 to 100
    bool fullChroma = false;      // colour at full resolution (4:4:4), not halved both ways
    Bytes iccProfile;             // written into APP2 markers, split when long
};
Bytes EncodeJpeg(const JpegOptions& spec);

// A colour profile part as the object model holds it.
std::shared_ptr<const Runtime::Xpsom::ColorProfile> MakeColorProfile(const Bytes& profile,
                                                                     const std::string& partName);

// An image source over the file, as the object model holds it.
std::shared_ptr<const Runtime::Xpsom::ImageSource> MakeImageSource(const Bytes& file, XPS_IMAGE_TYPE type,
                                                                   const std::string& partName);

}  // namespace Brindle::Testing
