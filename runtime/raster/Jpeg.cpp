// JPEG decoding through the imaging service's libjpeg decompressor: rows
// of B, G, R (or grey) bytes, widened into cairo's opaque 32-bit pixels.

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/JpegCodec.h"
#include "platform/Imaging.h"
#include "raster/Images.h"

namespace Brindle::Runtime::Raster {

// Decodes at full size in three steps. First it reads the header. Then it makes an opaque surface
// of the declared size, so an unacceptable size is refused before any pixel is decoded. Last it
// decodes 16 rows at a time into a byte buffer and widens each pixel into the surface.
DecodedImage DecodeJpeg(std::span<const std::uint8_t> file, const std::string& partName,
                        const DecodeProgress& progress) {
    auto fail = [&partName](HRESULT status, const char* why) -> DrawFailure {
        return DrawFailure{status, "the JPEG image " + partName + " cannot be decoded: " + why};
    };
    Jpeg::Decompressor decompressor;
    Jpeg::ImageInfo info;
    HRESULT status = decompressor.Open(file.data(), file.size(), &info);
    if (status == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT) throw fail(status, "its colour space is not grey, RGB or YCbCr");
    if (FAILED(status)) throw fail(status, "its headers are damaged or it is no JPEG file");

    DecodedImage image;
    image.surface = MakeImageSurface(info.width, info.height, true, partName);
    image.width = static_cast<int>(info.width);
    image.height = static_cast<int>(info.height);
    // A resolution of 0 or less counts as none given, so 96 dpi is used instead.
    image.dpiX = info.dpiX > 0 ? info.dpiX : 96;
    image.dpiY = info.dpiY > 0 ? info.dpiY : 96;

    cairo_surface_t* surface = image.surface.get();
    // The surface's bytes are written directly, so cairo is flushed first and the surface is
    // marked dirty after the writes.
    cairo_surface_flush(surface);
    std::uint8_t* pixels = cairo_image_surface_get_data(surface);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    const std::size_t components = static_cast<std::size_t>(info.components);
    constexpr UINT RowsPerStep = 16;
    // The buffer holds 16 rows of `components` bytes a pixel: 1000 pixels wide with 3 components
    // is 48000 bytes.
    std::vector<std::uint8_t> rows(components * info.width * RowsPerStep);
    for (UINT y = 0; y < info.height; y += RowsPerStep) {
        // The last step may be short: a height of 40 reads 16, 16 and then 8 rows.
        const UINT count = std::min(RowsPerStep, info.height - y);
        status = decompressor.ReadRows(y, count, rows.data(), components * info.width);
        if (FAILED(status)) throw fail(status, "its image data is damaged or cut short");
        for (UINT row = 0; row < count; ++row) {
            const std::uint8_t* from = rows.data() + components * info.width * row;
            std::uint8_t* to = pixels + stride * (y + row);
            for (UINT x = 0; x < info.width; ++x, from += components) {
                // Grey times 0x010101 copies the byte into red, green and blue (0x80 gives
                // 0xFF808080). Otherwise from[2] becomes red and from[0] blue. memcpy stores the
                // value in native order, as cairo's 32-bit pixels expect.
                const std::uint32_t pixel = components == 1
                                                ? 0xFF000000u | from[0] * 0x010101u
                                                : 0xFF000000u | std::uint32_t{from[2]} << 16 | from[1] << 8 | from[0];
                std::memcpy(to + 4 * std::size_t{x}, &pixel, 4);
            }
        }
        // Progress runs once per 16 rows and may throw to end the decode, which drops the partly
        // filled image with the exception.
        if (progress) progress();
    }
    cairo_surface_mark_dirty(surface);
    return image;
}

}  // namespace Brindle::Runtime::Raster
