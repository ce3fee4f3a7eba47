// TIFF decoding with libtiff over the part's bytes in memory. Most kinds go
// through libtiff's RGBA reader, which knows every photometric
// interpretation, bit depth and alpha kind, band by band straight into the
// surface; CMYK is read as its samples and converted by lcms2. libtiff's
// errors and warnings come to the reader, never to standard error, and its
// allocations are bounded by what is left of the job's memory budget.

#include "raster/images/Tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "raster/images/ColorManagement.h"

namespace Brindle::Runtime::Raster {
namespace {

// The rows decoded at once: the band that libtiff's RGBA reader fills
// before it is copied into the surface.
constexpr std::uint32_t RowsPerBand = 64;

// Takes the image's rows at full size, top to bottom, as cairo pixels
// (premultiplied, native-endian), and writes them into the surface, which
// is the image's size or smaller: each surface pixel the mean of the box of
// image pixels it covers (pixel n of a side of `size` image pixels reduced
// to `reduced` covers [ceil(n * size / reduced), ceil((n + 1) * size /
// reduced))). At full size the rows are copied as they come; a large image
// drawn small never has its full size held.
class RowSink {
public:
    RowSink(cairo_surface_t* surface, std::uint32_t width, std::uint32_t height)
        : width(width), height(height), pixels(cairo_image_surface_get_data(surface)),
          stride(static_cast<std::size_t>(cairo_image_surface_get_stride(surface))),
          outWidth(static_cast<std::uint32_t>(cairo_image_surface_get_width(surface))),
          outHeight(static_cast<std::uint32_t>(cairo_image_surface_get_height(surface))) {
        if (outWidth != width || outHeight != height) sums.assign(4 * std::size_t{outWidth}, 0);
    }

    void Put(const std::uint32_t* row) {
        if (sums.empty()) {
            std::memcpy(pixels + stride * next, row, 4 * std::size_t{width});
        } else {
            for (std::uint32_t x = 0; x < width; ++x) {
                const auto out = static_cast<std::uint32_t>(std::uint64_t{x} * outWidth / width);
                for (int c = 0; c < 4; ++c) sums[4 * std::size_t{out} + c] += row[x] >> (8 * c) & 0xFF;
            }
            const auto outRow = static_cast<std::uint32_t>(std::uint64_t{next} * outHeight / height);
            if (next + 1 == height || std::uint64_t{next + 1} * outHeight / height != outRow) Flush(outRow);
        }
        ++next;
    }

private:
    static std::uint32_t First(std::uint32_t n, std::uint32_t size, std::uint32_t reduced) {
        return static_cast<std::uint32_t>((std::uint64_t{n} * size + reduced - 1) / reduced);
    }

    void Flush(std::uint32_t outRow) {
        const std::uint32_t rows = First(outRow + 1, height, outHeight) - First(outRow, height, outHeight);
        auto* target = reinterpret_cast<std::uint32_t*>(pixels + stride * outRow);
        for (std::uint32_t x = 0; x < outWidth; ++x) {
            const std::uint64_t count =
                std::uint64_t{rows} * (First(x + 1, width, outWidth) - First(x, width, outWidth));
            std::uint32_t pixel = 0;
            for (int c = 0; c < 4; ++c) {
                std::uint64_t& sum = sums[4 * std::size_t{x} + c];
                pixel |= static_cast<std::uint32_t>(count ? (sum + count / 2) / count : 0) << (8 * c);
                sum = 0;
            }
            target[x] = pixel;
        }
    }

