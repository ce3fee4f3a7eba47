// Image colours converted to sRGB: each JPEG kind, embedded and named ICC
// profiles, PNG gamma, ContextColor, the default CMYK profile, and the
// failures of profiles that cannot be used.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "raster/fixtures/BrushFixtures.h"
#include "platform/Imaging.h"
#include "runtime/raster/images/ColorManagement.h"
#include "runtime/raster/images/Images.h"
#include "runtime/raster/brushes/BrushPaint.h"
#include "runtime/raster/images/Jpeg.h"
#include "runtime/raster/images/Png.h"

// After the platform's headers: lcms2 defines TRUE and FALSE as macros.
#include <lcms2.h>

namespace Brindle::Testing {
namespace {

using namespace Runtime::Xpsom;
using namespace Runtime::Raster;

// Reads one pixel from a decoded cairo image surface: the row starts at y times the stride, and
// each pixel is a native 32-bit word with red in bits 16 to 23, green in 8 to 15 and blue in 0 to
// 7. Alpha is reported as 255 whatever the word holds, which suits the opaque images decoded here.
Rgba PixelOf(const DecodedImage& image, int x, int y) {
    const unsigned char* row =
        cairo_image_surface_get_data(image.surface.get()) + y * cairo_image_surface_get_stride(image.surface.get());
    // Copying the four bytes into a word reads the pixel without casting the byte pointer to a
    // wider type.
    std::uint32_t pixel;
    std::memcpy(&pixel, row + 4 * x, 4);
    return {static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF),
            static_cast<int>(pixel & 0xFF), 255};
}

// Progress callback that does nothing, for decoders that require one.
const DecodeProgress NoProgress = [] {};

// A 16 x 16 picture in four 8 x 8 quadrants of the given samples.
std::vector<std::uint8_t> Quadrants(const std::vector<std::vector<std::uint8_t>>& colours) {
    // Each pixel appends every sample of its quadrant's colour, so three-sample colours give 16 x
    // 16 x 3 = 768 bytes and four-sample inks give 1024.
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // y / 8 picks the quadrant row and x / 8 the column; for example (x 12, y 3) gives 0 *
            // 2 + 1, the top-right colour.
            const auto& c = colours[(y / 8) * 2 + x / 8];
            samples.insert(samples.end(), c.begin(), c.end());
        }
    return samples;
}

// One JPEG case: the encoder options and the colour expected in each quadrant after decoding.
struct JpegKind {
    const char* name;
    JpegOptions spec;
    std::vector<Rgba> expected;  // top left, top right, bottom left, bottom right
};

JpegOptions QuadrantJpeg(int components, const std::vector<std::vector<std::uint8_t>>& colours) {
    JpegOptions spec;
    spec.width = spec.height = 16;
    spec.components = components;
    spec.samples = Quadrants(colours);
    return spec;
}

// Seven cases: baseline, progressive and restart-marked RGB, grey, plain CMYK, YCCK and
// progressive CMYK. The four-component cases share one set of inks and expected colours.
std::vector<JpegKind> KindsOfJpeg() {
    const std::vector<std::vector<std::uint8_t>> rgb = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 200, 200}};
    const std::vector<Rgba> rgbExpected = {Red, Green, Blue, {200, 200, 200, 255}};
    // Adobe's inverted inks: 0 is full ink. Cyan, magenta, yellow, half black.
    const std::vector<std::vector<std::uint8_t>> inks = {
        {0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}, {255, 255, 255, 127}};
    // With inverted inks each channel comes out near its ink value scaled by the black sample over
    // 255; the half-black quadrant gives 255 x 127 / 255 = 127 in every channel.
    const std::vector<Rgba> inkExpected = {
        {0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}, {127, 127, 127, 255}};
    // These cases are built as variables so that one option can be set after QuadrantJpeg returns;
    // the braced list below cannot set it.
    JpegKind progressive{"Progressive", QuadrantJpeg(3, rgb), rgbExpected};
    progressive.spec.progressive = true;
    JpegKind restarts{"RestartMarkers", QuadrantJpeg(3, rgb), rgbExpected};
    restarts.spec.restartRows = 1;
    JpegKind ycck{"Ycck", QuadrantJpeg(4, inks), inkExpected};
    ycck.spec.ycck = true;
    JpegKind progressiveCmyk{"ProgressiveCmyk", QuadrantJpeg(4, inks), inkExpected};
    progressiveCmyk.spec.progressive = true;
    return {
        {"BaselineRgb", QuadrantJpeg(3, rgb), rgbExpected},
        progressive,
        restarts,
        {"Grey", QuadrantJpeg(1, {{0}, {60}, {180}, {255}}), {{0, 0, 0, 255}, {60, 60, 60, 255}, {180, 180, 180, 255}, White}},
        {"Cmyk", QuadrantJpeg(4, inks), inkExpected},
        ycck,
        progressiveCmyk,
    };
}

