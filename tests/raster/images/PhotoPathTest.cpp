// The reduced JPEG decode chosen from the drawn size, and the job's
// decoded-image cache shared by its pages.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "raster/fixtures/BrushFixtures.h"
#include "platform/Imaging.h"
#include "runtime/raster/images/Images.h"
#include "runtime/raster/images/ImageCache.h"
#include "runtime/raster/images/Jpeg.h"
#include "runtime/opc/PartName.h"
#include "runtime/xpsom/PartResources.h"
#include "support/ScopedEnvironment.h"

// After the platform's headers, which define TRUE and FALSE first.
#include <jpeglib.h>

namespace Brindle::Testing {
namespace {

using namespace Runtime::Xpsom;
using namespace Runtime::Raster;

struct ScaleCase {
    const char* name;
    int width, height;
    double drawnWidth, drawnHeight;
    int eighths;
};

class DecodeScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(DecodeScale, IsTheSmallestThatStillCoversTheDrawnSize) {
    const ScaleCase& c = GetParam();
    EXPECT_EQ(ChooseDecodeEighths(c.width, c.height, c.drawnWidth, c.drawnHeight), c.eighths);
}

INSTANTIATE_TEST_SUITE_P(
    DrawnSizes, DecodeScale,
    testing::Values(
        // A camera photo printed 4 x 6 in at 300 dpi: 1500 x 2250 at 3/8.
        ScaleCase{"Photo4x6At300", 4000, 6000, 1200, 1800, 3}, ScaleCase{"ExactlyOneEighth", 4000, 6000, 500, 750, 1},
        ScaleCase{"OnePixelPastOneEighth", 4000, 6000, 501, 750, 2},
        ScaleCase{"RoundingNoiseDoesNotBumpTheScale", 4000, 6000, 1500.0000001, 2250, 3},
        ScaleCase{"TheTallerAxisDecides", 4000, 6000, 1200, 4000, 6},
        ScaleCase{"TheWiderAxisDecides", 4000, 6000, 3100, 10, 7},
        ScaleCase{"FullSize", 4000, 6000, 4000, 6000, 8}, ScaleCase{"EnlargedStaysFull", 800, 600, 1600, 1200, 8},
        // libjpeg rounds the scaled size up: 4001 / 8 gives 501 pixels.
        ScaleCase{"OddSizeRoundsUp", 4001, 9, 501, 2, 1}, ScaleCase{"Tiny", 4000, 6000, 1, 1, 1},
        ScaleCase{"NotANumberDecodesFull", 4000, 6000, NAN, 100, 8},
        ScaleCase{"InfiniteDecodesFull", 4000, 6000, 100, INFINITY, 8}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

// A JPEG of width x height pixels: red left half, blue right half.
Bytes HalvesJpeg(int width, int height, int dpi = 96) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb.insert(rgb.end(), {std::uint8_t(x < width / 2 ? 255 : 0), 0, std::uint8_t(x < width / 2 ? 0 : 255)});
    return EncodeJpeg(width, height, rgb, 3, dpi);
}

ImageBrush WholeImageBrush(std::shared_ptr<const ImageSource> source, const Rect& viewbox, const Rect& viewport) {
    ImageBrush brush;
    brush.imageSource = std::move(source);
    brush.viewbox = viewbox;
    brush.viewport = viewport;
    return brush;
}

// The bytes the cache counts for an opaque image decoded at M/8.
std::uint64_t CachedBytesAt(int width, int height, int eighths) {
    const std::uint64_t pixels =
        4ull * ((std::uint64_t(width) * eighths + 7) / 8) * ((std::uint64_t(height) * eighths + 7) / 8);
    return pixels + pixels / 3;
}

struct DrawnCase {
    const char* name;
    double deviceScale;            // device pixels per page unit
    Rect viewport;                 // page units
    std::optional<Matrix> transform;
    int eighths;                   // of the 640 x 480 image at 96 dpi
};

class PhotoDecode : public testing::TestWithParam<DrawnCase> {};

TEST_P(PhotoDecode, TakesTheScaleFromTheWholeTransform) {
    const DrawnCase& c = GetParam();
    RenderContext context = MakeContext();
    const auto source = MakeImageSource(HalvesJpeg(640, 480), XPS_IMAGE_TYPE_JPEG, "/Photo.jpg");
    ImageBrush brush = WholeImageBrush(source, {0, 0, 640, 480}, c.viewport);
    brush.transform = c.transform;
    TestSurface surface(200, 200, c.deviceScale);
    surface.Paint(brush, {0, 0, 1000, 1000}, context);
    EXPECT_EQ(context.caches.images->Decodes(), 1u);
    EXPECT_EQ(context.caches.images->HeldBytes(), CachedBytesAt(640, 480, c.eighths));
}

INSTANTIATE_TEST_SUITE_P(
    Transforms, PhotoDecode,
    testing::Values(
        // 640 x 480 drawn 80 x 60 device pixels: 1/8.
        DrawnCase{"Viewport", 1, {0, 0, 80, 60}, std::nullopt, 1},
        DrawnCase{"DeviceScale", 3, {0, 0, 80, 60}, std::nullopt, 3},
        DrawnCase{"BrushTransform", 1, {0, 0, 80, 60}, Matrix{4, 0, 0, 4, 0, 0}, 4},
        // Turned a quarter: the image's width runs down the page.
        DrawnCase{"Rotated", 1, {0, 0, 160, 60}, Matrix{0, 1, -1, 0, 100, 0}, 2},
        // Stretched unevenly: the wider axis decides.
        DrawnCase{"Anisotropic", 1, {0, 0, 80, 300}, std::nullopt, 5}),
    [](const testing::TestParamInfo<DrawnCase>& info) { return info.param.name; });

TEST(PhotoDecode, ReducedDecodeDrawsTheSamePicture) {
    RenderContext context = MakeContext();
    const auto source = MakeImageSource(HalvesJpeg(640, 480), XPS_IMAGE_TYPE_JPEG, "/Photo.jpg");
    TestSurface surface(80, 60);
    surface.Paint(WholeImageBrush(source, {0, 0, 640, 480}, {0, 0, 80, 60}), {0, 0, 80, 60}, context);
    EXPECT_PRED3(Near, surface.At(10, 30), Red, 8);
    EXPECT_PRED3(Near, surface.At(70, 30), Blue, 8);
    EXPECT_PRED3(Near, surface.At(0, 0), Red, 8);
    EXPECT_PRED3(Near, surface.At(79, 59), Blue, 8);
}

// libjpeg's own decode of the file at `eighths`/8, as 32-bit BGRX rows.
std::vector<std::uint8_t> LibjpegDecode(const Bytes& file, int eighths, int& width, int& height) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = static_cast<unsigned>(eighths);
    info.scale_denom = 8;
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + std::size_t(info.output_scanline) * width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

// The options with their samples filled with noise.
JpegOptions WithNoise(JpegOptions options) {
    unsigned seed = 2024;
    for (int i = 0; i < options.width * options.height * options.components; ++i) {
        seed = seed * 1103515245u + 12345u;
        options.samples.push_back(static_cast<std::uint8_t>(seed >> 24));
    }
    return options;
}

// The file decoded at `eighths`/8 by libjpeg alone and by DecodeJpeg, of
// the same size (else it throws).
struct BothDecodes {
    BothDecodes(const Bytes& file, int eighths)
        : expected(LibjpegDecode(file, eighths, width, height)), image(DecodeJpeg(file, "/Photo.jpg", {}, eighths)) {
        if (image.width != width || image.height != height) throw std::runtime_error("the two sizes differ");
        cairo_surface_flush(image.surface.get());
        pixels = cairo_image_surface_get_data(image.surface.get());
        stride = cairo_image_surface_get_stride(image.surface.get());
    }
    int width = 0, height = 0;
    std::vector<std::uint8_t> expected;  // libjpeg's BGRX rows, back to back
    DecodedImage image;
    const std::uint8_t* pixels = nullptr;  // the image's rows, `stride` bytes apart
    int stride = 0;
};

struct ThirdsCase {
    const char* name;
    JpegOptions options;  // samples filled with noise by the test
};

class ThirdsDecode : public testing::TestWithParam<ThirdsCase> {};

// A decode at 3/8 runs its own inverse DCT in place of libjpeg's: the
// pixels must be libjpeg's within rounding, whatever the block layout.
TEST_P(ThirdsDecode, MatchesLibjpegsOwnReducedDecode) {
    const Bytes file = EncodeJpeg(WithNoise(GetParam().options));
    const BothDecodes both(file, 3);
    int largest = 0;
    double total = 0;
    for (int y = 0; y < both.height; ++y)
        for (int x = 0; x < both.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int difference = std::abs(both.pixels[y * both.stride + 4 * x + c] -
                                                both.expected[(y * both.width + x) * 4 + c]);
                largest = std::max(largest, difference);
                total += difference;
            }
    EXPECT_LE(largest, 4);
    EXPECT_LE(total / (both.width * both.height * 3), 0.5);
}

JpegOptions Thirds(int width, int height, int components, int quality) {
    JpegOptions options;
    options.width = width;
    options.height = height;
    options.components = components;
    options.quality = quality;
    options.fullChroma = true;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ThirdsDecode,
    testing::Values(
        // Edges that cut the last blocks short, and quantization steps past 1.
        ThirdsCase{"FullChromaCutBlocks", Thirds(45, 37, 3, 75)},
        // Halved colour: only the luminance is decoded at 3/8, the colour at 6/8.
        ThirdsCase{"HalvedChroma", [] {
                       JpegOptions options = Thirds(64, 48, 3, 100);
                       options.fullChroma = false;
                       return options;
                   }()},
        ThirdsCase{"Grey", Thirds(33, 20, 1, 90)},
        // 64 blocks a row: 192 samples at 3/8, a whole number of libjpeg's
        // row alignment, so its rows lie back to back with no padding and a
        // write past a row's last block lands in the next row.
        ThirdsCase{"UnpaddedRows", Thirds(512, 24, 1, 90)},
        ThirdsCase{"Progressive", [] {
                       JpegOptions options = Thirds(40, 40, 3, 85);
                       options.progressive = true;
                       return options;
                   }()},
        ThirdsCase{"RestartMarkers", [] {
                       JpegOptions options = Thirds(64, 64, 3, 60);
                       options.restartRows = 1;
                       return options;
                   }()}),
    [](const testing::TestParamInfo<ThirdsCase>& info) { return info.param.name; });

struct HuffmanCase {
    const char* name;
    JpegOptions options;
};

class HuffmanDecode : public testing::TestWithParam<HuffmanCase> {};

// The decoder reads the coded data itself, in libjpeg's place: at the
// scales where the inverse DCT is libjpeg's own, every pixel must be the
// one libjpeg decodes.
TEST_P(HuffmanDecode, GivesLibjpegsPixelsExactly) {
    const Bytes file = EncodeJpeg(GetParam().options);
    for (const int eighths : {8, 4, 1}) {
        const BothDecodes both(file, eighths);
        const int rowBytes = both.width * 4;
        int differing = 0;
        for (int y = 0; y < both.height; ++y)
            differing += std::memcmp(both.pixels + y * both.stride, &both.expected[std::size_t(y) * rowBytes],
                                     rowBytes) != 0;
        EXPECT_EQ(differing, 0) << "rows differ at " << eighths << "/8";
    }
}

JpegOptions Coded(int width, int height, int components, int quality, bool fullChroma) {
    JpegOptions options = Thirds(width, height, components, quality);
    options.fullChroma = fullChroma;
    return WithNoise(options);
}

// Smooth shading with a few hard edges: long runs of zeros (runs of 16
// included) and ends of block, where noise gives dense blocks.
JpegOptions SmoothWithEdges(int width, int height) {
    JpegOptions options = Thirds(width, height, 3, 92);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inside = (x / 13 + y / 9) % 3 == 0;
            options.samples.push_back(static_cast<std::uint8_t>(x * 255 / width));
            options.samples.push_back(static_cast<std::uint8_t>(inside ? 240 : y * 200 / height));
            options.samples.push_back(static_cast<std::uint8_t>(inside ? 10 : 128));
        }
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HuffmanDecode,
    testing::Values(
        // Dense blocks of large values: codes past one lookup, extra bits of
        // every size.
        HuffmanCase{"FullChromaAtQuality100", Coded(67, 45, 3, 100, true)},
        HuffmanCase{"HalvedChroma", Coded(64, 48, 3, 75, false)},
        HuffmanCase{"GreyAtQuality20", Coded(41, 30, 1, 20, true)},
        HuffmanCase{"SmoothWithEdges", SmoothWithEdges(96, 64)},
        HuffmanCase{"OptimizedTables", [] {
                        JpegOptions options = SmoothWithEdges(80, 56);
                        options.optimizeCoding = true;
                        return options;
                    }()},
        HuffmanCase{"RestartEveryRow", [] {
                        JpegOptions options = Coded(64, 64, 3, 90, false);
                        options.restartRows = 1;
                        return options;
                    }()},
        HuffmanCase{"RestartEveryThreeMcus", [] {
                        JpegOptions options = Coded(56, 40, 3, 85, true);
                        options.restartMcus = 3;
                        return options;
                    }()}),
    [](const testing::TestParamInfo<HuffmanCase>& info) { return info.param.name; });

// An image source over a stream on the given global memory block.
std::shared_ptr<const ImageSource> ImageSourceOnBlock(HGLOBAL block) {
    ComPtr<IStream> stream;
    ComPtr<IOpcPartUri> name;
    auto source = std::make_shared<ImageSource>();
    source->partName = "/Photo.jpg";
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || FAILED(Runtime::Opc::MakePartName(u"/Photo.jpg", &name)) ||
        FAILED(MakeImageResource(stream.Get(), XPS_IMAGE_TYPE_JPEG, name.Get(), &source->image)))
        throw std::runtime_error("no image source");
    return source;
}

ComPtr<IStream> StreamOf(const ImageSource& source) {
    ComPtr<IStream> stream;
    if (FAILED(source.image->GetStream(&stream))) throw std::runtime_error("no stream");
    return stream;
}

// A part in a moveable memory block is decoded where it lies; while the
// image file is open, the block may not grow past its capacity (which would
// move it under the decoder), and once it is closed it may again.
TEST(ImagePart, InAMoveableBlockIsReadInPlaceAndHeldStillWhileOpen) {
    RenderContext context = MakeContext();
    const auto source = MakeImageSource(HalvesJpeg(64, 48), XPS_IMAGE_TYPE_JPEG, "/Photo.jpg");
    const ComPtr<IStream> stream = StreamOf(*source);
    HGLOBAL block = nullptr;
    ASSERT_TRUE(SUCCEEDED(GetHGlobalFromStream(stream.Get(), &block)));
    ULARGE_INTEGER larger{};
    larger.QuadPart = 4ull << 20;
    {
        const ImageFile file = OpenImage(*source, context);
        const void* where = GlobalLock(block);
        GlobalUnlock(block);
        EXPECT_EQ(static_cast<const void*>(file.bytes.data()), where);
        EXPECT_TRUE(FAILED(stream->SetSize(larger)));
        EXPECT_EQ(LoadImage(file, 8, context)->width, 64);
    }
    EXPECT_TRUE(SUCCEEDED(stream->SetSize(larger)));
}

// The filter's copies of parts are fixed blocks (the handle is the address):
// read in place too, and kept alive by the image file after the image
// resource, and with it every other reference to the stream, is gone.
TEST(ImagePart, InAFixedBlockIsReadInPlaceAndOutlivesItsResource) {
    RenderContext context = MakeContext();
    const Bytes jpeg = HalvesJpeg(64, 48);
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, jpeg.size());
    ASSERT_NE(block, nullptr);
    std::memcpy(block, jpeg.data(), jpeg.size());
    auto source = ImageSourceOnBlock(block);
    const ImageFile file = OpenImage(*source, context);
    EXPECT_EQ(static_cast<const void*>(file.bytes.data()), static_cast<const void*>(block));
    source.reset();
    const ImagePtr image = LoadImage(file, 8, context);
    ASSERT_EQ(image->width, 64);
    cairo_surface_flush(image->surface.get());
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image->surface.get()));
    const std::uint32_t pixel = pixels[24 * 64 + 8];  // cairo's native-endian xRGB
    EXPECT_PRED3(Near, (Rgba{int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF), 255}), Red, 8);
}