    const std::uint32_t width;
    const std::uint32_t height;
    std::uint8_t* pixels;
    const std::size_t stride;
    const std::uint32_t outWidth;
    const std::uint32_t outHeight;
    std::uint32_t next = 0;
    std::vector<std::uint64_t> sums;  // per pixel of the output row being gathered, per channel
};

// The part's bytes as the file libtiff reads, and the first error (or, when
// none, the last warning) it reported.
struct TiffSource {
    std::span<const std::uint8_t> bytes;
    toff_t position = 0;
    std::string error;
    std::string warning;
};

tmsize_t OnRead(thandle_t handle, void* into, tmsize_t size) {
    auto* source = static_cast<TiffSource*>(handle);
    if (size <= 0 || source->position >= source->bytes.size()) return 0;
    const auto count = static_cast<tmsize_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), source->bytes.size() - source->position));
    std::memcpy(into, source->bytes.data() + source->position, static_cast<std::size_t>(count));
    source->position += static_cast<toff_t>(count);
    return count;
}

tmsize_t OnWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t OnSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? source->position : whence == SEEK_END ? source->bytes.size() : 0;
    // libtiff passes negative offsets as huge unsigned ones; anything that
    // leaves the file is refused.
    const std::uint64_t target = base + offset;
    if (target > source->bytes.size()) return static_cast<toff_t>(-1);
    source->position = target;
    return target;
}

int OnClose(thandle_t) { return 0; }

toff_t OnSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }

// The bytes lie in memory already: libtiff reads them in place.
int OnMap(thandle_t handle, void** base, toff_t* size) {
    auto* source = static_cast<TiffSource*>(handle);
    *base = const_cast<std::uint8_t*>(source->bytes.data());
    *size = source->bytes.size();
    return 1;
}

void OnUnmap(thandle_t, void*, toff_t) {}

std::string Formatted(const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    return text;
}

int OnError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    auto* source = static_cast<TiffSource*>(user);
    if (source->error.empty()) source->error = Formatted(format, arguments);
    return 1;  // handled: nothing goes to standard error
}

int OnWarning(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    static_cast<TiffSource*>(user)->warning = Formatted(format, arguments);
    return 1;
}

// The open file; closed with this.
class TiffFile {
public:
    TiffFile(std::span<const std::uint8_t> bytes, const std::string& partName) : partName(partName) {
        source.bytes = bytes;
        // Classic TIFF or BigTIFF, in either byte order.
        static constexpr std::uint8_t signatures[4][4] = {
            {'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
        if (bytes.size() < 8 || std::none_of(std::begin(signatures), std::end(signatures), [&](const auto& signature) {
                return std::memcmp(bytes.data(), signature, 4) == 0;
            }))
            Fail(WINCODEC_ERR_COMPONENTNOTFOUND, "not a TIFF file");
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) Fail(E_OUTOFMEMORY, "no memory to open it");
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &source);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &source);
        // No single allocation of libtiff's may pass what the job has left.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(DecodeAllowance()));
        tiff = TIFFClientOpenExt(partName.c_str(), "rm", &source, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap,
                                 OnUnmap, options);
        TIFFOpenOptionsFree(options);
        if (!tiff) Fail(WINCODEC_ERR_BADHEADER, "its header cannot be read");
    }
    ~TiffFile() {
        if (tiff) TIFFClose(tiff);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* Get() const { return tiff; }

    [[noreturn]] void Fail(HRESULT status, const std::string& why) const {
        std::string reason = "the TIFF image " + partName + " cannot be decoded: " + why;
        const std::string& said = source.error.empty() ? source.warning : source.error;
        if (!said.empty()) reason += " (" + said + ")";
        Runtime::Fail(status, reason);
    }

private:
    TiffSource source;
    TIFF* tiff = nullptr;
    const std::string& partName;
};

template <class Value>
Value Tag(TIFF* tiff, ttag_t tag, Value fallback) {
    Value value{};
    return TIFFGetFieldDefaulted(tiff, tag, &value) == 1 ? value : fallback;
}

// The resolution from XResolution, YResolution and ResolutionUnit (inches
// when absent, as baseline TIFF has it; "no absolute unit" states none).
Resolution ReadResolution(TIFF* tiff) {
    float x = 0, y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) != 1 || TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) != 1) return {};
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double perInch = unit == RESUNIT_INCH ? 1 : unit == RESUNIT_CENTIMETER ? 2.54 : 0;
    return SettleResolution(x * perInch, y * perInch);
}

struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t photometric = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 1;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t inkSet = INKSET_CMYK;
    std::uint16_t extraSamples = 0;
    bool alpha = false;
    std::vector<std::uint8_t> iccProfile;
    double dpiX = 96;
    double dpiY = 96;
};

Layout ReadLayout(const TiffFile& file) {
    TIFF* tiff = file.Get();
    Layout layout;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height) != 1)
        file.Fail(WINCODEC_ERR_BADHEADER, "it gives no size");
    layout.samples = Tag<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    layout.bits = Tag<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    layout.planar = Tag<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    layout.inkSet = Tag<std::uint16_t>(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 1)
        layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1 && extraKinds) {
        layout.extraSamples = extraCount;
        for (std::uint16_t i = 0; i < extraCount; ++i)
            if (extraKinds[i] == EXTRASAMPLE_ASSOCALPHA || extraKinds[i] == EXTRASAMPLE_UNASSALPHA) layout.alpha = true;
    }
    std::uint32_t profileLength = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileLength, &profile) == 1 && profile && profileLength > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(profile);
        layout.iccProfile.assign(bytes, bytes + profileLength);
    }
    const Resolution resolution = ReadResolution(tiff);
    layout.dpiX = resolution.x;
    layout.dpiY = resolution.y;
    return layout;
}

bool IsCmyk(const Layout& layout) {
    return layout.photometric == PHOTOMETRIC_SEPARATED && layout.inkSet == INKSET_CMYK &&
           layout.samples - layout.extraSamples == 4 && (layout.bits == 8 || layout.bits == 16) &&
           layout.planar == PLANARCONFIG_CONTIG;
}

// libtiff's RGBA pixels (R, G, B, A bytes, alpha associated) of one row:
// converted through `transform` when given, then written as cairo's
// native-endian 32-bit pixels.
void RgbaRowToCairo(const std::uint32_t* rgba, std::uint32_t width, const PixelTransform* transform, bool alpha,
                    std::uint8_t* row) {
    std::memcpy(row, rgba, 4 * std::size_t{width});
    if (transform) {
        // lcms2 takes straight alpha: undo the association, convert, and
        // associate again below.
        if (alpha)
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* p = row + 4 * std::size_t{x};
                const unsigned a = p[3];
                for (int c = 0; c < 3; ++c) p[c] = a ? static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a)) : 0;
            }
        ConvertRow(*transform, row, width);
    }
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + 4 * std::size_t{x};
        std::uint32_t r = p[0], g = p[1], b = p[2];
        const std::uint32_t a = alpha ? p[3] : 255;
        if (transform && alpha) {
            r = (r * a + 127) / 255;
            g = (g * a + 127) / 255;
            b = (b * a + 127) / 255;
        }
        const std::uint32_t pixel = a << 24 | r << 16 | g << 8 | b;
        std::memcpy(p, &pixel, 4);
    }
}

void DecodeThroughRgba(const TiffFile& file, const Layout& layout, const PixelTransform* transform,
                       const DecodeProgress& progress, RowSink& sink) {
    TIFF* tiff = file.Get();
    char why[1024] = "";
    if (!TIFFRGBAImageOK(tiff, why)) file.Fail(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, why);
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageBegin(&reader, tiff, 0, why)) file.Fail(WINCODEC_ERR_BADIMAGE, why);
    struct End {
        TIFFRGBAImage* reader;
        ~End() { TIFFRGBAImageEnd(reader); }
    } end{&reader};
    reader.req_orientation = ORIENTATION_TOPLEFT;

    std::vector<std::uint32_t> band(std::size_t{layout.width} * std::min(RowsPerBand, layout.height));
    std::vector<std::uint32_t> row(layout.width);
    for (std::uint32_t top = 0; top < layout.height; top += RowsPerBand) {
        const std::uint32_t rows = std::min(RowsPerBand, layout.height - top);
        reader.row_offset = static_cast<int>(top);
        reader.col_offset = 0;
        if (!TIFFRGBAImageGet(&reader, band.data(), layout.width, rows))
            file.Fail(WINCODEC_ERR_BADIMAGE, "its pixels cannot be read");
        for (std::uint32_t y = 0; y < rows; ++y) {
            RgbaRowToCairo(band.data() + std::size_t{y} * layout.width, layout.width, transform, layout.alpha,
                           reinterpret_cast<std::uint8_t*>(row.data()));
            sink.Put(row.data());
        }
        if (progress) progress();
    }
}

