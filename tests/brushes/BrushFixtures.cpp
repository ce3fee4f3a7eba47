/*
 * Provides test helpers for rendering brushes onto a cairo image surface and reading back
 * straight-alpha pixels. The helpers also build PNG and JPEG files in memory, through libpng and
 * libjpeg, and wrap those bytes as the object model's image and colour profile resources. A test
 * typically encodes an image, wraps it with MakeImageSource, and puts it in a brush. It then
 * paints the brush with TestSurface::Paint and checks pixels with At and Near. Each Paint overload
 * ends in the clip overload, which saves and restores the cairo state around Raster::PaintBrush.
 * That keeps one painting from affecting the next.
 */
#include "BrushFixtures.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <stdexcept>

#include "platform/Com.h"
#include "runtime/xpsom/PartName.h"
#include "runtime/xpsom/PartResources.h"

namespace Brindle::Testing {

using namespace Runtime;

// Prints a pixel as rgba(r, g, b, a) so gtest can show failing pixel comparisons.
std::ostream& operator<<(std::ostream& out, const Rgba& p) {
    return out << "rgba(" << p.red << ", " << p.green << ", " << p.blue << ", " << p.alpha << ")";
}

// Compares channels independently: with the default tolerance of 3, an actual red of 253 against
// an expected 255 passes, while 251 fails.
bool Near(const Rgba& a, const Rgba& e, int tolerance) {
    return std::abs(a.red - e.red) <= tolerance && std::abs(a.green - e.green) <= tolerance &&
           std::abs(a.blue - e.blue) <= tolerance && std::abs(a.alpha - e.alpha) <= tolerance;
}

// The surface starts fully transparent, and cairo_scale makes later drawing coordinates user
// units; at scale 2, one unit covers two device pixels.
TestSurface::TestSurface(int width, int height, double scale)
    : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr(cairo_create(surface)), scale(scale) {
    cairo_scale(cr, scale, scale);
}

// Destroys the context before the surface it draws on.
TestSurface::~TestSurface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Uses the whole surface as the clip, converted to user units: a 40-pixel-wide surface at scale 2
// gives a clip 20 units wide.
void TestSurface::Paint(const Xpsom::Brush& brush, const Xpsom::Rect& bounds, Raster::RenderContext& context) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    Paint(brush, bounds, {0, 0, width / scale, height / scale}, context);
}

// Uses a fresh context, so the brush cache is not shared with other paints.
void TestSurface::Paint(const Xpsom::Brush& brush, const Xpsom::Rect& bounds) {
    Raster::RenderContext context = MakeContext();
    Paint(brush, bounds, context);
}

// Paints inside a saved state so the clip and any state PaintBrush sets are undone afterwards.
void TestSurface::Paint(const Xpsom::Brush& brush, const Xpsom::Rect& bounds, const Xpsom::Rect& clip,
                        Raster::RenderContext& context) {
    cairo_save(cr);
    cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(cr);
    // The transform is read before PaintBrush and compared afterwards, before cairo_restore would
    // hide a change. Only xx, x0 and y0 are compared.
    cairo_matrix_t before;
    cairo_get_matrix(cr, &before);
    Raster::PaintBrush(cr, brush, bounds, context);
    cairo_matrix_t after;
    cairo_get_matrix(cr, &after);
    if (before.xx != after.xx || before.x0 != after.x0 || before.y0 != after.y0)
        throw std::logic_error("PaintBrush left the transform changed");
    cairo_restore(cr);
    // The flush makes the painted pixels visible to At, which reads the surface memory directly.
    cairo_surface_flush(surface);
}

// ARGB32 pixels are native-endian 32-bit words with alpha in the top byte and premultiplied
// colour, so At copies the word and then divides the colour back out.
Rgba TestSurface::At(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t pixel;
    std::copy_n(row + 4 * x, 4, reinterpret_cast<unsigned char*>(&pixel));
    const int a = static_cast<int>(pixel >> 24);
    // Fully transparent pixels carry no colour, and returning here avoids dividing by zero.
    if (a == 0) return Clear;
    // Undoes premultiplication with rounding: for a = 128 and a stored 64, (64 * 255 + 64) / 128
    // gives 128.
    auto straight = [a](std::uint32_t c) { return static_cast<int>((c * 255 + a / 2) / a); };
    return {straight(pixel >> 16 & 0xFF), straight(pixel >> 8 & 0xFF), straight(pixel & 0xFF), a};
}

// Builds a context with a new brush cache and a checkContinue that never stops rendering.
Raster::RenderContext MakeContext() {
    Raster::RenderContext context;
    context.brushCache = Raster::MakeBrushCache();
    context.checkContinue = [] {};
    return context;
}

// Maps 0..255 channels to 0..1 floats (128 becomes about 0.502) and leaves the colour space at
// Color's default.
Xpsom::Color Srgb(Rgba p) {
    Xpsom::Color color;
    color.red = p.red / 255.0f;
    color.green = p.green / 255.0f;
    color.blue = p.blue / 255.0f;
    color.alpha = p.alpha / 255.0f;
    return color;
}

