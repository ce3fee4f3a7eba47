// JPEG XR images into cairo surfaces: the codec's rows unpacked to cairo's
// pixels, premultiplied where the file has alpha; CMYK ones through the
// default CMYK profile.

#include "raster/images/JpegXr.h"

#include "platform/Imaging.h"
#include "raster/images/ColorManagement.h"
#include "raster/images/JpegXrCodec.h"

#include <cstring>
#include <vector>

namespace Brindle::Runtime::Raster {
namespace {

// One cairo pixel, premultiplying straight alpha.
std::uint32_t Pixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a, bool premultiplied) {
    // Rounds to nearest, e.g. r = 200, a = 128 gives (25600 + 127) / 255 = 100; fully opaque or
    // already premultiplied pixels pass through unscaled.
    if (!premultiplied && a != 255) {
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
    }
    // Packed as one 32-bit ARGB word, which cairo reads in native byte order; the memcpy below
    // keeps that order.
    return a << 24 | r << 16 | g << 8 | b;
}

void Unpack(const std::uint8_t* in, JpegXr::Layout layout, bool alpha, std::uint8_t* out, int width) {
    using JpegXr::Layout;
    for (int x = 0; x < width; ++x) {
        // The source offset is computed in size_t so that wide rows cannot overflow int.
        const std::uint8_t* p = in + JpegXr::BytesPerPixel(layout) * static_cast<std::size_t>(x);
        std::uint32_t pixel = 0;
        switch (layout) {
        case Layout::Bgr24:
        case Layout::Bgrx32:
            // The fourth byte of Bgrx32 is ignored and the pixel is opaque.
            pixel = Pixel(p[2], p[1], p[0], 255, true);
            break;
        case Layout::Rgb24:
            pixel = Pixel(p[0], p[1], p[2], 255, true);
            break;
        case Layout::Bgra32:
        case Layout::Pbgra32:
            // Alpha is read only when the header says the image has it; otherwise the fourth byte
            // is dropped. Premultiplied layouts skip the scaling.
            pixel = Pixel(p[2], p[1], p[0], alpha ? p[3] : 255, layout == Layout::Pbgra32);
            break;
        case Layout::Rgba32:
        case Layout::Prgba32:
            pixel = Pixel(p[0], p[1], p[2], alpha ? p[3] : 255, layout == Layout::Prgba32);
            break;
        case Layout::Gray8:
            pixel = Pixel(p[0], p[0], p[0], 255, true);
            break;
        case Layout::Cmyk32:
            // The four CMYK bytes are copied unchanged into the pixel's slot.
            std::memcpy(&pixel, p, 4);  // converted by the CMYK transform afterwards
            break;
        }
        std::memcpy(out + 4 * static_cast<std::size_t>(x), &pixel, 4);
    }
}

}  // namespace

DecodedImage DecodeJpegXr(std::span<const std::uint8_t> file, const std::string& partName,
                          const DecodeProgress& progress) {
    // Every failure message names the part, with the codec's own reason appended.
    auto fail = [&partName](HRESULT status, const std::string& why) {
        return Status{status, "the JPEG XR image " + partName + " cannot be decoded: " + why};
    };
    JpegXr::Decoder decoder;
    if (const std::string error = decoder.Open(file); !error.empty())
        Fail(fail(error == "not a JPEG XR file" ? WINCODEC_ERR_COMPONENTNOTFOUND : WINCODEC_ERR_BADHEADER, error));
    const JpegXr::Info& info = decoder.Header();
    DecodedImage image;
    // The declared size is checked before anything of its size is made.
    image.surface = MakeImageSurface(static_cast<std::uint64_t>(info.width), static_cast<std::uint64_t>(info.height),
                                     !info.alpha, partName);
    image.width = info.width;
    image.height = info.height;
    const Resolution resolution = SettleResolution(info.dpiX, info.dpiY);
    image.dpiX = resolution.x;
    image.dpiY = resolution.y;

    // jxrlib decodes the whole image in one call, into rows of its layout.
    const std::size_t rowBytes = JpegXr::BytesPerPixel(info.layout) * static_cast<std::size_t>(info.width);
    std::vector<std::uint8_t> rows;
    try {
        // A failed allocation of the whole pixel buffer becomes an out-of-memory failure rather
        // than an escaping exception.
        rows.resize(rowBytes * static_cast<std::size_t>(info.height));
    } catch (const std::bad_alloc&) {
        Fail(fail(E_OUTOFMEMORY, "no memory for its pixels"));
    }
    if (const std::string error = decoder.Decode(rows.data(), rowBytes, progress); !error.empty())
        Fail(fail(WINCODEC_ERR_BADIMAGE, error));
    if (progress) progress();

    // Only a Cmyk32 layout gets a transform; for every other layout it stays null and rows are
    // used as unpacked.
    const PixelTransformPtr cmyk =
        info.layout == JpegXr::Layout::Cmyk32 ? DefaultCmykTransform(false) : PixelTransformPtr{};
    cairo_surface_t* surface = image.surface.get();
    // Flushing before writing the data directly, and marking dirty afterwards, keeps cairo's view
    // of the surface consistent.
    cairo_surface_flush(surface);
    std::uint8_t* pixels = cairo_image_surface_get_data(surface);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    for (int y = 0; y < info.height; ++y) {
        std::uint8_t* row = pixels + stride * static_cast<std::size_t>(y);
        Unpack(rows.data() + rowBytes * static_cast<std::size_t>(y), info.layout, info.alpha, row, info.width);
        // The CMYK conversion runs in place over the row just unpacked.
        if (cmyk) ConvertRow(*cmyk, row, static_cast<std::size_t>(info.width));
    }
    cairo_surface_mark_dirty(surface);
    return image;
}

}  // namespace Brindle::Runtime::Raster
