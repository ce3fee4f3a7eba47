// TIFF images: every kind a producer writes, made here with libtiff a few
// pixels each, drawn as libtiff's own RGBA reading of the same file draws
// them.

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "raster/fixtures/BrushFixtures.h"
#include "runtime/raster/images/ColorManagement.h"
#include "runtime/raster/images/Tiff.h"

namespace Brindle::Testing {
namespace {

using namespace Runtime::Raster;

// Describes one TIFF kind to generate. The defaults give an uncompressed, contiguous, strip-based
// 8-bit RGB image of 19×21 pixels. samples counts every sample, the extra alpha included.
struct TiffSpec {
    const char* name;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t extra = 0;  // EXTRASAMPLE_ASSOCALPHA or _UNASSALPHA: one more sample
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    bool tiled = false;
    bool secondImage = false;  // a second, different image after the first
    std::uint32_t width = 19;  // odd sizes, so that strips, tiles and bytes do not line up
    std::uint32_t height = 21;
};

// Sample c of pixel (x, y), as a fraction 0..1: a pattern that changes
// across both axes and between channels.
double Fraction(std::uint32_t x, std::uint32_t y, int c) { return ((x * 7 + y * 13 + c * 29) % 31) / 30.0; }

// mkstemp creates a unique empty file by replacing the Xs. The descriptor is closed at once
// because libtiff and the streams open the file again by its path. If mkstemp fails, there is
// nothing to close and the path is still returned.
std::filesystem::path TemporaryPath() {
    char path[] = "/tmp/brindle-tiff-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor >= 0) close(descriptor);
    return path;
}

// Writes one complete image directory. variant shifts the channel index passed to Fraction, so a
// second call with a different variant writes different pixels. Every image is given 150 by 75
// pixels per inch, which the tests expect back.
void WriteImage(TIFF* tiff, const TiffSpec& spec, int variant) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, spec.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, spec.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, spec.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, spec.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, spec.planar);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 75.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // One extra sample is declared, of the kind the spec names.
    if (spec.extra) {
        const std::uint16_t kinds[] = {spec.extra};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (spec.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    // For YCbCr, JPEGCOLORMODE_RGB has libtiff accept RGB scanlines and convert them itself, so
    // the row builder below can write RGB samples for every kind.
    if (spec.compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
        if (spec.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // The palette has 2^bits entries of 16-bit values. Each 8-bit value is multiplied by 257, so
    // that 255 maps to 65535. For example, i = 1 and c = 1 give (37 + 91) % 256 = 128, stored as
    // 32896.
    std::vector<std::uint16_t> palette[3];
    if (spec.photometric == PHOTOMETRIC_PALETTE) {
        for (auto& channel : palette) channel.resize(std::size_t{1} << spec.bits);
        for (std::size_t i = 0; i < palette[0].size(); ++i)
            for (int c = 0; c < 3; ++c) palette[c][i] = static_cast<std::uint16_t>(((i * 37 + c * 91) % 256) * 257);
        TIFFSetField(tiff, TIFFTAG_COLORMAP, palette[0].data(), palette[1].data(), palette[2].data());
    }
    const int channels = spec.samples;
    // Separate planes hold one channel each, while contiguous data is a single plane holding every
    // channel. maxValue is 1 for 1-bit samples, 15 for 4-bit and 255 for 8-bit.
    const int planes = spec.planar == PLANARCONFIG_SEPARATE ? channels : 1;
    const int perPlane = channels / planes;
    const std::uint32_t maxValue = (1u << spec.bits) - 1;
    // One row of one plane, packed as the file stores it.
    auto row = [&](std::uint32_t y, int plane, std::uint32_t width) {
        // The byte count is rounded up to whole bytes, with 8 zero bytes to spare. For example, 19
        // pixels of 1 bit need (19 + 7) / 8 = 3 bytes, so 11 are allocated.
        std::vector<std::uint8_t> bytes((std::size_t{width} * perPlane * spec.bits + 7) / 8 + 8, 0);
        for (std::uint32_t x = 0; x < width; ++x)
            for (int k = 0; k < perPlane; ++k) {
                // c is the channel number across all planes, so that Fraction sees the same
                // channel whether or not the data is planar.
                const int c = plane * perPlane + k;
                std::uint32_t value = static_cast<std::uint32_t>(Fraction(x, y, c + variant) * maxValue + 0.5);
                // Associated alpha: colour samples never above the alpha.
                if (spec.extra == EXTRASAMPLE_ASSOCALPHA && c < channels - 1)
                    value = value * static_cast<std::uint32_t>(Fraction(x, y, channels - 1 + variant) * maxValue + 0.5) /
                            maxValue;
                const std::size_t index = std::size_t{x} * perPlane + k;
                // 16-bit samples are copied in host byte order, the order libtiff's write calls
                // take.
                if (spec.bits == 16) {
                    const auto sample = static_cast<std::uint16_t>(value);
                    std::memcpy(bytes.data() + 2 * index, &sample, 2);
                } else if (spec.bits == 8) {
                    bytes[index] = static_cast<std::uint8_t>(value);
                } else {
                    // Samples under 8 bits are packed from the high bit down. With 4 bits, sample
                    // 0 shifts by 4 into the high nibble and sample 1 by 0 into the low one; with
                    // 1 bit, sample 3 shifts by 4.
                    const std::size_t bit = index * spec.bits;
                    bytes[bit / 8] |= static_cast<std::uint8_t>(value << (8 - spec.bits - bit % 8));
                }
            }
        return bytes;
    };
    if (spec.tiled) {
        // With 16-pixel tiles, a 19×21 image needs 2×2 tiles, and the right and bottom tiles reach
        // past the image.
        constexpr std::uint32_t Tile = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, Tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, Tile);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t top = 0; top < spec.height; top += Tile)
                for (std::uint32_t left = 0; left < spec.width; left += Tile) {
                    // Tiles are cleared first, so rows and columns outside the image are written
                    // as zeros.
                    std::fill(tile.begin(), tile.end(), 0);
                    // Bytes in one tile row: the tile's byte size divided by its 16 rows.
                    const std::size_t tileRow = tile.size() / Tile;
                    for (std::uint32_t y = 0; y < Tile && top + y < spec.height; ++y) {
                        const std::vector<std::uint8_t> full = row(top + y, plane, spec.width);
                        // left is a multiple of 16, so its first byte falls on a byte boundary for
                        // any bit depth.
                        const std::size_t start = std::size_t{left} * perPlane * spec.bits / 8;
                        // The copy is capped by the bytes left in the row, so a right-edge tile
                        // takes only the row's remainder and the rest stays zero.
                        const std::size_t count = std::min(tileRow, full.size() - start);
                        std::memcpy(tile.data() + y * tileRow, full.data() + start, count);
                    }
                    TIFFWriteTile(tiff, tile.data(), left, top, 0, static_cast<std::uint16_t>(plane));
                }
    } else {
        // JPEG strips use 16 rows, a multiple of the JPEG block height. Other kinds use 5, so that
        // 21 rows leave a last strip of one row.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, spec.compression == COMPRESSION_JPEG ? 16u : 5u);
        // Scanlines go in order, with every row of plane 0 written before plane 1 when planes are
        // separate.
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < spec.height; ++y) {
                std::vector<std::uint8_t> bytes = row(y, plane, spec.width);
                TIFFWriteScanline(tiff, bytes.data(), y, static_cast<std::uint16_t>(plane));
            }
    }
    // Ends this directory, so that a second WriteImage call starts a new image after it.
    TIFFWriteDirectory(tiff);
}

// libtiff writes to a named file here, so the file goes through a temporary path that is read back
// and removed. An empty result means TIFFOpen failed, which callers assert against.
Bytes MakeTiff(const TiffSpec& spec) {
    // A null handler silences libtiff's warnings while writing.
    TIFFSetWarningHandler(nullptr);
    const std::filesystem::path path = TemporaryPath();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return {};
    WriteImage(tiff, spec, 0);
    // The second image uses variant 5, so its pixels differ from the first, which is the one
    // expected to be drawn.
    if (spec.secondImage) WriteImage(tiff, spec, 5);
    TIFFClose(tiff);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

// libtiff's own reading of the first image: R, G, B, A with alpha
// associated, top row first.
std::vector<std::uint32_t> LibtiffRgba(const Bytes& bytes, std::uint32_t width, std::uint32_t height) {
    // Reads back through a temporary file as well. On a read failure the pixels are cleared, so
    // the caller's size assertion fails instead of comparing zeros.
    const std::filesystem::path path = TemporaryPath();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    std::vector<std::uint32_t> pixels(std::size_t{width} * height);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff) {
        // Rows come out top row first. The final 0 asks libtiff to keep going past errors rather
        // than stop.
        if (!TIFFReadRGBAImageOriented(tiff, width, height, pixels.data(), ORIENTATION_TOPLEFT, 0)) pixels.clear();
        TIFFClose(tiff);
    }
    std::filesystem::remove(path);
    return pixels;
}

// The written CMYK samples (their high byte) through the default CMYK
// profile, as R, G, B, A like libtiff's reading.
std::vector<std::uint32_t> CmykThroughDefaultProfile(const TiffSpec& spec) {
    // Rebuilds the CMYK samples exactly as WriteImage writes them with variant 0, keeping the high
    // byte of 16-bit values: 65535 becomes 255 and 32896 becomes 128.
    const std::uint32_t maxValue = (1u << spec.bits) - 1;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> row(4 * std::size_t{spec.width});
    for (std::uint32_t y = 0; y < spec.height; ++y) {
        for (std::uint32_t x = 0; x < spec.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const auto value = static_cast<std::uint32_t>(Fraction(x, y, c) * maxValue + 0.5);
                row[4 * x + c] = static_cast<std::uint8_t>(spec.bits == 16 ? value >> 8 : value);
            }
        // The transform converts the row in place, from four CMYK bytes to four output bytes per
        // pixel.
        ConvertRow(*DefaultCmykTransform(false), row.data(), spec.width);
        for (std::uint32_t x = 0; x < spec.width; ++x) {
            std::uint32_t cairo;
            std::memcpy(&cairo, row.data() + 4 * x, 4);
            // Read as a host-order word, red is taken from bits 16–23, green from 8–15 and blue
            // from 0–7. They are repacked with red in the low byte and alpha 255 on top, so that
            // TIFFGetR, TIFFGetG, TIFFGetB and TIFFGetA read them as they read libtiff's pixels.
            pixels.push_back((cairo >> 16 & 0xFF) | (cairo >> 8 & 0xFF) << 8 | (cairo & 0xFF) << 16 | 0xFFu << 24);
        }
    }
    return pixels;
}

class TiffKinds : public testing::TestWithParam<TiffSpec> {};

TEST_P(TiffKinds, DrawAsLibtiffReadsThemAtTheirOwnResolution) {
    const TiffSpec& spec = GetParam();
    const Bytes file = MakeTiff(spec);
    ASSERT_FALSE(file.empty());
    // The part name is passed so that failures can report it; the callback does nothing here.
    const DecodedImage image = DecodeTiff(file, "/Resources/image.tif", [] {});
    ASSERT_EQ(image.width, static_cast<int>(spec.width));
    ASSERT_EQ(image.height, static_cast<int>(spec.height));
    EXPECT_DOUBLE_EQ(image.dpiX, 150);
    EXPECT_DOUBLE_EQ(image.dpiY, 75);
    // Only kinds with no extra sample should come out as an RGB24 surface.
    const bool opaque = cairo_image_surface_get_format(image.surface.get()) == CAIRO_FORMAT_RGB24;
    EXPECT_EQ(opaque, spec.extra == 0);

    // CMYK goes through the default CMYK profile, as a CMYK JPEG does,
    // where libtiff's RGBA reading does its own arithmetic (and reads no
    // 16-bit CMYK): its expected pixels are the samples through that profile.
    const std::vector<std::uint32_t> expected = spec.photometric == PHOTOMETRIC_SEPARATED
                                                    ? CmykThroughDefaultProfile(spec)
                                                    : LibtiffRgba(file, spec.width, spec.height);
    ASSERT_EQ(expected.size(), std::size_t{spec.width} * spec.height);
    // One level per channel allows for rounding between the two conversions.
    const int tolerance = 1;
    cairo_surface_flush(image.surface.get());
    const std::uint8_t* data = cairo_image_surface_get_data(image.surface.get());
    const int stride = cairo_image_surface_get_stride(image.surface.get());
    int worst = 0;
    for (std::uint32_t y = 0; y < spec.height; ++y)
        for (std::uint32_t x = 0; x < spec.width; ++x) {
            std::uint32_t pixel;
            // Each row begins at its stride, which can be wider than 4 × width.
            std::memcpy(&pixel, data + static_cast<std::size_t>(stride) * y + 4 * x, 4);
            const std::uint32_t want = expected[std::size_t{y} * spec.width + x];
            // The top byte of an RGB24 pixel is not used, so alpha is taken as 255.
            const int got[4] = {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF),
                                int(opaque ? 255 : pixel >> 24)};
            const int wanted[4] = {int(TIFFGetR(want)), int(TIFFGetG(want)), int(TIFFGetB(want)),
                                   int(TIFFGetA(want))};
            // Keeps the largest difference over every channel of every pixel, and the test's name
            // is reported with it.
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got[c] - wanted[c]));
        }
    EXPECT_LE(worst, tolerance) << spec.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TiffKinds,
    testing::Values(
        TiffSpec{.name = "BilevelG3", .photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .bits = 1,
                 .compression = COMPRESSION_CCITTFAX3},
        TiffSpec{.name = "BilevelG4", .photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .bits = 1,
                 .compression = COMPRESSION_CCITTFAX4},
        TiffSpec{.name = "BilevelPackBits", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .bits = 1,
                 .compression = COMPRESSION_PACKBITS},
        TiffSpec{.name = "Grey8Lzw", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .bits = 8,
                 .compression = COMPRESSION_LZW},
        TiffSpec{.name = "Grey16Deflate", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .bits = 16,
                 .compression = COMPRESSION_ADOBE_DEFLATE},
        TiffSpec{.name = "Palette4", .photometric = PHOTOMETRIC_PALETTE, .samples = 1, .bits = 4},
        TiffSpec{.name = "Palette8PackBits", .photometric = PHOTOMETRIC_PALETTE, .samples = 1, .bits = 8,
                 .compression = COMPRESSION_PACKBITS},
        TiffSpec{.name = "Rgb8"},
        TiffSpec{.name = "Rgb16Lzw", .bits = 16, .compression = COMPRESSION_LZW},
        TiffSpec{.name = "Rgb8Planar", .planar = PLANARCONFIG_SEPARATE},
        TiffSpec{.name = "Rgb8TiledDeflate", .compression = COMPRESSION_ADOBE_DEFLATE, .tiled = true},
        TiffSpec{.name = "RgbaAssociated", .samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA},
        TiffSpec{.name = "RgbaUnassociated16", .samples = 4, .bits = 16, .extra = EXTRASAMPLE_UNASSALPHA},
        TiffSpec{.name = "RgbaUnassociatedTiled", .samples = 4, .extra = EXTRASAMPLE_UNASSALPHA, .tiled = true},
        TiffSpec{.name = "Cmyk8", .photometric = PHOTOMETRIC_SEPARATED, .samples = 4},
        TiffSpec{.name = "Cmyk16Tiled", .photometric = PHOTOMETRIC_SEPARATED, .samples = 4, .bits = 16,
                 .tiled = true},
        TiffSpec{.name = "JpegYcbcr", .photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG,
                 .width = 32, .height = 24},
        TiffSpec{.name = "JpegGrey", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1,
                 .compression = COMPRESSION_JPEG, .width = 24, .height = 16},
        TiffSpec{.name = "TwoImagesDrawsTheFirst", .secondImage = true}),
    [](const testing::TestParamInfo<TiffSpec>& info) { return std::string(info.param.name); });