class JpegKinds : public testing::TestWithParam<JpegKind> {};

TEST_P(JpegKinds, DecodeToTheirColours) {
    const JpegKind& c = GetParam();
    const DecodedImage image = DecodeJpeg(EncodeJpeg(c.spec), "/k.jpg", NoProgress);
    // Points 3 and 12 lie 5 pixels inside each 8 x 8 quadrant, away from where colours meet. The
    // tolerance of 6 leaves room for lossy compression.
    const int points[4][2] = {{3, 3}, {12, 3}, {3, 12}, {12, 12}};
    for (int i = 0; i < 4; ++i)
        EXPECT_PRED3(Near, PixelOf(image, points[i][0], points[i][1]), c.expected[i], 6) << "quadrant " << i;
}

INSTANTIATE_TEST_SUITE_P(Each, JpegKinds, testing::ValuesIn(KindsOfJpeg()),
                         [](const testing::TestParamInfo<JpegKind>& info) { return info.param.name; });

// lcms2 profile handles are void pointers, so this deleter lets a unique_ptr close a profile when
// it leaves scope.
struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// The first save with a null buffer only reports the size; the second fills a buffer of exactly
// that size.
Bytes Save(void* profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

// A wide-gamut RGB profile (primaries of Adobe's 1998 space, D65, a pure
// power curve) with `padding` characters of copyright text, so that its
// size can be made larger than one JPEG marker holds.
Bytes WideGamutProfile(double gamma, std::size_t padding = 0) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    // The curve is freed right after the profile is built from it, so nothing later reads the
    // curve.
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    if (padding > 0) {
        cmsMLU* text = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(text, "en", "US", std::string(padding, 'x').c_str());
        cmsWriteTag(profile.get(), cmsSigCopyrightTag, text);
        cmsMLUfree(text);
    }
    return Save(profile.get());
}

// What lcms2 makes of one RGB pixel in `profile`, in sRGB.
Rgba Expected(const Bytes& profile, Rgba in) {
    // Builds the reference result: a perceptual 8-bit RGB transform from the given profile to
    // lcms2's own sRGB. It throws instead of returning a colour when the test's profile cannot be
    // used.
    Profile from(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    Profile srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM t = cmsCreateTransform(from.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!t) throw std::runtime_error("lcms2 cannot use the test's profile");
    const std::uint8_t pixel[3] = {std::uint8_t(in.red), std::uint8_t(in.green), std::uint8_t(in.blue)};
    std::uint8_t out[3];
    cmsDoTransform(t, pixel, out, 1);
    cmsDeleteTransform(t);
    return {out[0], out[1], out[2], 255};
}

// A mid-range colour that a wide-gamut profile visibly moves, unlike pure primaries or white.
constexpr Rgba Sample{120, 160, 90, 255};

// 256 = 16 x 16 pixels, all of the same colour.
JpegOptions FlatJpeg(Rgba colour) {
    JpegOptions spec;
    spec.width = spec.height = 16;
    for (int i = 0; i < 256; ++i)
        spec.samples.insert(spec.samples.end(),
                            {std::uint8_t(colour.red), std::uint8_t(colour.green), std::uint8_t(colour.blue)});
    return spec;
}

// Sum of the absolute channel differences; for example differences of 5, 5 and 3 give 13, which
// counts as far.
bool FarFrom(const Rgba& a, const Rgba& b) {
    return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue) > 12;
}

