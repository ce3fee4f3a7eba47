// PNG decoding with libpng. Every colour type and bit depth is expanded by
// libpng to 8-bit RGBA rows (palette and tRNS to alpha, grey to RGB, 16-bit
// scaled down), written straight into the cairo surface's rows, converted to
// sRGB when the file says its colours are others (iCCP, gAMA) and turned
// into cairo's native-endian premultiplied pixels in place.
//
// libpng reports errors by a long jump. The functions that call libpng and
// set the jump point hold no object with a destructor, so the jump skips
// nothing; the owner of libpng's structures lives in their caller.

#include "raster/images/Png.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Imaging.h"
#include "raster/images/ColorManagement.h"

namespace Brindle::Runtime::Raster {
namespace {

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    char message[256] = "";

    PngReader() = default;
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    ~PngReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void OnError(png_structp png, png_const_charp message) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, say) leave the pixels intact.
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep into, std::size_t count) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->position) png_error(png, "the file ends inside its image data");
    std::memcpy(into, reader->data + reader->position, count);
    reader->position += count;
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool opaque = true;
    int passes = 1;
    png_uint_32 pixelsPerMeterX = 0;  // 0: the file gives no resolution
    png_uint_32 pixelsPerMeterY = 0;
    std::size_t rowBytes = 0;  // after the expansion to RGBA
    std::vector<std::uint8_t> iccProfile;  // iCCP, decompressed
    bool srgb = false;                     // an sRGB chunk
    png_fixed_point gamma = 0;             // gAMA, 100000 times the file's gamma; 0: none
};

bool ReadHeader(PngReader& reader, Header& header) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    // The size limit is ours (MakeImageSurface), checked with a clear status.
    png_set_user_limits(reader.png, 0x7fffffff, 0x7fffffff);
    png_set_read_fn(reader.png, &reader, OnRead);
    png_read_info(reader.png, reader.info);
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(reader.png, reader.info, &header.width, &header.height, &bitDepth, &colorType, nullptr, nullptr,
                 nullptr);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(reader.png, reader.info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        header.pixelsPerMeterX = resX;
        header.pixelsPerMeterY = resY;
    }
    png_charp profileName = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(reader.png, reader.info, &profileName, &compression, &profile, &profileLength) && profile)
        header.iccProfile.assign(profile, profile + profileLength);
    int intent = 0;
    header.srgb = png_get_sRGB(reader.png, reader.info, &intent) != 0;
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(reader.png, reader.info, &gamma) && gamma > 0) header.gamma = gamma;
    header.opaque = !(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(reader.png, reader.info, PNG_INFO_tRNS);
    return true;
}

// Asks for every pixel as 8-bit RGBA. libpng allocates its row buffers
// here, for the width the header declares: call it only once that width
// has passed the size check.
bool ExpandToRgba(PngReader& reader, Header& header) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_set_expand(reader.png);
    png_set_scale_16(reader.png);
    png_set_gray_to_rgb(reader.png);
    if (header.opaque) png_set_filler(reader.png, 0xFF, PNG_FILLER_AFTER);
    header.passes = png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    header.rowBytes = png_get_rowbytes(reader.png, reader.info);
    return true;
}

// Rows [first, first + count) of the current pass, `stride` bytes apart.
bool ReadRows(PngReader& reader, std::uint8_t* pixels, int stride, png_uint_32 first, png_uint_32 count) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    for (png_uint_32 y = first; y < first + count; ++y)
        png_read_row(reader.png, pixels + static_cast<std::size_t>(stride) * y, nullptr);
    return true;
}

// R, G, B, A bytes to cairo's native-endian 32-bit pixels, premultiplied.
void ToCairoPixels(std::uint8_t* row, png_uint_32 width) {
    for (png_uint_32 x = 0; x < width; ++x) {
        std::uint8_t* p = row + 4 * std::size_t{x};
        const std::uint32_t a = p[3];
        auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
        const std::uint32_t pixel =
            a << 24 | premultiply(p[0]) << 16 | premultiply(p[1]) << 8 | premultiply(p[2]);
        std::memcpy(p, &pixel, 4);
    }
}

