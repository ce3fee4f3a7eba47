#pragma once
// Images of image brushes, decoded into cairo surfaces once per page.
//
// A decoded image is CAIRO_FORMAT_ARGB32 (premultiplied) when it has any
// transparency and CAIRO_FORMAT_RGB24 otherwise, one surface pixel per image
// pixel, with the resolution its file gives (96 dpi when it gives none).

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Codes.h"
#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

// The imaging component's status for image dimensions it will not take.
inline constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = MakeHresult(0x88982F51);

// The most bytes of decoded pixels one image may take (4 bytes a pixel).
// The size a file declares is checked against it before anything is
// allocated, so a small file that claims a huge picture is refused at once.
inline constexpr std::uint64_t MaxDecodedImageBytes = std::uint64_t{1} << 30;

// cairo's image surfaces are at most this many pixels a side.
inline constexpr std::uint32_t MaxImageSide = 32767;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct DecodedImage {
    SurfacePtr surface;
    int width = 0;   // pixels
    int height = 0;  // pixels
    double dpiX = 96;
    double dpiY = 96;
    // The image halved in both directions once, twice, ...: made when it is
    // first drawn that much smaller, kept with the image for the page.
    mutable std::vector<SurfacePtr> halves;
};
using ImagePtr = std::shared_ptr<const DecodedImage>;

// The decoded image of a brush's image source, from the page's cache or
// decoded now. Throws DrawFailure naming the part when the image cannot be
// decoded.
ImagePtr LoadImage(const Xpsom::ImageSource& source, RenderContext& context);

// Called between rows of a long decode; may throw to end it.
using DecodeProgress = std::function<void()>;

// The decoders, on a whole file in memory. Each throws DrawFailure with a
// reason that names `partName`.
DecodedImage DecodePng(std::span<const std::uint8_t> file, const std::string& partName,
                       const DecodeProgress& progress);
DecodedImage DecodeJpeg(std::span<const std::uint8_t> file, const std::string& partName,
                        const DecodeProgress& progress);

// An empty surface for a decoded image of the declared size, or DrawFailure
// when the size is zero, past cairo's limit or past MaxDecodedImageBytes.
SurfacePtr MakeImageSurface(std::uint64_t width, std::uint64_t height, bool opaque, const std::string& partName);

// The image halved `level` times (0: the image itself), each pixel the
// mean of the 2 x 2 pixels it covers (the last row or column repeated when
// the size is odd). `progress` is called every few hundred rows.
cairo_surface_t* ReducedImage(const DecodedImage& image, int level, const DecodeProgress& progress);

// What the brushes of one page keep: decoded images by part name.
class BrushCache {
public:
    std::unordered_map<std::string, ImagePtr> images;
};

}  // namespace Brindle::Runtime::Raster