TEST(EmbeddedProfiles, ConvertJpegAndPngPixelsToSrgb) {
    // The profile spans two APP2 markers.
    const Bytes wide = WideGamutProfile(2.2, 70000);
    // 65519 bytes is the most one APP2 marker holds after its 2 length bytes and 14-byte ICC
    // header, so this size forces the profile to span two markers.
    ASSERT_GT(wide.size(), 65519u);
    const Rgba expected = Expected(wide, Sample);
    // Without this check, a decoder that ignored the profile could still pass, because the sample
    // would already be near the expected colour.
    ASSERT_TRUE(FarFrom(expected, Sample)) << expected;

    JpegOptions jpeg = FlatJpeg(Sample);
    jpeg.iccProfile = wide;
    EXPECT_PRED3(Near, PixelOf(DecodeJpeg(EncodeJpeg(jpeg), "/p.jpg", NoProgress), 8, 8), expected, 3);

    PngSpec png = Spec(1, 1, 2, 8, {unsigned(Sample.red), unsigned(Sample.green), unsigned(Sample.blue)});
    // PNG has no marker limit, so the unpadded profile is used; its curve and primaries match the
    // padded one, so the expected colour is the same.
    png.iccProfile = WideGamutProfile(2.2);
    EXPECT_PRED3(Near, PixelOf(DecodePng(EncodePng(png), "/p.png", NoProgress), 0, 0), expected, 2);
}

TEST(EmbeddedProfiles, ColorConvertedBitmapProfileReplacesTheFilesOwn) {
    const Bytes wide = WideGamutProfile(2.2);
    Profile srgb(cmsCreate_sRGBProfile());
    JpegOptions spec = FlatJpeg(Sample);
    // The file carries an sRGB profile, which would leave Sample unchanged; the expected result is
    // the wide conversion, which shows the source's profile wins.
    spec.iccProfile = Save(srgb.get());
    // Copies the shared ImageSource into a new object whose profile can be set.
    auto source = std::make_shared<ImageSource>(*MakeImageSource(EncodeJpeg(spec), XPS_IMAGE_TYPE_JPEG, "/p.jpg"));
    source->profile = MakeColorProfile(wide, "/Resources/Wide.icc");
    RenderContext context = MakeContext();
    const ImagePtr image = LoadImage(*source, context);
    EXPECT_PRED3(Near, PixelOf(*image, 8, 8), Expected(wide, Sample), 3);
    // The same part without the profile is another image in the cache.
    auto plain = std::make_shared<ImageSource>(*source);
    plain->profile = nullptr;
    EXPECT_PRED3(Near, PixelOf(*LoadImage(*plain, context), 8, 8), Sample, 3);
}

TEST(EmbeddedProfiles, TransformIsBuiltOncePerProfile) {
    const Bytes profile = WideGamutProfile(1.9);  // used by no other test
    // Only the difference in the counter is checked, so transforms built by earlier tests do not
    // matter.
    const std::uint64_t before = TransformsBuilt();
    for (const Rgba colour : {Sample, Rgba{10, 20, 30, 255}, Rgba{200, 100, 50, 255}}) {
        JpegOptions spec = FlatJpeg(colour);
        spec.iccProfile = profile;
        DecodeJpeg(EncodeJpeg(spec), "/p.jpg", NoProgress);
    }
    EXPECT_EQ(TransformsBuilt() - before, 1u);
}

// An RGB profile with sRGB's white and primaries and the given curve.
Bytes SrgbPrimariesProfile(cmsToneCurve* curve) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyY white{0.3127, 0.3290, 1};
    // Only the green primary differs from WideGamutProfile's; white and the red and blue primaries
    // are the same.
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return Save(profile.get());
}

struct SkipCase {
    const char* name;
    std::function<Bytes()> profile;
    bool skipped;
};