// A TIFF drawn small is decoded at M/8 of its size, band by band: each
// pixel the mean of the full-size pixels it covers (none left out, none
// empty), its resolution scaled
// so that the image keeps its size on the page.
TEST(TiffImages, DecodeReducedAsTheMeanOfThePixelsEachCovers) {
    // 37×29 pixels, so that no reduced size divides the image evenly.
    for (const TiffSpec& spec : {TiffSpec{.name = "Rgb8", .width = 37, .height = 29},
                                 TiffSpec{.name = "RgbaAssociated", .samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA,
                                          .width = 37, .height = 29},
                                 TiffSpec{.name = "Cmyk8Tiled", .photometric = PHOTOMETRIC_SEPARATED, .samples = 4,
                                          .tiled = true, .width = 37, .height = 29}}) {
        SCOPED_TRACE(spec.name);
        const Bytes file = MakeTiff(spec);
        const DecodedImage full = DecodeTiff(file, "/Resources/image.tif", [] {});
        cairo_surface_flush(full.surface.get());
        const auto* fullPixels = cairo_image_surface_get_data(full.surface.get());
        const int fullStride = cairo_image_surface_get_stride(full.surface.get());
        // The reduced size is rounded up. For example, 3 eighths of 37×29 gives (111 + 7) / 8 = 14
        // by (87 + 7) / 8 = 11, and a resolution of 150 × 14 / 37 ≈ 56.76 across.
        for (const int eighths : {1, 3, 4, 7}) {
            SCOPED_TRACE(eighths);
            const DecodedImage reduced = DecodeTiff(file, "/Resources/image.tif", [] {}, eighths);
            const int width = static_cast<int>((spec.width * eighths + 7) / 8);
            const int height = static_cast<int>((spec.height * eighths + 7) / 8);
            ASSERT_EQ(reduced.width, width);
            ASSERT_EQ(reduced.height, height);
            EXPECT_DOUBLE_EQ(reduced.dpiX, 150.0 * width / spec.width);
            EXPECT_DOUBLE_EQ(reduced.dpiY, 75.0 * height / spec.height);
            cairo_surface_flush(reduced.surface.get());
            const auto* pixels = cairo_image_surface_get_data(reduced.surface.get());
            const int stride = cairo_image_surface_get_stride(reduced.surface.get());
            const bool opaque = spec.extra == 0;
            // Pixel n of a side covers [ceil(n * size / reduced), ceil((n + 1) * size / reduced)).
            auto first = [](int n, int size, int reduced) { return (n * size + reduced - 1) / reduced; };
            const int fullWidth = static_cast<int>(spec.width);
            const int fullHeight = static_cast<int>(spec.height);
            int worst = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < (opaque ? 3 : 4); ++c) {
                        int sum = 0, count = 0;
                        for (int sy = first(y, fullHeight, height); sy < first(y + 1, fullHeight, height); ++sy)
                            for (int sx = first(x, fullWidth, width); sx < first(x + 1, fullWidth, width); ++sx) {
                                sum += fullPixels[sy * fullStride + 4 * sx + c];
                                ++count;
                            }
                        // The mean is rounded to nearest by adding half the count before dividing.
                        const int mean = (sum + count / 2) / count;
                        worst = std::max(worst, std::abs(pixels[y * stride + 4 * x + c] - mean));
                    }
            EXPECT_LE(worst, 1);
        }
    }
}