// pHYs holds whole pixels per metre, so a resolution written in dots per
// inch comes back slightly off (192 dpi is stored as 7559, 191.9986 dpi).
// A whole dpi that would be stored as the same value is taken instead, so
// that a viewbox measured in the image's pixels lands on pixel edges.
double DotsPerInch(png_uint_32 pixelsPerMeter) {
    const double exact = pixelsPerMeter * 0.0254;
    const double whole = std::round(exact);
    return std::lround(whole / 0.0254) == static_cast<long>(pixelsPerMeter) ? whole : exact;
}

}  // namespace

DecodedImage DecodePng(std::span<const std::uint8_t> file, const std::string& partName,
                       const DecodeProgress& progress, const ImageProfile* profile) {
    auto fail = [&partName](HRESULT status, const std::string& why) -> Status {
        return Status{status, "the PNG image " + partName + " cannot be decoded: " + why};
    };
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) Fail(fail(WINCODEC_ERR_BADHEADER, "not a PNG file"));

    PngReader reader;
    reader.data = file.data();
    reader.size = file.size();
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
    if (!reader.png) Fail(fail(E_OUTOFMEMORY, "no memory for the decoder"));
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) Fail(fail(E_OUTOFMEMORY, "no memory for the decoder"));

    Header header;
    if (!ReadHeader(reader, header)) Fail(fail(WINCODEC_ERR_BADHEADER, reader.message));
    // A profile given for the image comes first, then the file's own
    // profile, its sRGB chunk, and last its gamma alone. A gamma within
    // half a percent of 1/2.2 is taken as sRGB, as its writers mean.
    PixelTransformPtr transform;
    if (profile)
        transform = TransformForPixels(profile->bytes, PixelKind::Rgba, profile->partName);
    else if (!header.iccProfile.empty())
        transform = TransformForPixels(header.iccProfile, PixelKind::Rgba, "embedded in " + partName);
    else if (!header.srgb && header.gamma > 0 && std::abs(header.gamma - 45455) > 227)
        transform = PowerCurveTransform(100000.0 / header.gamma, PixelKind::Rgba);

    DecodedImage image;
    image.surface = MakeImageSurface(header.width, header.height, header.opaque, partName);
    if (!ExpandToRgba(reader, header)) Fail(fail(WINCODEC_ERR_BADHEADER, reader.message));
    image.width = static_cast<int>(header.width);
    image.height = static_cast<int>(header.height);
    const Resolution resolution =
        SettleResolution(DotsPerInch(header.pixelsPerMeterX), DotsPerInch(header.pixelsPerMeterY));
    image.dpiX = resolution.x;
    image.dpiY = resolution.y;
    if (header.rowBytes != 4 * std::size_t{header.width})
        Fail(fail(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "its pixels do not expand to RGBA"));

    cairo_surface_t* surface = image.surface.get();
    cairo_surface_flush(surface);
    std::uint8_t* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    constexpr png_uint_32 RowsPerStep = 64;
    for (int pass = 0; pass < header.passes; ++pass) {
        for (png_uint_32 y = 0; y < header.height; y += RowsPerStep) {
            const png_uint_32 count = std::min(RowsPerStep, header.height - y);
            if (!ReadRows(reader, pixels, stride, y, count)) Fail(fail(WINCODEC_ERR_BADIMAGE, reader.message));
            if (progress) progress();
        }
    }
    for (png_uint_32 y = 0; y < header.height; ++y) {
        std::uint8_t* row = pixels + static_cast<std::size_t>(stride) * y;
        if (transform) ConvertRow(*transform, row, header.width);
        ToCairoPixels(row, header.width);
    }
    cairo_surface_mark_dirty(surface);
    return image;
}

}  // namespace Brindle::Runtime::Raster