TEST(ImageCache, ATenPageJobOfOnePhotoDecodesItOnce) {
    RenderContext job = MakeContext();
    const Bytes photo = HalvesJpeg(1200, 800, 300);
    for (int page = 0; page < 10; ++page) {
        // Each page has its own resources over the same part, as a job's
        // pages arrive one by one.
        RenderContext context = job;
        const auto source = MakeImageSource(photo, XPS_IMAGE_TYPE_JPEG, "/Resources/Photo.jpg");
        TestSurface surface(96, 64);
        surface.Paint(WholeImageBrush(source, {0, 0, 384, 256}, {0, 0, 96, 64}), {0, 0, 96, 64}, context);
        EXPECT_PRED3(Near, surface.At(20, 32), Red, 8) << "page " << page;
        EXPECT_PRED3(Near, surface.At(76, 32), Blue, 8) << "page " << page;
    }
    EXPECT_EQ(job.caches.images->Decodes(), 1u);
    EXPECT_EQ(job.caches.images->Count(), 1u);
}

TEST(ImageCache, DropsTheLeastRecentlyUsedPastItsBound) {
    RenderContext context = MakeContext();
    // Room for two 64 x 64 images (16 KiB of pixels each, plus their halvings).
    context.caches.images = MakeImageCache(2 * CachedBytesAt(64, 64, 8));
    std::vector<std::shared_ptr<const ImageSource>> sources;
    for (int i = 0; i < 3; ++i)
        sources.push_back(MakeImageSource(HalvesJpeg(64, 64), XPS_IMAGE_TYPE_JPEG, "/" + std::to_string(i) + ".jpg"));
    auto draw = [&](int i) {
        TestSurface surface(64, 64);
        surface.Paint(WholeImageBrush(sources[i], {0, 0, 64, 64}, {0, 0, 64, 64}), {0, 0, 64, 64}, context);
    };
    draw(0);
    draw(1);
    draw(0);  // 0 is now the more recently used
    draw(2);  // 1 goes
    EXPECT_EQ(context.caches.images->Decodes(), 3u);
    EXPECT_EQ(context.caches.images->Count(), 2u);
    EXPECT_LE(context.caches.images->HeldBytes(), context.caches.images->LimitBytes());
    draw(0);
    EXPECT_EQ(context.caches.images->Decodes(), 3u);
    draw(1);
    EXPECT_EQ(context.caches.images->Decodes(), 4u);
}

