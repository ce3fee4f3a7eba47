// PNG and JPEG images decoded for image brushes, and the failures of
// damaged, unsupported and oversized images.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "raster/fixtures/BrushFixtures.h"
#include "platform/Imaging.h"
#include "runtime/raster/images/ImageCache.h"
#include "runtime/raster/images/Images.h"
#include "runtime/raster/brushes/BrushPaint.h"
#include "runtime/raster/images/Jpeg.h"
#include "runtime/raster/images/Png.h"

namespace Brindle::Testing {
namespace {

using namespace Runtime::Xpsom;
using namespace Runtime::Raster;

Rgba PixelOf(const DecodedImage& image, int x, int y) {
    cairo_surface_t* surface = image.surface.get();
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t pixel;
    std::memcpy(&pixel, row + 4 * x, 4);
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    const int a = opaque ? 255 : static_cast<int>(pixel >> 24);
    if (a == 0) return Clear;
    auto straight = [a](std::uint32_t c) { return static_cast<int>((c * 255 + a / 2) / a); };
    return {straight(pixel >> 16 & 0xFF), straight(pixel >> 8 & 0xFF), straight(pixel & 0xFF), a};
}

DecodedImage Decode(const Bytes& file, XPS_IMAGE_TYPE type) {
    const DecodeProgress progress = [] {};
    return type == XPS_IMAGE_TYPE_PNG ? DecodePng(file, "/Images/test.png", progress)
                                      : DecodeJpeg(file, "/Images/test.jpg", progress);
}

struct PngCase {
    const char* name;
    PngSpec spec;
    std::vector<Rgba> expected;  // row by row
};

std::vector<PngCase> PngCases() {
    std::vector<PngCase> cases = {
        {"Grey8", Spec(2, 1, 0, 8, {0, 200}), {{0, 0, 0, 255}, {200, 200, 200, 255}}},
        {"Grey1", Spec(3, 1, 0, 1, {1, 0, 1}), {White, {0, 0, 0, 255}, White}},
        {"Grey4", Spec(2, 1, 0, 4, {15, 5}), {White, {85, 85, 85, 255}}},
        {"Grey16", Spec(2, 1, 0, 16, {0xFFFF, 0x8080}), {White, {128, 128, 128, 255}}},
        {"GreyAlpha8", Spec(2, 1, 4, 8, {200, 128, 50, 255}), {{200, 200, 200, 128}, {50, 50, 50, 255}}},
        {"GreyAlpha16", Spec(1, 1, 4, 16, {0xFFFF, 0x4000}), {{255, 255, 255, 64}}},
        {"Rgb8", Spec(2, 1, 2, 8, {255, 0, 0, 0, 0, 255}), {Red, Blue}},
        {"Rgb16", Spec(2, 1, 2, 16, {0xFFFF, 0, 0x8080, 0, 0xFFFF, 0}), {{255, 0, 128, 255}, Green}},
        {"Rgba8", Spec(2, 1, 6, 8, {255, 0, 0, 255, 0, 0, 255, 64}), {Red, {0, 0, 255, 64}}},
        {"Rgba16", Spec(1, 1, 6, 16, {0, 0xFFFF, 0, 0x8080}), {{0, 255, 0, 128}}},
        {"PaletteWithTrns", Spec(2, 1, 3, 8, {0, 1}, {Red, {0, 0, 255, 100}}), {Red, {0, 0, 255, 100}}},
        {"Palette2Bit", Spec(3, 1, 3, 2, {2, 1, 0}, {Red, Green, Blue}), {Blue, Green, Red}},
        {"GreyWithTrnsColour", Spec(2, 1, 0, 8, {0, 200}, {}, {0}), {Clear, {200, 200, 200, 255}}},
        {"RgbWithTrnsColour", Spec(2, 1, 2, 8, {255, 0, 0, 0, 0, 255}, {}, {0, 0, 255}), {Red, Clear}},
    };
    // Interlaced: a 10 x 10 picture whose every pixel differs, so a row
    // taken from the wrong pass shows.
    PngCase interlaced{"InterlacedRgb", Spec(10, 10, 2, 8), {}};
    interlaced.spec.interlaced = true;
    for (unsigned y = 0; y < 10; ++y)
        for (unsigned x = 0; x < 10; ++x) {
            interlaced.spec.samples.insert(interlaced.spec.samples.end(), {x * 25, y * 25, 100});
            interlaced.expected.push_back({static_cast<int>(x * 25), static_cast<int>(y * 25), 100, 255});
        }
    cases.push_back(interlaced);
    return cases;
}

class PngKinds : public testing::TestWithParam<PngCase> {};

TEST_P(PngKinds, DecodeToTheirPixels) {
    const PngCase& c = GetParam();
    const DecodedImage image = Decode(EncodePng(c.spec), XPS_IMAGE_TYPE_PNG);
    ASSERT_EQ(image.width, c.spec.width);
    ASSERT_EQ(image.height, c.spec.height);
    for (int y = 0; y < c.spec.height; ++y)
        for (int x = 0; x < c.spec.width; ++x)
            EXPECT_PRED3(Near, PixelOf(image, x, y), c.expected[y * c.spec.width + x], 2) << "at " << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(EachColourTypeAndDepth, PngKinds, testing::ValuesIn(PngCases()),
                         [](const testing::TestParamInfo<PngCase>& info) { return info.param.name; });

TEST(ImageResolution, ComesFromPhysAndJfifDensityOr96) {
    PngSpec png = Spec(1, 1, 0, 8, {0});
    EXPECT_EQ(Decode(EncodePng(png), XPS_IMAGE_TYPE_PNG).dpiX, 96);
    png.dpi = 300;
    const DecodedImage at300 = Decode(EncodePng(png), XPS_IMAGE_TYPE_PNG);
    EXPECT_EQ(at300.dpiX, 300);
    EXPECT_EQ(at300.dpiY, 300);
    const std::vector<std::uint8_t> grey(64, 100);
    EXPECT_EQ(Decode(EncodeJpeg(8, 8, grey, 1), XPS_IMAGE_TYPE_JPEG).dpiX, 96);
    EXPECT_EQ(Decode(EncodeJpeg(8, 8, grey, 1, 150), XPS_IMAGE_TYPE_JPEG).dpiY, 150);
}

TEST(JpegImages, DecodeGreyRgbAndCmykToOpaquePixels) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            rgb.insert(rgb.end(), {std::uint8_t(x < 16 ? 255 : 0), 0, std::uint8_t(x < 16 ? 0 : 255)});
    const DecodedImage colour = Decode(EncodeJpeg(32, 16, rgb, 3), XPS_IMAGE_TYPE_JPEG);
    EXPECT_PRED3(Near, PixelOf(colour, 4, 8), Red, 8);
    EXPECT_PRED3(Near, PixelOf(colour, 27, 8), Blue, 8);
    const DecodedImage grey = Decode(EncodeJpeg(8, 8, std::vector<std::uint8_t>(64, 100), 1), XPS_IMAGE_TYPE_JPEG);
    EXPECT_PRED3(Near, PixelOf(grey, 3, 3), (Rgba{100, 100, 100, 255}), 2);
    // Full cyan ink over the left half, half black over the right.
    std::vector<std::uint8_t> cmyk;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            cmyk.insert(cmyk.end(), x < 16 ? std::initializer_list<std::uint8_t>{0, 255, 255, 255}
                                           : std::initializer_list<std::uint8_t>{255, 255, 255, 127});
    const DecodedImage inks = Decode(EncodeJpeg(32, 16, cmyk, 4), XPS_IMAGE_TYPE_JPEG);
    EXPECT_PRED3(Near, PixelOf(inks, 4, 8), (Rgba{0, 255, 255, 255}), 8);
    EXPECT_PRED3(Near, PixelOf(inks, 27, 8), (Rgba{127, 127, 127, 255}), 8);
}

// A noisy picture, so that its compressed data is long enough to cut.
Bytes NoisyPng() {
    PngSpec spec = Spec(64, 64, 2, 8);
    unsigned seed = 12345;
    for (int i = 0; i < 64 * 64 * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        spec.samples.push_back(seed >> 24);
    }
    return EncodePng(spec);
}

Bytes NoisyJpeg() {
    std::vector<std::uint8_t> rgb;
    unsigned seed = 54321;
    for (int i = 0; i < 64 * 64 * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        rgb.push_back(static_cast<std::uint8_t>(seed >> 24));
    }
    return EncodeJpeg(64, 64, rgb, 3);
}

// Where a file's coded data starts: past its start-of-scan segment.
std::size_t ScanStart(const Bytes& jpeg) {
    for (std::size_t i = 0; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    throw std::runtime_error("no scan");
}

// Where the coded data's first restart marker is.
std::size_t FirstRestart(const Bytes& jpeg) {
    for (std::size_t i = ScanStart(jpeg); i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xD0) return i;
    throw std::runtime_error("no restart marker");
}

Bytes NoisyJpegWithRestarts() {
    JpegOptions options;
    options.width = options.height = 64;
    unsigned seed = 777;
    for (int i = 0; i < 64 * 64 * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        options.samples.push_back(static_cast<std::uint8_t>(seed >> 24));
    }
    options.restartRows = 1;
    return EncodeJpeg(options);
}

struct BrokenCase {
    const char* name;
    Bytes file;
    XPS_IMAGE_TYPE type;
    HRESULT status;
};

std::vector<BrokenCase> BrokenCases() {
    Bytes png = NoisyPng();
    Bytes cutPng(png.begin(), png.begin() + png.size() / 2);
    Bytes badHeaderCrc = png;
    badHeaderCrc[17] ^= 0x40;  // a byte of the width, under the IHDR checksum
    Bytes badDataCrc = png;
    const std::string_view chunks(reinterpret_cast<const char*>(png.data()), png.size());
    badDataCrc[chunks.find("IDAT") + 40] ^= 0x01;  // a byte of compressed data, under the IDAT checksum
    Bytes jpeg = NoisyJpeg();
    Bytes cutJpeg(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    // 32 one bits in the middle of the coded data: no Huffman code.
    Bytes badCode = jpeg;
    const std::size_t middle = (ScanStart(jpeg) + jpeg.size() - 2) / 2;
    for (std::size_t i = 0; i < 8; i += 2) {
        badCode[middle + i] = 0xFF;
        badCode[middle + i + 1] = 0x00;
    }
    const Bytes restarted = NoisyJpegWithRestarts();
    Bytes wrongRestart = restarted;
    wrongRestart[FirstRestart(restarted) + 1] = 0xD3;  // the fourth where the first is due
    Bytes dataBeforeRestart = restarted;
    dataBeforeRestart.insert(dataBeforeRestart.begin() + static_cast<std::ptrdiff_t>(FirstRestart(restarted)),
                             {0x12, 0x34});
    // Bytes the scan does not account for before its end marker (as when a
    // corrupt code reads as a shorter one and shifts every block after
    // it): a few, which the decoder's reader holds once it reaches the
    // marker, and many, which libjpeg skips to reach it.
    Bytes fewLeft = jpeg, manyLeft = jpeg;
    fewLeft.insert(fewLeft.end() - 2, {0x12, 0x34});
    manyLeft.insert(manyLeft.end() - 2, 36, 0x5A);
    const Bytes text{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    return {
        {"JpegBytesLeftBeforeItsEndMarker", fewLeft, XPS_IMAGE_TYPE_JPEG, WINCODEC_ERR_BADIMAGE},
        {"JpegManyBytesLeftBeforeItsEndMarker", manyLeft, XPS_IMAGE_TYPE_JPEG, WINCODEC_ERR_BADIMAGE},
        {"JpegBadHuffmanCode", badCode, XPS_IMAGE_TYPE_JPEG, WINCODEC_ERR_BADIMAGE},
        {"JpegRestartMarkerOutOfOrder", wrongRestart, XPS_IMAGE_TYPE_JPEG, WINCODEC_ERR_BADIMAGE},
        {"JpegDataBeforeRestartMarker", dataBeforeRestart, XPS_IMAGE_TYPE_JPEG, WINCODEC_ERR_BADIMAGE},
        {"PngCutShort", cutPng, XPS_IMAGE_TYPE_PNG, WINCODEC_ERR_BADIMAGE},
        {"PngHeaderChecksum", badHeaderCrc, XPS_IMAGE_TYPE_PNG, WINCODEC_ERR_BADHEADER},
        {"PngDataChecksum", badDataCrc, XPS_IMAGE_TYPE_PNG, WINCODEC_ERR_BADIMAGE},
        {"PngThatIsText", text, XPS_IMAGE_TYPE_PNG, WINCODEC_ERR_BADHEADER},
        {"JpegCutShort", cutJpeg, XPS_IMAGE_TYPE_JPEG, WINCODEC_ERR_BADIMAGE},
        {"JpegThatIsText", text, XPS_IMAGE_TYPE_JPEG, WINCODEC_ERR_COMPONENTNOTFOUND},
        {"TiffThatIsPng", png, XPS_IMAGE_TYPE_TIFF, WINCODEC_ERR_COMPONENTNOTFOUND},
        {"HdPhoto", png, XPS_IMAGE_TYPE_WDP, WINCODEC_ERR_COMPONENTNOTFOUND},
    };
}

ImageBrush BrushOf(std::shared_ptr<const ImageSource> source, double width, double height) {
    ImageBrush brush;
    brush.imageSource = std::move(source);
    brush.viewbox = {0, 0, width, height};
    brush.viewport = {0, 0, 8, 8};
    return brush;
}

// The failure PaintBrush throws, or a failure with S_OK when it threw none.
Runtime::Failure PaintExpectingFailure(const ImageBrush& brush, RenderContext& context) {
    TestSurface surface(8, 8);
    try {
        surface.Paint(brush, {0, 0, 8, 8}, context);
    } catch (const Runtime::Failure& failure) {
        return failure;
    }
    return Runtime::Failure(Runtime::Status(S_OK, "painted"));
}

class BrokenImages : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenImages, FailThePageNamingThePart) {
    const BrokenCase& c = GetParam();
    RenderContext context = MakeContext();
    const Runtime::Failure failure =
        PaintExpectingFailure(BrushOf(MakeImageSource(c.file, c.type, "/Resources/Broken.img"), 8, 8), context);
    EXPECT_EQ(failure.Code(), c.status) << failure.Reason();
    EXPECT_NE(failure.Reason().find("/Resources/Broken.img"), std::string::npos) << failure.Reason();
}

INSTANTIATE_TEST_SUITE_P(Each, BrokenImages, testing::ValuesIn(BrokenCases()),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST(OversizedImages, AreRefusedFromTheirDeclaredSizeBeforeDecoding) {
    // 100,000 x 100,000 pixels would be 40 GB decoded; the file is tiny.
    for (auto [width, height] : {std::pair{100000u, 100000u}, {40000u, 1u}, {20000u, 20000u}}) {
        RenderContext context = MakeContext();
        const Runtime::Failure failure = PaintExpectingFailure(
            BrushOf(MakeImageSource(PngHeaderOnly(width, height), XPS_IMAGE_TYPE_PNG, "/Resources/Huge.png"), 8, 8),
            context);
        EXPECT_EQ(failure.Code(), WINCODEC_ERR_IMAGESIZEOUTOFRANGE)
            << width << " x " << height << ": " << failure.Reason();
        EXPECT_NE(failure.Reason().find("/Resources/Huge.png"), std::string::npos) << failure.Reason();
    }
}

// The JPEG with its frame header claiming width x height pixels.
Bytes Claiming(Bytes file, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 2; i + 8 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] >= 0xC0 && file[i + 1] <= 0xCF && file[i + 1] != 0xC4 &&
            file[i + 1] != 0xC8 && file[i + 1] != 0xCC) {  // SOFn: length, precision, height, width
            file[i + 5] = static_cast<std::uint8_t>(height >> 8);
            file[i + 6] = static_cast<std::uint8_t>(height);
            file[i + 7] = static_cast<std::uint8_t>(width >> 8);
            file[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    return file;
}

// A small JPEG whose frame header claims width x height pixels.
Bytes JpegClaiming(std::uint16_t width, std::uint16_t height) {
    return Claiming(EncodeJpeg(8, 8, std::vector<std::uint8_t>(64, 90), 1), width, height);
}

Bytes NoisyJpegCoded(bool arithmetic) {
    JpegOptions options;
    options.width = options.height = 64;
    options.arithmetic = arithmetic;
    unsigned seed = 4242;
    for (int i = 0; i < 64 * 64 * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        options.samples.push_back(static_cast<std::uint8_t>(seed >> 24));
    }
    return EncodeJpeg(options);
}

TEST(JpegImages, ArithmeticCodedDecodeAsTheirHuffmanCodedTwins) {
    const DecodedImage huffman = Decode(NoisyJpegCoded(false), XPS_IMAGE_TYPE_JPEG);
    const DecodedImage arithmetic = Decode(NoisyJpegCoded(true), XPS_IMAGE_TYPE_JPEG);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 5) ASSERT_EQ(PixelOf(arithmetic, x, y), PixelOf(huffman, x, y)) << x << ", " << y;
}

// Arithmetic-coded data reads as zeros past its end, and libjpeg decodes on
// from them without a warning: a file of a few hundred bytes claiming
// 65,500 x 65,500 pixels took seconds to decode from nothing. Here 4096 x
// 4096 pixels (262,144 blocks, decoded at 1/8) from 8 x 8 pixels of data,
// progressive and not.
TEST(OversizedImages, AnArithmeticCodedJpegWhoseDataEndsLongBeforeItsImageIsRefused) {
    for (const bool progressive : {false, true}) {
        JpegOptions options;
        options.width = options.height = 8;
        options.components = 1;
        options.samples.assign(64, 90);
        options.arithmetic = true;
        options.progressive = progressive;
        const Bytes file = Claiming(EncodeJpeg(options), 4096, 4096);
        try {
            DecodeJpeg(file, "/Resources/Empty.jpg", [] {}, 1);
            ADD_FAILURE() << "decoded; progressive " << progressive;
        } catch (const Runtime::Failure& failure) {
            EXPECT_EQ(failure.Code(), WINCODEC_ERR_BADIMAGE) << failure.Reason();
            EXPECT_NE(failure.Reason().find("/Resources/Empty.jpg"), std::string::npos) << failure.Reason();
            EXPECT_NE(failure.Reason().find("ends long before"), std::string::npos) << failure.Reason();
        }
    }
}

TEST(OversizedImages, AJpegBombDrawnAtFullSizeIsRefusedBeforeDecoding) {
    // 65,000 x 65,000 pixels from a file of a few hundred bytes, drawn one
    // image pixel to a device pixel: no reduced decode can save it.
    RenderContext context = MakeContext();
    ImageBrush brush = BrushOf(MakeImageSource(JpegClaiming(65000, 65000), XPS_IMAGE_TYPE_JPEG, "/Bomb.jpg"), 8, 8);
    brush.viewbox = brush.viewport = {0, 0, 65000, 65000};
    const Runtime::Failure failure = PaintExpectingFailure(brush, context);
    EXPECT_EQ(failure.Code(), WINCODEC_ERR_IMAGESIZEOUTOFRANGE) << failure.Reason();
    EXPECT_NE(failure.Reason().find("/Bomb.jpg"), std::string::npos) << failure.Reason();
}

TEST(ImageDecoding, AsksWhetherToGoOnAndStopsWhenRefused) {
    RenderContext context = MakeContext();
    const HRESULT cancelled = HRESULT_FROM_WIN32(63);
    int asked = 0;
    context.checkContinue = [&] {
        if (++asked == 2) Runtime::Fail(cancelled, "cancelled");
    };
    PngSpec tall = Spec(1, 1000, 0, 8);
    tall.samples.assign(1000, 7);
    const Runtime::Failure failure = PaintExpectingFailure(
        BrushOf(MakeImageSource(EncodePng(tall), XPS_IMAGE_TYPE_PNG, "/Tall.png"), 8, 8), context);
    EXPECT_EQ(failure.Code(), cancelled);
    EXPECT_EQ(asked, 2);
}

TEST(ImageDecoding, AProgressiveJpegIsAskedWhileItsScansAreRead) {
    // libjpeg reads every scan of a progressive file before it gives the
    // first row; a large photo takes seconds there. Rows come 16 at a time.
    JpegOptions progressive;
    progressive.width = 16;
    progressive.height = 1024;
    progressive.progressive = true;
    for (int i = 0; i < 16 * 1024 * 3; ++i) progressive.samples.push_back(static_cast<std::uint8_t>(i * 7));
    const Bytes file = EncodeJpeg(progressive);
    int asked = 0;
    DecodeJpeg(file, "/Progressive.jpg", [&] { ++asked; });
    EXPECT_GT(asked, 2 * 1024 / 16) << "asked only between rows";

    // A refusal while the scans are read ends the decode as the refusal.
    struct Stop {};
    int refusedAt = 0;
    EXPECT_THROW(DecodeJpeg(file, "/Progressive.jpg", [&] {
                     if (++refusedAt == 3) throw Stop{};
                 }),
                 Stop);
    EXPECT_EQ(refusedAt, 3);
}

TEST(ImageDecoding, IsKeyedByPartNameAndContent) {
    RenderContext context = MakeContext();
    const auto red = MakeImageSource(EncodePng(Spec(1, 1, 2, 8, {255, 0, 0})), XPS_IMAGE_TYPE_PNG, "/Photo.png");
    const auto redAgain = MakeImageSource(EncodePng(Spec(1, 1, 2, 8, {255, 0, 0})), XPS_IMAGE_TYPE_PNG, "/Photo.png");
    const auto blueSameName =
        MakeImageSource(EncodePng(Spec(1, 1, 2, 8, {0, 0, 255})), XPS_IMAGE_TYPE_PNG, "/Photo.png");
    TestSurface first(4, 4), second(4, 4), third(4, 4);
    first.Paint(BrushOf(red, 1, 1), {0, 0, 4, 4}, context);
    second.Paint(BrushOf(redAgain, 1, 1), {0, 0, 4, 4}, context);
    EXPECT_EQ(context.caches.images->Decodes(), 1u);
    // Another job's part of the same name holds another picture: it must
    // not be drawn from the first one's pixels.
    third.Paint(BrushOf(blueSameName, 1, 1), {0, 0, 4, 4}, context);
    EXPECT_EQ(context.caches.images->Decodes(), 2u);
    EXPECT_PRED3(Near, second.At(2, 2), Red, 1);
    EXPECT_PRED3(Near, third.At(2, 2), Blue, 1);
}

}  // namespace
}  // namespace Brindle::Testing