// Sets the value of a SHORT or LONG tag of a little-endian file's first
// image in place.
void PatchTag(Bytes& file, std::uint16_t tag, std::uint32_t value) {
    // The first directory's offset sits at byte 4. Each 12-byte entry holds the tag, the type, the
    // count, and at +8 the value, written low byte first: two bytes for SHORT, four otherwise.
    // Every entry with the tag is patched, and a file without the tag is left unchanged.
    auto read16 = [&](std::size_t at) { return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8); };
    auto read32 = [&](std::size_t at) { return read16(at) | read16(at + 2) << 16; };
    const std::size_t directory = read32(4);
    for (std::uint32_t i = 0; i < read16(directory); ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (read16(entry) != tag) continue;
        const bool isShort = read16(entry + 2) == TIFF_SHORT;
        for (int b = 0; b < (isShort ? 2 : 4); ++b) file[entry + 8 + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
}

// damage is applied to a good file. status is the code expected on the thrown failure.
struct BrokenTiff {
    const char* name;
    std::function<void(Bytes&)> damage;
    HRESULT status;
    const char* reason;  // a piece of the failure's reason
};

class BrokenTiffs : public testing::TestWithParam<BrokenTiff> {};

TEST_P(BrokenTiffs, FailTheImageWithItsPartNameAndLibtiffsReason) {
    // A 64×64 LZW file is written, then damaged by the case.
    Bytes file = MakeTiff(TiffSpec{.name = "Rgb8Lzw", .compression = COMPRESSION_LZW, .width = 64, .height = 64});
    ASSERT_FALSE(file.empty());
    GetParam().damage(file);
    // Decoding must throw. If it returns, the case fails, and the thrown reason must name both the
    // part and the case's fragment.
    try {
        DecodeTiff(file, "/Resources/broken.tif", [] {});
        ADD_FAILURE() << "decoded";
    } catch (const Runtime::Failure& failure) {
        EXPECT_EQ(failure.Code(), GetParam().status) << failure.Reason();
        EXPECT_NE(failure.Reason().find("/Resources/broken.tif"), std::string::npos) << failure.Reason();
        EXPECT_NE(failure.Reason().find(GetParam().reason), std::string::npos) << failure.Reason();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenTiffs,
    testing::Values(
        BrokenTiff{"NotATiff", [](Bytes& file) { file[0] = 'P'; }, WINCODEC_ERR_COMPONENTNOTFOUND, "not a TIFF file"},
        BrokenTiff{"HeaderCutShort", [](Bytes& file) { file.resize(10); }, WINCODEC_ERR_BADHEADER, "header"},
        // libtiff writes the directory after the image data: cut short, the
        // file loses it.
        BrokenTiff{"FileCutShort", [](Bytes& file) { file.resize(file.size() * 3 / 4); }, WINCODEC_ERR_BADHEADER,
                   "header"},
        BrokenTiff{"WidthPastWhatCanBeDrawn", [](Bytes& file) { PatchTag(file, TIFFTAG_IMAGEWIDTH, 60000); },
                   WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "too large"},
        BrokenTiff{"ABombOfFortyThousandSquare",
                   [](Bytes& file) {
                       // 30000 × 30000 is 900 million pixels.
                       PatchTag(file, TIFFTAG_IMAGEWIDTH, 30000);
                       PatchTag(file, TIFFTAG_IMAGELENGTH, 30000);
                   },
                   WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "too large"},
        BrokenTiff{"StripsPastTheFile",
                   [](Bytes& file) {
                       // 1 << 30 is 1073741824 bytes.
                       PatchTag(file, TIFFTAG_STRIPBYTECOUNTS, 1u << 30);
                   },
                   WINCODEC_ERR_BADIMAGE, "cannot be read"}),
    [](const testing::TestParamInfo<BrokenTiff>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Brindle::Testing
