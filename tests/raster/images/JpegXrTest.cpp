// JPEG XR images, from the shared corpus's one document that holds one.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "raster/fixtures/BrushFixtures.h"
#include "platform/Imaging.h"
#include "runtime/raster/images/Images.h"
#include "runtime/raster/images/JpegXr.h"

namespace Brindle::Testing {
namespace {

using namespace Runtime::Xpsom;
using namespace Runtime::Raster;

const std::filesystem::path Document =
    std::filesystem::path(BRINDLE_SOURCE_DIR) / ".." / "shared" / "corpus" / "xps" / "PAGEJAVA-41.xps";
const char* const PartName = "Documents/1/Resources/Images/PIX_0_0.wdp";

// The part's bytes: a ZIP entry, or the pieces "[0].piece" ... "[n].last.piece"
// that an interleaved package splits it into.
Bytes ReadPart(const std::filesystem::path& package, const std::string& name) {
    int error = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &error);
    if (!archive) return {};
    Bytes bytes;
    auto append = [&](const std::string& entry) {
        zip_stat_t stat;
        if (zip_stat(archive, entry.c_str(), 0, &stat) != 0) return false;
        zip_file_t* file = zip_fopen(archive, entry.c_str(), 0);
        if (!file) return false;
        const std::size_t start = bytes.size();
        bytes.resize(start + stat.size);
        zip_fread(file, bytes.data() + start, stat.size);
        zip_fclose(file);
        return true;
    };
    if (!append(name))
        for (int piece = 0;; ++piece)
            if (!append(name + "/[" + std::to_string(piece) + "].piece")) {
                append(name + "/[" + std::to_string(piece) + "].last.piece");
                break;
            }
    zip_close(archive);
    return bytes;
}

TEST(JpegXrImages, TheCorpusPhotoDecodesAndDraws) {
    if (!std::filesystem::exists(Document)) GTEST_SKIP() << "no corpus at " << Document;
    const Bytes file = ReadPart(Document, PartName);
    ASSERT_FALSE(file.empty());
    const DecodedImage image = DecodeJpegXr(file, "/Images/PIX_0_0.wdp", [] {});
    EXPECT_EQ(image.width, 538);
    EXPECT_EQ(image.height, 475);
    // 32-bit BGRA without a coded alpha plane: opaque.
    EXPECT_EQ(cairo_image_surface_get_format(image.surface.get()), CAIRO_FORMAT_RGB24);

    // Drawn as its page draws it, the picture shows: many colours, not a
    // blank or one flat colour.
    RenderContext context = MakeContext();
    ImageBrush brush;
    brush.imageSource = MakeImageSource(file, XPS_IMAGE_TYPE_WDP, "/Images/PIX_0_0.wdp");
    brush.viewbox = {0, 0, 538, 475};
    brush.viewport = {0, 0, 108, 95};
    TestSurface surface(108, 95);
    surface.Paint(brush, {0, 0, 108, 95}, context);
    std::set<int> colours;
    int opaque = 0;
    for (int y = 0; y < 95; y += 3)
        for (int x = 0; x < 108; x += 3) {
            const Rgba p = surface.At(x, y);
            opaque += p.alpha == 255;
            colours.insert(p.red << 16 | p.green << 8 | p.blue);
        }
    EXPECT_EQ(opaque, 36 * 32);
    EXPECT_GT(colours.size(), 50u);
}

TEST(JpegXrImages, ADamagedFileFailsNamingThePart) {
    if (!std::filesystem::exists(Document)) GTEST_SKIP() << "no corpus at " << Document;
    const Bytes file = ReadPart(Document, PartName);
    ASSERT_GT(file.size(), 1000u);
    for (const Bytes& damaged : {Bytes(file.begin(), file.begin() + 200), Bytes(file.begin(), file.begin() + file.size() / 2)}) {
        try {
            DecodeJpegXr(damaged, "/Images/Cut.wdp", [] {});
            ADD_FAILURE() << damaged.size() << " bytes decoded";
        } catch (const Runtime::Failure& failure) {
            EXPECT_TRUE(failure.Code() == WINCODEC_ERR_BADIMAGE || failure.Code() == WINCODEC_ERR_BADHEADER)
                << failure.Reason();
            EXPECT_NE(failure.Reason().find("/Images/Cut.wdp"), std::string::npos) << failure.Reason();
        }
    }
}

// One byte of the corpus photo's coded data changed, as a fuzz run found it:
// jxrlib's entropy decoder then reads outside its tables. The image fails
// with its reason and the process that asked for it goes on.
TEST(JpegXrImages, CodedDataThatFaultsTheDecoderFailsTheImageOnly) {
    if (!std::filesystem::exists(Document)) GTEST_SKIP() << "no corpus at " << Document;
    Bytes file = ReadPart(Document, PartName);
    ASSERT_EQ(file.size(), 52080u);
    ASSERT_EQ(file[4163], 0x10);
    file[4163] = 0x30;
    try {
        DecodeJpegXr(file, "/Images/Faulting.wdp", [] {});
        ADD_FAILURE() << "decoded";
    } catch (const Runtime::Failure& failure) {
        EXPECT_EQ(failure.Code(), WINCODEC_ERR_BADIMAGE) << failure.Reason();
        EXPECT_NE(failure.Reason().find("/Images/Faulting.wdp"), std::string::npos) << failure.Reason();
    }
}

}  // namespace
}  // namespace Brindle::Testing