// Sets the scRGB space explicitly and stores the floats unchanged, so values outside 0..1 pass
// through as given.
Xpsom::Color ScRgb(float red, float green, float blue, float alpha) {
    Xpsom::Color color;
    color.space = Xpsom::Color::Space::ScRgb;
    color.red = red;
    color.green = green;
    color.blue = blue;
    color.alpha = alpha;
    return color;
}

namespace {

// Serves as libpng's write callback: the io pointer is the Bytes vector registered in
// png_set_write_fn, and every block libpng emits is appended to it.
void AppendToBytes(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Returns the samples per pixel for a PNG colour type; a palette image has one index sample per
// pixel, which is why it falls under the default.
int Channels(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette indices
    }
}

// Samples packed big-endian at the bit depth, as PNG rows hold them.
Bytes PackRow(const unsigned* samples, std::size_t count, int bitDepth) {
    // At depth 16, each sample takes two bytes, high byte first.
    Bytes row;
    if (bitDepth == 16) {
        for (std::size_t i = 0; i < count; ++i) {
            row.push_back(static_cast<std::uint8_t>(samples[i] >> 8));
            row.push_back(static_cast<std::uint8_t>(samples[i]));
        }
        return row;
    }
    // Depths below 16 pack samples from the most significant bit. Five 2-bit samples fill (10 + 7)
    // / 8 = 2 bytes, and sample 1 starts at bit 2, so it is shifted left by 8 - 2 - 2 = 4 into
    // byte 0. At depth 8 the shift is 0 and each sample gets its own byte.
    row.assign((count * bitDepth + 7) / 8, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bit = i * bitDepth;
        row[bit / 8] |= static_cast<std::uint8_t>(samples[i] << (8 - bitDepth - bit % 8));
    }
    return row;
}

// Computes the bitwise CRC-32 that PNG chunks carry, with the reflected polynomial 0xEDB88320, an
// all-ones start value and a final inversion.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Writes a PNG chunk: a big-endian length that counts only the data, the four type letters, the
// data, then the CRC over type and data (not over the length).
void AppendChunk(Bytes& out, const char* type, const Bytes& data) {
    auto be32 = [&out](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(Crc32(out.data() + start, out.size() - start));
}

}  // namespace

// Returns the PNG file's bytes; all options come from spec, and optional chunks are written only
// when their fields are set.
Bytes EncodePng(const PngSpec& spec) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to this point, so the write structures are freed here
    // and the error becomes an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write the test image");
    }
    png_set_write_fn(png, &out, AppendToBytes, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Splits palette entries into PLTE colours and a parallel list of alphas.
    std::vector<png_color> colors;
    std::vector<png_byte> alphas;
    for (const Rgba& c : spec.palette) {
        colors.push_back({static_cast<png_byte>(c.red), static_cast<png_byte>(c.green), static_cast<png_byte>(c.blue)});
        alphas.push_back(static_cast<png_byte>(c.alpha));
    }
    if (!colors.empty()) png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
    // tRNS for a palette is written only when some entry is not opaque. An all-opaque palette
    // therefore produces no tRNS chunk.
    if (std::any_of(alphas.begin(), alphas.end(), [](png_byte a) { return a < 255; }))
        png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    // One sample sets the grey key and three set the RGB key; this tRNS form marks a single colour
    // transparent in grey or RGB images.
    if (!spec.transparentColor.empty()) {
        png_color_16 color{};
        if (spec.transparentColor.size() == 1) {
            color.gray = static_cast<png_uint_16>(spec.transparentColor[0]);
        } else {
            color.red = static_cast<png_uint_16>(spec.transparentColor[0]);
            color.green = static_cast<png_uint_16>(spec.transparentColor[1]);
            color.blue = static_cast<png_uint_16>(spec.transparentColor[2]);
        }
        png_set_tRNS(png, info, nullptr, 0, &color);
    }
    if (spec.dpi > 0) {
        // pHYs stores pixels per metre, so 96 dpi becomes 96 / 0.0254 = 3779.5, rounded by lround
        // to 3780.
        const auto perMeter = static_cast<png_uint_32>(std::lround(spec.dpi / 0.0254));
        png_set_pHYs(png, info, perMeter, perMeter, PNG_RESOLUTION_METER);
    }
    if (!spec.iccProfile.empty())
        png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE, spec.iccProfile.data(),
                     static_cast<png_uint_32>(spec.iccProfile.size()));
    if (spec.gamma > 0) png_set_gAMA_fixed(png, info, spec.gamma);
    if (spec.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    // Each row takes width times channels samples from spec.samples in order; the packed rows are
    // kept alive in rows until png_write_image has read them through pointers.
    const std::size_t perRow = static_cast<std::size_t>(spec.width) * Channels(spec.colorType);
    std::vector<Bytes> rows;
    for (int y = 0; y < spec.height; ++y)
        rows.push_back(PackRow(spec.samples.data() + perRow * y, perRow, spec.bitDepth));
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Builds the file by hand, without libpng, so the IHDR can claim any size while the data stays
// tiny.
Bytes PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    // Starts with the standard eight-byte PNG signature.
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    // IHDR begins with width and height as big-endian 32-bit values.
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(v >> shift));
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, not interlaced
    AppendChunk(out, "IHDR", header);
    AppendChunk(out, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00});
    AppendChunk(out, "IEND", {});
    return out;
}