TEST(ImageCache, AnImageLargerThanTheBoundIsDrawnButNotKeptAndEvictsNothing) {
    RenderContext context = MakeContext();
    // Room for the 8 x 8 logo, not for the 64 x 64 photo.
    context.caches.images = MakeImageCache(CachedBytesAt(8, 8, 8) + 1024);
    const auto logo = MakeImageSource(HalvesJpeg(8, 8), XPS_IMAGE_TYPE_JPEG, "/Logo.jpg");
    const auto photo = MakeImageSource(HalvesJpeg(64, 64), XPS_IMAGE_TYPE_JPEG, "/Big.jpg");
    for (int page = 0; page < 3; ++page) {
        TestSurface surface(64, 64);
        surface.Paint(WholeImageBrush(logo, {0, 0, 8, 8}, {0, 0, 8, 8}), {0, 0, 8, 8}, context);
        surface.Paint(WholeImageBrush(photo, {0, 0, 64, 64}, {0, 0, 64, 64}), {0, 0, 64, 64}, context);
        EXPECT_PRED3(Near, surface.At(10, 10), Red, 8) << "page " << page;
    }
    // The logo once, the photo on every page.
    EXPECT_EQ(context.caches.images->Decodes(), 4u);
    EXPECT_EQ(context.caches.images->Count(), 1u);
}

TEST(ImageCache, TakesItsBoundFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        std::uint64_t bytes;
    };
    for (const Case& c : {Case{nullptr, 8ull << 20}, Case{"64", 64ull << 20}, Case{"0", 0},
                          Case{"lots", 8ull << 20}, Case{"-5", 8ull << 20}, Case{"12MB", 8ull << 20}}) {
        const ScopedEnvironment environment{
            {ImageCacheVariable, c.value ? std::optional<std::string>(c.value) : std::nullopt}};
        EXPECT_EQ(MakeImageCache()->LimitBytes(), c.bytes) << (c.value ? c.value : "unset");
    }
}

}  // namespace
}  // namespace Brindle::Testing