// CMYK samples, 8 or 16 bits, read row by row (strips) or a row of tiles
// at a time, their inks converted by lcms2 into opaque pixels.
void DecodeCmyk(const TiffFile& file, const Layout& layout, const PixelTransform& transform,
                const DecodeProgress& progress, RowSink& sink) {
    TIFF* tiff = file.Get();
    const std::size_t bytesPerSample = layout.bits / 8;
    const std::size_t pixelBytes = bytesPerSample * layout.samples;
    // The four inks of a pixel, the most significant byte of each (16-bit
    // samples are in the machine's order once libtiff has read them).
    auto inks = [&](const std::uint8_t* from, std::uint8_t* to) {
        for (std::size_t c = 0; c < 4; ++c) {
            if (bytesPerSample == 1) {
                to[c] = from[c];
            } else {
                std::uint16_t sample;
                std::memcpy(&sample, from + 2 * c, 2);
                to[c] = static_cast<std::uint8_t>(sample >> 8);
            }
        }
    };
    std::vector<std::uint32_t> row(layout.width);
    auto put = [&](std::uint32_t* inked) {
        ConvertRow(transform, reinterpret_cast<std::uint8_t*>(inked), layout.width);
        sink.Put(inked);
    };

    if (TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileSize = TIFFTileSize(tiff);
        if (tileWidth == 0 || tileHeight == 0 || tileSize <= 0 ||
            static_cast<std::uint64_t>(tileSize) < std::uint64_t{tileWidth} * tileHeight * pixelBytes)
            file.Fail(WINCODEC_ERR_BADHEADER, "its tiles have no usable size");
        const std::uint32_t bandRows = std::min(tileHeight, layout.height);
        // One row of tiles, the image's width across, before it is converted.
        if (std::uint64_t{bandRows} * layout.width * 4 > DecodeAllowance())
            file.Fail(E_OUTOFMEMORY, "a row of its tiles does not fit in what is left of the job's memory");
        std::vector<std::uint32_t> band(std::size_t{bandRows} * layout.width);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
        for (std::uint32_t top = 0; top < layout.height; top += tileHeight) {
            const std::uint32_t rows = std::min(tileHeight, layout.height - top);
            for (std::uint32_t left = 0; left < layout.width; left += tileWidth) {
                if (TIFFReadTile(tiff, tile.data(), left, top, 0, 0) < 0)
                    file.Fail(WINCODEC_ERR_BADIMAGE, "a tile cannot be read");
                const std::uint32_t columns = std::min(tileWidth, layout.width - left);
                for (std::uint32_t y = 0; y < rows; ++y) {
                    auto* to = reinterpret_cast<std::uint8_t*>(band.data() + std::size_t{y} * layout.width + left);
                    const std::uint8_t* from = tile.data() + std::size_t{y} * tileWidth * pixelBytes;
                    for (std::uint32_t x = 0; x < columns; ++x) inks(from + x * pixelBytes, to + 4 * std::size_t{x});
                }
            }
            for (std::uint32_t y = 0; y < rows; ++y) put(band.data() + std::size_t{y} * layout.width);
            if (progress) progress();
        }
    } else {
        const tmsize_t lineSize = TIFFScanlineSize(tiff);
        if (lineSize <= 0 || static_cast<std::uint64_t>(lineSize) < std::uint64_t{layout.width} * pixelBytes)
            file.Fail(WINCODEC_ERR_BADHEADER, "its rows have no usable size");
        std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
        for (std::uint32_t y = 0; y < layout.height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), y, 0) < 0)
                file.Fail(WINCODEC_ERR_BADIMAGE, "row " + std::to_string(y) + " cannot be read");
            auto* to = reinterpret_cast<std::uint8_t*>(row.data());
            for (std::uint32_t x = 0; x < layout.width; ++x) inks(line.data() + x * pixelBytes, to + 4 * std::size_t{x});
            put(row.data());
            if (y % RowsPerBand == RowsPerBand - 1 && progress) progress();
        }
    }
}

}  // namespace