namespace {

// Collects libjpeg's output in a memory buffer, which is copied into Bytes and then released with
// std::free.
Bytes Compress(const JpegOptions& spec, int dpi) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(spec.width);
    info.image_height = static_cast<JDIMENSION>(spec.height);
    info.input_components = spec.components;
    // The input colour space must be set before jpeg_set_defaults, which picks its defaults from
    // it.
    info.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : spec.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    // Passing TRUE forces baseline-compatible quantisation tables at any quality.
    jpeg_set_quality(&info, spec.quality, TRUE);
    if (spec.ycck) jpeg_set_colorspace(&info, JCS_YCCK);
    // Sets every component's sampling factors to 1, so chroma is kept at full resolution instead
    // of being subsampled.
    if (spec.fullChroma)
        for (int c = 0; c < info.num_components; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (spec.progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = spec.restartRows;
    if (spec.restartMcus > 0) info.restart_interval = static_cast<unsigned>(spec.restartMcus);
    info.optimize_coding = spec.optimizeCoding ? TRUE : FALSE;
    if (dpi > 0) {
        // A density unit of 1 means dots per inch in the JFIF header.
        info.density_unit = 1;
        info.X_density = info.Y_density = static_cast<UINT16>(dpi);
    }
    jpeg_start_compress(&info, TRUE);
    // The ICC profile is written after jpeg_start_compress and before any scanline, the only point
    // where libjpeg accepts extra markers.
    if (!spec.iccProfile.empty())
        jpeg_write_icc_profile(&info, spec.iccProfile.data(), static_cast<unsigned>(spec.iccProfile.size()));
    const std::size_t perRow = static_cast<std::size_t>(spec.width) * spec.components;
    // Feeds one row at a time from samples, which are width times components bytes per row; the
    // const_cast is there only because libjpeg takes non-const rows.
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(spec.samples.data() + std::size_t{info.next_scanline} * perRow);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace

// Uses JpegOptions' defaults for everything but size, components, samples and density, so quality
// is 100 and coding is baseline.
Bytes EncodeJpeg(int width, int height, const std::vector<std::uint8_t>& samples, int components, int dpi) {
    JpegOptions spec;
    spec.width = width;
    spec.height = height;
    spec.components = components;
    spec.samples = samples;
    return Compress(spec, dpi);
}

// This form writes no density.
Bytes EncodeJpeg(const JpegOptions& spec) { return Compress(spec, 0); }

// Builds the resource on a new memory stream that holds the profile bytes; an empty profile skips
// the write. Every failed step throws std::runtime_error.
std::shared_ptr<const Xpsom::ColorProfile> MakeColorProfile(const Bytes& profile, const std::string& partName) {
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) throw std::runtime_error("no stream");
    ULONG written = 0;
    if (!profile.empty() && FAILED(stream->Write(profile.data(), static_cast<ULONG>(profile.size()), &written)))
        throw std::runtime_error("stream write failed");
    ComPtr<IOpcPartUri> name;
    // The part name is widened char by char, so each byte of partName becomes one UTF-16 unit.
    if (FAILED(Xpsom::MakePartName(std::u16string(partName.begin(), partName.end()), &name)))
        throw std::runtime_error("bad part name");
    auto result = std::make_shared<Xpsom::ColorProfile>();
    result->partName = partName;
    if (FAILED(Xpsom::MakeColorProfileResource(stream.Get(), name.Get(), &result->resource)))
        throw std::runtime_error("no colour profile resource");
    return result;
}

// Follows the same steps as MakeColorProfile, but wraps the bytes as an image of the given type.
std::shared_ptr<const Xpsom::ImageSource> MakeImageSource(const Bytes& file, XPS_IMAGE_TYPE type,
                                                          const std::string& partName) {
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) throw std::runtime_error("no stream");
    ULONG written = 0;
    if (!file.empty() && FAILED(stream->Write(file.data(), static_cast<ULONG>(file.size()), &written)))
        throw std::runtime_error("stream write failed");
    ComPtr<IOpcPartUri> name;
    if (FAILED(Xpsom::MakePartName(std::u16string(partName.begin(), partName.end()), &name)))
        throw std::runtime_error("bad part name");
    auto source = std::make_shared<Xpsom::ImageSource>();
    source->partName = partName;
    if (FAILED(Xpsom::MakeImageResource(stream.Get(), type, name.Get(), &source->image)))
        throw std::runtime_error("no image resource");
    return source;
}

}  // namespace Brindle::Testing