class SrgbUnderAnotherName : public testing::TestWithParam<SkipCase> {};

// A profile that is sRGB in all but name leaves the pixels alone (no pass
// over them); one that differs anywhere by more than a step still converts.
TEST_P(SrgbUnderAnotherName, IsNotConvertedThrough) {
    const PixelTransformPtr transform = TransformForPixels(GetParam().profile(), PixelKind::Cairo, "/p.icc");
    EXPECT_EQ(LeavesPixelsAsTheyAre(*transform), GetParam().skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, SrgbUnderAnotherName,
    testing::Values(SkipCase{"Srgb", [] { return Save(Profile(cmsCreate_sRGBProfile()).get()); }, true},
                    SkipCase{"SrgbCurveRebuilt",
                             [] {
                                 // sRGB's piecewise curve as a parametric type 4.
                                 const double parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
                                 // lcms2 type 4 means Y = (aX + b)^g for X at or above d, and Y =
                                 // cX below it; these parameters are sRGB's gamma 2.4, offset
                                 // 0.055, linear slope 1 / 12.92 and threshold 0.04045.
                                 return SrgbPrimariesProfile(cmsBuildParametricToneCurve(nullptr, 4, parameters));
                             },
                             true},
                    SkipCase{"PowerCurveNearSrgbs",
                             [] { return SrgbPrimariesProfile(cmsBuildGamma(nullptr, 2.2)); }, false},
                    SkipCase{"WideGamut", [] { return WideGamutProfile(2.2); }, false}),
    [](const testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

struct GammaCase {
    const char* name;
    // The PNG gAMA value scaled by 100000, so 45455 is 1 / 2.2 and 100000 is linear; 0 writes no
    // chunk.
    int gamma;
    bool srgb;
    int expected;  // of a grey sample of 128
};

class PngGamma : public testing::TestWithParam<GammaCase> {};

TEST_P(PngGamma, ConvertsByTheFilesCurveUnlessItIsSrgb) {
    const GammaCase& c = GetParam();
    // Colour type 0 is PNG's grey, where 2 is used for RGB triples elsewhere; a grey pixel decodes
    // to equal channels, so green alone is compared.
    PngSpec png = Spec(1, 1, 0, 8, {128});
    png.gamma = c.gamma;
    png.srgb = c.srgb;
    const int grey = PixelOf(DecodePng(EncodePng(png), "/g.png", NoProgress), 0, 0).green;
    EXPECT_NEAR(grey, c.expected, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, PngGamma,
    testing::Values(GammaCase{"NoChunk", 0, false, 128}, GammaCase{"OneOver22", 45455, false, 128},
                    // Linear samples: 128 is half the light, 188 in sRGB.
                    GammaCase{"Linear", 100000, false, 188}, GammaCase{"SrgbChunk", 0, true, 128}),
    [](const testing::TestParamInfo<GammaCase>& info) { return info.param.name; });

Color ContextColour(std::vector<float> channels, const Bytes& profile, const std::string& partName) {
    Color colour;
    colour.space = Color::Space::Context;
    colour.channels = std::move(channels);
    colour.profile = MakeColorProfile(profile, partName);
    return colour;
}

TEST(ContextColors, GoThroughTheirProfile) {
    const Bytes wide = WideGamutProfile(2.2);
    // Context channels are fractions from 0 to 1, so each 8-bit sample is divided by 255.
    const DeviceColor rgb =
        ToDeviceColor(ContextColour({Sample.red / 255.0f, Sample.green / 255.0f, Sample.blue / 255.0f}, wide, "/w.icc"));
    const Rgba expected = Expected(wide, Sample);
    EXPECT_NEAR(rgb.red * 255, expected.red, 2);
    EXPECT_NEAR(rgb.green * 255, expected.green, 2);
    EXPECT_NEAR(rgb.blue * 255, expected.blue, 2);
    // Full cyan ink through the default CMYK profile.
    const DeviceColor cyan = ToDeviceColor(ContextColour({1, 0, 0, 0}, DefaultCmykProfileBytes(), "/c.icc"));
    EXPECT_NEAR(cyan.red, 0, 0.02);
    EXPECT_NEAR(cyan.green, 1, 0.02);
    EXPECT_NEAR(cyan.blue, 1, 0.02);
}

TEST(ContextColors, ColourGradientStopsThroughTheirProfile) {
    LinearGradientBrush brush;
    brush.startPoint = {0, 0};
    brush.endPoint = {8, 0};
    GradientStop stop;
    stop.offset = 0;
    stop.color = ContextColour({1, 0, 0, 0}, DefaultCmykProfileBytes(), "/c.icc");
    // Both stops carry the same full-cyan context colour, so every pixel of the gradient should be
    // cyan once the stops are converted.
    brush.gradientStops = {stop, stop};
    brush.gradientStops[1].offset = 1;
    TestSurface surface(8, 8);
    surface.Paint(brush, {0, 0, 8, 8});
    EXPECT_PRED3(Near, surface.At(4, 4), (Rgba{0, 255, 255, 255}), 6);
}

struct UnusableCase {
    const char* name;
    std::function<void()> use;
    const char* part;  // what the reason must name
};

std::vector<UnusableCase> UnusableCases() {
    // 300 bytes all of one value, which lcms2 cannot read as a profile.
    const Bytes junk(300, 0x5A);
    auto jpegWith = [](const Bytes& profile, int components) {
        JpegOptions spec = FlatJpeg(Sample);
        if (components == 4) {
            // For four components the flat RGB options are replaced by a 16 x 16 ink image, so an
            // RGB profile ends up on CMYK data.
            spec = QuadrantJpeg(4, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
        }
        spec.iccProfile = profile;
        return EncodeJpeg(spec);
    };
    const Bytes junkJpeg = jpegWith(junk, 3);
    const Bytes rgbOnCmyk = jpegWith(WideGamutProfile(2.2), 4);
    // Every lambda captures by copy, because the cases run after this function has returned.
    return {
        {"JunkInJpeg", [=] { DecodeJpeg(junkJpeg, "/Photos/Junk.jpg", NoProgress); }, "/Photos/Junk.jpg"},
        {"RgbProfileOnCmykJpeg", [=] { DecodeJpeg(rgbOnCmyk, "/Photos/Inks.jpg", NoProgress); }, "/Photos/Inks.jpg"},
        {"JunkColorConvertedBitmap",
         [=] {
             auto source = std::make_shared<ImageSource>(
                 *MakeImageSource(EncodeJpeg(FlatJpeg(Sample)), XPS_IMAGE_TYPE_JPEG, "/p.jpg"));
             source->profile = MakeColorProfile(junk, "/Resources/Bad.icc");
             RenderContext context = MakeContext();
             LoadImage(*source, context);
         },
         "/Resources/Bad.icc"},
        {"JunkContextColor", [=] { ToDeviceColor(ContextColour({0.5f, 0.5f, 0.5f}, junk, "/Resources/Junk.icc")); },
         "/Resources/Junk.icc"},
        {"ContextColorWithTooFewChannels",
         [=] { ToDeviceColor(ContextColour({0.5f, 0.5f}, DefaultCmykProfileBytes(), "/Resources/Cmyk.icc")); },
         "/Resources/Cmyk.icc"},
    };
}

class UnusableProfiles : public testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableProfiles, FailNamingThePartThatHoldsThem) {
    const UnusableCase& c = GetParam();
    // The case must throw Runtime::Failure with ProfileStatus, and its reason must contain the
    // part name. FAIL() is reached only if nothing is thrown.
    try {
        c.use();
        FAIL() << "no failure";
    } catch (const Runtime::Failure& failure) {
        EXPECT_EQ(failure.Code(), ProfileStatus) << failure.Reason();
        EXPECT_NE(failure.Reason().find(c.part), std::string::npos) << failure.Reason();
    }
}

INSTANTIATE_TEST_SUITE_P(Each, UnusableProfiles, testing::ValuesIn(UnusableCases()),
                         [](const testing::TestParamInfo<UnusableCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Brindle::Testing
