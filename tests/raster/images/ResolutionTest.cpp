// An image's resolution, which sets its size on the page: what each format
// states, and one rule for all of them when it states none or nonsense.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <limits>

#include "raster/fixtures/BrushFixtures.h"
#include "runtime/raster/images/Images.h"

namespace Brindle::Testing {
namespace {

using namespace Runtime::Raster;

// Builds a 2×2 one-component JPEG whose four samples are all 128, so that only the density fields
// and the Exif block differ between cases; the options arrive by value and this copy is
// overwritten.
Bytes Jpeg(JpegOptions options) {
    options.width = options.height = 2;
    options.components = 1;
    options.samples.assign(4, 128);
    return EncodeJpeg(options);
}
// Fills the JFIF density fields; in the table, unit 1 values are expected back as they stand and
// unit 2 values are multiplied by 2.54, so 100 becomes 254.
JpegOptions Jfif(int unit, int x, int y) {
    JpegOptions options;
    options.densityUnit = unit;
    options.densityX = x;
    options.densityY = y;
    return options;
}
// Starts from JFIF options with the same density on both axes, then chooses whether a JFIF segment
// is written and supplies the Exif bytes; with the defaults there is no JFIF segment, and with
// empty bytes there is no resolution at all.
JpegOptions Exif(Bytes exif, bool jfif = false, int unit = 0, int density = 1) {
    JpegOptions options = Jfif(unit, density, density);
    options.jfif = jfif;
    options.exif = std::move(exif);
    return options;
}
// A 1×1 image; phys holds x, y and unit as the table passes them, and nullopt writes no pHYs
// chunk. With unit 1, 11811 per metre is about 300 per inch (11811 × 0.0254 ≈ 300).
Bytes Png(std::optional<std::array<unsigned, 3>> phys) {
    PngSpec spec = Spec(1, 1, 0, 8, {0});
    spec.phys = phys;
    return EncodePng(spec);
}

// Cuts the bytes down to size; the table cuts an Exif block to 30 bytes so that its resolution
// cannot be read, and expects 96.
Bytes Truncated(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// One table row: a whole encoded file, its format, and the resolution expected on each axis.
struct ResolutionCase {
    const char* name;
    Bytes file;
    XPS_IMAGE_TYPE type;
    double dpiX;
    double dpiY;
};

// The expectations spell out the rule: a resolution with no absolute unit, zero, negative,
// non-finite, out of range, unreadable or given on one axis only gives 96 on both axes. A JFIF
// density with an absolute unit is taken before Exif, while an aspect-only one lets the Exif value
// through.
std::vector<ResolutionCase> Cases() {
    const auto J = XPS_IMAGE_TYPE_JPEG;
    const auto P = XPS_IMAGE_TYPE_PNG;
    const auto T = XPS_IMAGE_TYPE_TIFF;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {
        {"JfifInches", Jpeg(Jfif(1, 300, 150)), J, 300, 150},
        {"JfifCentimetres", Jpeg(Jfif(2, 100, 100)), J, 254, 254},
        {"JfifAspectRatioOnly", Jpeg(Jfif(0, 2, 1)), J, 96, 96},
        {"JfifZero", Jpeg(Jfif(1, 0, 300)), J, 96, 96},
        {"JfifPastTheRange", Jpeg(Jfif(2, 65535, 65535)), J, 96, 96},
        {"NoJfifNoExif", Jpeg(Exif({})), J, 96, 96},
        {"ExifInchesWithoutJfif", Jpeg(Exif(ExifResolution(72, 72, 2))), J, 72, 72},
        {"ExifLittleEndian", Jpeg(Exif(ExifResolution(200, 100, 2, true))), J, 200, 100},
        {"ExifUnitAbsentIsInches", Jpeg(Exif(ExifResolution(150, 150, 0))), J, 150, 150},
        {"ExifCentimetres", Jpeg(Exif(ExifResolution(100, 100, 3))), J, 254, 254},
        {"ExifNoAbsoluteUnit", Jpeg(Exif(ExifResolution(300, 300, 1))), J, 96, 96},
        {"ExifZero", Jpeg(Exif(ExifResolution(0, 0, 2))), J, 96, 96},
        {"ExifAfterAspectOnlyJfif", Jpeg(Exif(ExifResolution(300, 300, 2), true, 0, 1)), J, 300, 300},
        {"JfifBeforeExif", Jpeg(Exif(ExifResolution(300, 300, 2), true, 1, 200)), J, 200, 200},
        {"ExifTruncated", Jpeg(Exif(Truncated(ExifResolution(300, 300, 2), 30))), J, 96, 96},
        {"PngPerMetre", Png(std::array<unsigned, 3>{11811, 5906, 1}), P, 300, 150},
        {"PngNoPhys", Png(std::nullopt), P, 96, 96},
        {"PngUnitUnknown", Png(std::array<unsigned, 3>{11811, 11811, 0}), P, 96, 96},
        {"PngZero", Png(std::array<unsigned, 3>{0, 0, 1}), P, 96, 96},
        {"PngOnePerMetre", Png(std::array<unsigned, 3>{1, 1, 1}), P, 96, 96},
        {"TiffInches", ResolutionTiff(300, 150, RESUNIT_INCH), T, 300, 150},
        {"TiffCentimetres", ResolutionTiff(100, 100, RESUNIT_CENTIMETER), T, 254, 254},
        {"TiffUnitAbsentIsInches", ResolutionTiff(300, 300, std::nullopt), T, 300, 300},
        {"TiffNoAbsoluteUnit", ResolutionTiff(300, 300, RESUNIT_NONE), T, 96, 96},
        {"TiffNoResolution", ResolutionTiff(std::nullopt, std::nullopt, std::nullopt), T, 96, 96},
        {"TiffOneAxisOnly", ResolutionTiff(300, std::nullopt, RESUNIT_INCH), T, 96, 96},
        {"TiffNegative", ResolutionTiff(-300, -300, RESUNIT_INCH), T, 96, 96},
        {"TiffNotANumber", ResolutionTiff(nan, 300, RESUNIT_INCH), T, 96, 96},
        {"TiffAbsurd", ResolutionTiff(1e9f, 1e9f, RESUNIT_INCH), T, 96, 96},
    };
}

class ImageResolution : public testing::TestWithParam<ResolutionCase> {};

// The header that chooses the decode scale and the decoded image agree.
TEST_P(ImageResolution, IsTheStatedOneOr96) {
    // Each case is checked twice: on the header read by OpenImage and on the image LoadImage
    // produces, both within 0.01.
    const ResolutionCase& c = GetParam();
    RenderContext context = MakeContext();
    const auto source = MakeImageSource(c.file, c.type, "/Images/test");
    const ImageFile file = OpenImage(*source, context);
    EXPECT_NEAR(file.dpiX, c.dpiX, 0.01);
    EXPECT_NEAR(file.dpiY, c.dpiY, 0.01);
    const ImagePtr image = LoadImage(file, 8, context);
    EXPECT_NEAR(image->dpiX, c.dpiX, 0.01);
    EXPECT_NEAR(image->dpiY, c.dpiY, 0.01);
}

// Each case's name becomes its test name, so names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(EachFormat, ImageResolution, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ResolutionCase>& info) { return info.param.name; });

// The rule itself, as JPEG XR's decoder (whose resolution is a float) meets it.
TEST(SettleResolution, KeepsOnlyASaneResolutionOnBothAxes) {
    // Both MinImageDpi and MaxImageDpi are kept as given, so the range is inclusive. A bad value
    // on one axis, such as 0.5 or 100001, resets both axes to 96.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double x, y, expectedX, expectedY;
    } rows[] = {
        {300, 600, 300, 600}, {MinImageDpi, MaxImageDpi, MinImageDpi, MaxImageDpi},
        {0, 0, 96, 96},       {0.5, 300, 96, 96},
        {300, 100001, 96, 96}, {inf, 300, 96, 96},
        {nan, nan, 96, 96},   {-72, -72, 96, 96},
    };
    // On failure, each row reports the input pair it came from.
    for (const Row& row : rows) {
        const Resolution settled = SettleResolution(row.x, row.y);
        EXPECT_EQ(settled.x, row.expectedX) << row.x << " x " << row.y;
        EXPECT_EQ(settled.y, row.expectedY) << row.x << " x " << row.y;
    }
}

}  // namespace
}  // namespace Brindle::Testing