ImageHeader ReadTiffHeader(std::span<const std::uint8_t> bytes, const std::string& partName) {
    const TiffFile file(bytes, partName);
    const Layout layout = ReadLayout(file);
    ImageHeader header;
    header.width = static_cast<int>(std::min<std::uint32_t>(layout.width, INT32_MAX));
    header.height = static_cast<int>(std::min<std::uint32_t>(layout.height, INT32_MAX));
    header.dpiX = layout.dpiX;
    header.dpiY = layout.dpiY;
    return header;
}

DecodedImage DecodeTiff(std::span<const std::uint8_t> bytes, const std::string& partName,
                        const DecodeProgress& progress, int eighths, const ImageProfile* profile) {
    const TiffFile file(bytes, partName);
    const Layout layout = ReadLayout(file);
    const bool cmyk = IsCmyk(layout);
    eighths = std::clamp(eighths, 1, 8);

    // The size is refused before libtiff allocates anything for the pixels.
    const std::uint64_t width = (std::uint64_t{layout.width} * eighths + 7) / 8;
    const std::uint64_t height = (std::uint64_t{layout.height} * eighths + 7) / 8;
    DecodedImage image;
    image.surface = MakeImageSurface(eighths == 8 ? layout.width : width, eighths == 8 ? layout.height : height,
                                     cmyk || !layout.alpha, partName, NewPixels::Unset);
    // A reduced decode keeps the image's size on the page.
    image.width = static_cast<int>(cairo_image_surface_get_width(image.surface.get()));
    image.height = static_cast<int>(cairo_image_surface_get_height(image.surface.get()));
    image.dpiX = layout.dpiX * image.width / layout.width;
    image.dpiY = layout.dpiY * image.height / layout.height;

    const std::span<const std::uint8_t> iccProfile =
        profile ? std::span<const std::uint8_t>(profile->bytes) : std::span<const std::uint8_t>(layout.iccProfile);
    const std::string profilePart = profile ? profile->partName : "embedded in " + partName;
    cairo_surface_flush(image.surface.get());
    RowSink sink(image.surface.get(), layout.width, layout.height);
    if (cmyk) {
        const PixelTransformPtr transform = iccProfile.empty()
                                                ? DefaultCmykTransform(false)
                                                : TransformForPixels(iccProfile, PixelKind::Cmyk, profilePart);
        DecodeCmyk(file, layout, *transform, progress, sink);
    } else {
        // A profile describes RGB samples here; grey, bilevel and palette
        // images are drawn with their samples as sRGB.
        PixelTransformPtr transform;
        const bool rgb = layout.photometric == PHOTOMETRIC_RGB || layout.photometric == PHOTOMETRIC_YCBCR;
        if (rgb && !iccProfile.empty()) transform = TransformForPixels(iccProfile, PixelKind::Rgba, profilePart);
        DecodeThroughRgba(file, layout, transform.get(), progress, sink);
    }
    cairo_surface_mark_dirty(image.surface.get());
    return image;
}

}  // namespace Brindle::Runtime::Raster
