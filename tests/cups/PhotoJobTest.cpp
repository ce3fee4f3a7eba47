// Photos sent as JPEG or PNG: placed on the medium as print-scaling asks,
// wrapped into an XPS job of one page, and printed by the print run of any
// job.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <array>
#include <iterator>
#include <string>

#include "PhotoJob.h"
#include "support/ImagingHelpers.h"
#include "support/RunProgram.h"

namespace Brindle::Testing {
namespace {

using Cli::PhotoPlacement;
using Cli::Scaling;

// A 4 x 6 in page is 384 x 576 units.
TEST(PhotoPlacement, FollowsPrintScalingAndTurnsToThePagesOrientation) {
    // Each case places a photo of the given size on the 384 x 576 page; in "fill, wider" the 384 x
    // 384 photo scales by the larger ratio, 576 / 384 = 1.5, to 576 x 576, and is centred at x =
    // (384 - 576) / 2 = -96.
    struct Case {
        const char* name;
        double photoWidth, photoHeight;
        Scaling scaling;
        PhotoPlacement expected;
    } cases[] = {
        {"fit, same shape", 192, 288, Scaling::Fit, {0, 0, 384, 576, false}},
        {"fit, wider: bands above and below", 384, 384, Scaling::Fit, {0, 96, 384, 384, false}},
        {"fill, wider: cut at the sides", 384, 384, Scaling::Fill, {-96, 0, 576, 576, false}},
        {"none keeps the size, centred", 96, 192, Scaling::None, {144, 192, 96, 192, false}},
        {"auto-fit, smaller: its own size", 96, 192, Scaling::AutoFit, {144, 192, 96, 192, false}},
        {"auto-fit, larger: fitted", 768, 768, Scaling::AutoFit, {0, 96, 384, 384, false}},
        {"auto, near the page's shape: filled", 200, 310, Scaling::Auto, {0, -9.6, 384, 595.2, false}},
        {"auto, another shape and smaller: its own size", 96, 96, Scaling::Auto, {144, 240, 96, 96, false}},
        {"a landscape photo turns", 576, 384, Scaling::Fit, {0, 0, 576, 384, true}},
    };
    for (const Case& c : cases) {
        // For "auto, near the page's shape", 200 x 310 is filled: the scale is max(384 / 200, 576
        // / 310) = 1.92, giving 384 x 595.2 at y = (576 - 595.2) / 2 = -9.6.
        const PhotoPlacement placed = Cli::PlacePhoto(c.photoWidth, c.photoHeight, 384, 576, c.scaling);
        // The tolerance allows for sizes such as 595.2 that doubles cannot hold exactly; the
        // landscape case still expects its own 576 x 384, with only `turned` set.
        EXPECT_NEAR(placed.x, c.expected.x, 1e-9) << c.name;
        EXPECT_NEAR(placed.y, c.expected.y, 1e-9) << c.name;
        EXPECT_NEAR(placed.width, c.expected.width, 1e-9) << c.name;
        EXPECT_NEAR(placed.height, c.expected.height, 1e-9) << c.name;
        EXPECT_EQ(placed.turned, c.expected.turned) << c.name;
    }
}

TEST(PhotoJob, IsKnownBySignatureAndScalingByKeyword) {
    // A prefix of neither signature gives no format, and an unknown keyword gives no scaling.
    EXPECT_EQ(Cli::PhotoFormatOf("\xFF\xD8\xFF\xE0"), Cli::PhotoFormat::Jpeg);
    EXPECT_EQ(Cli::PhotoFormatOf("\x89PNG\r\n\x1A\n...."), Cli::PhotoFormat::Png);
    EXPECT_FALSE(Cli::PhotoFormatOf("PK\x03\x04"));
    EXPECT_EQ(Cli::ParseScaling("auto-fit"), Scaling::AutoFit);
    EXPECT_FALSE(Cli::ParseScaling("stretch"));
    // A photo whose header cannot be read makes no job.
    Cli::PhotoPackage package;
    // Only the first bytes of each signature are given, so neither header can be read; the PNG
    // case must fail with the imaging library's bad-header code.
    EXPECT_TRUE(Cli::MakePhotoJob(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 11), Cli::PhotoFormat::Jpeg, 101600,
                                  152400, Scaling::Auto, &package)
                    .Failed());
    EXPECT_EQ(Cli::MakePhotoJob(std::string("\x89PNG\r\n\x1A\n", 8), Cli::PhotoFormat::Png, 101600, 152400,
                                Scaling::Auto, &package)
                  .Code(),
              WINCODEC_ERR_BADHEADER);
    // After both failures the output pieces are still empty.
    EXPECT_TRUE(package.head.empty() && package.tail.empty());
}

// A landscape photo, red on its left half and blue on its right, fitted to
// 4 x 6 in: turned a quarter clockwise, its left half lies at the top.
TEST(PhotoJob, PrintsTheTurnedPhotoOnTheMedium) {
    ApartmentScope apartment;
    const ComPtr<IWICBitmap> bitmap = MakePhotoBitmap(60, 40);
    std::string jpeg;
    {
        // Red and blue halves, through the project's own encoder.
        WICRect all{0, 0, 60, 40};
        ComPtr<IWICBitmapLock> lock;
        // The lock lives in this block, so it is released before EncodeJpeg reads the bitmap.
        ASSERT_EQ(bitmap->Lock(&all, WICBitmapLockWrite, &lock), S_OK);
        UINT size = 0, stride = 0;
        BYTE* data = nullptr;
        lock->GetStride(&stride);
        lock->GetDataPointer(&size, &data);
        for (UINT y = 0; y < 40; ++y)
            for (UINT x = 0; x < 60; ++x) {
                // Rows are addressed by stride, which may exceed 4 bytes times 60.
                BYTE* p = data + y * stride + 4 * x;
                // Bytes 0 and 2 are blue and red: columns 0 to 29 get red, columns 30 to 59 blue,
                // all opaque.
                p[0] = x < 30 ? 0 : 255, p[1] = 0, p[2] = x < 30 ? 255 : 0, p[3] = 255;
            }
    }
    const Bytes encoded = EncodeJpeg(bitmap.Get());
    jpeg.assign(encoded.begin(), encoded.end());
    Cli::PhotoPackage pieces;
    ASSERT_EQ(Cli::MakePhotoJob(jpeg, Cli::PhotoFormat::Jpeg, 101600, 152400, Scaling::Fit, &pieces).Code(), S_OK);
    // The job is the head and tail around the unchanged JPEG bytes.
    const std::string package = pieces.head + jpeg + pieces.tail;

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("brindle-photo-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "photo.xps", std::ios::binary) << package;
    const ProgramResult printed = RunProgram(
        {BRINDLE_BINARY_DIR "/brindle", "print", (folder / "photo.xps").string(), "-o", (folder / "out").string()});
    ASSERT_EQ(printed.exitStatus, 0) << printed.error;
    const ProgramResult extracted =
        RunProgram({BRINDLE_BINARY_DIR "/brindle", "inspect", (folder / "out").string(), "--extract", folder.string()});
    ASSERT_EQ(extracted.exitStatus, 0) << extracted.error;
    std::ifstream in(folder / "page-1.jpg", std::ios::binary);
    const Bytes page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The folder goes before the asserts, so a failure below leaves nothing behind.
    std::filesystem::remove_all(folder);
    const DecodedImage decoded = DecodeJpeg(page);
    ASSERT_EQ(decoded.status, S_OK);
    ASSERT_EQ(decoded.width, 1200u);
    ASSERT_EQ(decoded.height, 1800u);
    const auto at = [&](UINT x, UINT y) {
        const std::size_t i = (std::size_t(y) * decoded.width + x) * 3;
        // Decoded pixels are 3 bytes in blue, green, red order, so this returns them as red,
        // green, blue.
        return std::array<int, 3>{decoded.pixels[i + 2], decoded.pixels[i + 1], decoded.pixels[i]};  // R, G, B
    };
    // The whole page is covered: a 3:2 photo turned fits 4 x 6 exactly.
    EXPECT_GT(at(600, 300)[0], 200) << "red at the top";
    EXPECT_LT(at(600, 300)[2], 60);
    EXPECT_GT(at(600, 1500)[2], 200) << "blue at the bottom";
    EXPECT_LT(at(600, 1500)[0], 60);
    EXPECT_GT(at(5, 900)[0] + at(5, 900)[2], 200) << "no border";
}

}  // namespace
}  // namespace Brindle::Testing
