// Colour conversion through lcms2 (see ColorManagement.h).
//
// lcms2's transforms are made with cmsFLAGS_NOCACHE: without its one-pixel
// cache a transform may be used by several threads at once, which the
// process-wide cache of transforms relies on.

#include "raster/images/ColorManagement.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "raster/images/ContentHash.h"

namespace Brindle::Runtime::Raster {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "cairo's 32-bit pixels are read here as the bytes B, G, R, A");

class PixelTransform {
public:
    PixelTransform(cmsHTRANSFORM transform, PixelKind kind, unsigned channels, bool ink)
        : handle(transform), kind(kind), channels(channels), ink(ink) {}
    ~PixelTransform() { cmsDeleteTransform(handle); }
    PixelTransform(const PixelTransform&) = delete;
    PixelTransform& operator=(const PixelTransform&) = delete;

    const cmsHTRANSFORM handle;
    const PixelKind kind;
    const unsigned channels;  // ContextColor transforms: the profile's channels
    const bool ink;           // ContextColor transforms: lcms2 takes these floats as 0..100
    // Set once when made: the transform moves no sample of an RGB pixel by
    // more than one step (a profile that is sRGB under another name), so
    // ConvertRow leaves the pixels alone.
    bool identity = false;
};

namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

// The grey of an expanded grey pixel is its first byte (B of cairo's B, G,
// R, A; R of R, G, B, A); the other three bytes are skipped.
constexpr cmsUInt32Number GreyOfFour = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);

std::mutex cacheLock;
std::list<std::pair<std::string, PixelTransformPtr>> cache;  // most recently built first
std::atomic<std::uint64_t> built{0};

// The cached transform for `key`, or the one `make` builds, kept.
template <typename Make>
PixelTransformPtr Cached(const std::string& key, Make make) {
    {
        std::lock_guard<std::mutex> guard(cacheLock);
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->first == key) {
                cache.splice(cache.begin(), cache, it);
                return it->second;
            }
    }
    // Built outside the lock: two threads may build the same transform once
    // each, and the second is dropped.
    PixelTransformPtr transform = make();
    ++built;
    std::lock_guard<std::mutex> guard(cacheLock);
    cache.emplace_front(key, transform);
    if (cache.size() > MaxCachedTransforms) cache.pop_back();
    return transform;
}

std::string KeyOf(const char* what, std::span<const std::uint8_t> profile, int kind) {
    return std::string(what) + ':' + std::to_string(profile.size()) + ':' + std::to_string(ContentHash(profile)) + ':' +
           std::to_string(kind);
}

[[noreturn]] void FailProfile(const std::string& partName, const std::string& why) {
    Fail(ProfileStatus, "the colour profile " + partName + " " + why);
}

ProfilePtr OpenProfile(std::span<const std::uint8_t> bytes, const std::string& partName) {
    if (bytes.empty()) FailProfile(partName, "is empty");
    ProfilePtr profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!profile) FailProfile(partName, "cannot be read as an ICC profile");
    return profile;
}

ProfilePtr Srgb() {
    ProfilePtr profile(cmsCreate_sRGBProfile());
    if (!profile) Fail(E_OUTOFMEMORY, "no memory for the sRGB colour profile");
    return profile;
}

// Whether an RGB-to-sRGB transform of 4-byte pixels gives back every
// sample it is given within one step, tried on each channel's whole ramp
// alone and as grey, and on a 9 x 9 x 9 lattice of colours. Camera and
// editor photos often embed an sRGB profile; converting their pixels
// through it costs about an eighth of a photo page for nothing. A
// matrix-and-curves profile that passes has sRGB's curves and primaries.
bool MovesNoSample(cmsHTRANSFORM transform) {
    std::vector<std::uint8_t> pixels;
    const auto add = [&pixels](int a, int b, int c) {
        pixels.insert(pixels.end(), {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), 0xFF});
    };
    for (int v = 0; v < 256; ++v) {
        add(v, 0, 0);
        add(0, v, 0);
        add(0, 0, v);
        add(v, v, v);
    }
    constexpr int Lattice[] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    for (const int a : Lattice)
        for (const int b : Lattice)
            for (const int c : Lattice) add(a, b, c);
    std::vector<std::uint8_t> converted(pixels.size());
    cmsDoTransform(transform, pixels.data(), converted.data(), static_cast<cmsUInt32Number>(pixels.size() / 4));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (i % 4 != 3 && std::abs(int(converted[i]) - int(pixels[i])) > 1) return false;
    return true;
}

PixelTransformPtr BuildPixelTransform(void* profile, PixelKind kind, const std::string& partName) {
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    const bool cmykPixels = kind == PixelKind::Cmyk || kind == PixelKind::CmykInverted;
    const cmsUInt32Number output = kind == PixelKind::Rgba ? TYPE_RGBA_8 : TYPE_BGRA_8;
    cmsUInt32Number input = 0;
    if (cmykPixels && space == cmsSigCmykData)
        input = kind == PixelKind::Cmyk ? TYPE_CMYK_8 : TYPE_CMYK_8_REV;
    else if (!cmykPixels && space == cmsSigRgbData)
        input = output;
    else if (!cmykPixels && space == cmsSigGrayData)
        input = GreyOfFour;
    else
        FailProfile(partName, cmykPixels ? "is not a CMYK profile, but the image is CMYK"
                                  : "is not an RGB or grey profile, but the image is RGB or grey");
    const ProfilePtr srgb = Srgb();
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, input, srgb.get(), output, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!transform) FailProfile(partName, "cannot be used to convert the image's colours");
    auto made = std::make_shared<PixelTransform>(transform, kind, 0, false);
    made->identity = input == output && MovesNoSample(transform);
    return made;
}

// Cyan, magenta, yellow and black ink (0..65535) to CIE Lab, as ideal
// filters over sRGB white.
int SampleIdealInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    const double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

std::vector<std::uint8_t> BuildDefaultCmykProfile() {
    const ProfilePtr srgb = Srgb();
    const ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    const ProfilePtr profile(cmsCreateProfilePlaceholder(nullptr));
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // 11 grid points an axis: 14,641 entries, about 88 KB of profile.
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
    bool made = toLab && profile && pipeline && grid;
    if (made) {
        made = cmsStageSampleCLut16bit(grid, SampleIdealInks, toLab, 0) &&
               cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, grid);
        if (made) grid = nullptr;  // the pipeline owns it now
        // An ICC lutAtoBType holds curves around its grid: identity ones here.
        made = made && cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr)) &&
               cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    }
    std::vector<std::uint8_t> bytes;
    if (made) {
        cmsSetProfileVersion(profile.get(), 4.3);
        cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
        cmsSetColorSpace(profile.get(), cmsSigCmykData);
        cmsSetPCS(profile.get(), cmsSigLabData);
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", DefaultCmykDescription);
        made = cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description) &&
               cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ()) &&
               cmsWriteTag(profile.get(), cmsSigAToB0Tag, pipeline);
        cmsMLUfree(description);
        cmsUInt32Number size = 0;
        if (made && cmsSaveProfileToMem(profile.get(), nullptr, &size) && size > 0) {
            bytes.resize(size);
            if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) bytes.clear();
        }
    }
    if (grid) cmsStageFree(grid);
    if (pipeline) cmsPipelineFree(pipeline);
    if (toLab) cmsDeleteTransform(toLab);
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> DefaultCmykProfileBytes() {
    static const std::vector<std::uint8_t> bytes = BuildDefaultCmykProfile();
    if (bytes.empty()) Fail(E_OUTOFMEMORY, "the default CMYK colour profile could not be made");
    return bytes;
}

PixelTransformPtr TransformForPixels(std::span<const std::uint8_t> profile, PixelKind kind,
                                     const std::string& partName) {
    return Cached(KeyOf("pixels", profile, static_cast<int>(kind)), [&] {
        const ProfilePtr opened = OpenProfile(profile, partName);
        return BuildPixelTransform(opened.get(), kind, partName);
    });
}

PixelTransformPtr DefaultCmykTransform(bool inverted) {
    const std::vector<std::uint8_t> bytes = DefaultCmykProfileBytes();
    return TransformForPixels(bytes, inverted ? PixelKind::CmykInverted : PixelKind::Cmyk, "(default CMYK)");
}

bool LeavesPixelsAsTheyAre(const PixelTransform& transform) { return transform.identity; }

PixelTransformPtr PowerCurveTransform(double exponent, PixelKind kind) {
    const std::string key = "power:" + std::to_string(exponent) + ':' + std::to_string(static_cast<int>(kind));
    return Cached(key, [&] {
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* curve = cmsBuildGamma(nullptr, exponent);
        if (!curve) Fail(E_OUTOFMEMORY, "no memory for a gamma curve");
        cmsToneCurve* curves[3] = {curve, curve, curve};
        const ProfilePtr profile(cmsCreateRGBProfile(&white, &primaries, curves));
        cmsFreeToneCurve(curve);
        if (!profile) Fail(E_OUTOFMEMORY, "no memory for a gamma profile");
        return BuildPixelTransform(profile.get(), kind, "(gamma " + std::to_string(exponent) + ")");
    });
}

void ConvertRow(const PixelTransform& transform, std::uint8_t* row, std::size_t width) {
    if (transform.identity) return;
    thread_local std::vector<std::uint8_t> before;
    before.assign(row, row + 4 * width);
    cmsDoTransform(transform.handle, before.data(), row, static_cast<cmsUInt32Number>(width));
    // The fourth byte: alpha as it was for RGB pixels, opaque for CMYK ones.
    const bool cmyk = transform.kind == PixelKind::Cmyk || transform.kind == PixelKind::CmykInverted;
    for (std::size_t x = 0; x < width; ++x) row[4 * x + 3] = cmyk ? 0xFF : before[4 * x + 3];
}

DeviceColor ProfileColorToDevice(std::span<const std::uint8_t> profile, const std::vector<float>& channels,
                                 double alpha, const std::string& partName) {
    const PixelTransformPtr transform = Cached(KeyOf("colour", profile, 0), [&] {
        const ProfilePtr opened = OpenProfile(profile, partName);
        const cmsColorSpaceSignature space = cmsGetColorSpace(opened.get());
        const int pixelType = _cmsLCMScolorSpace(space);
        const cmsUInt32Number count = cmsChannelsOf(space);
        if (pixelType == 0 || count == 0 || count > 15) FailProfile(partName, "has a colour space that cannot be used");
        const cmsUInt32Number input =
            FLOAT_SH(1) | COLORSPACE_SH(static_cast<cmsUInt32Number>(pixelType)) | CHANNELS_SH(count) | BYTES_SH(4);
        const ProfilePtr srgb = Srgb();
        cmsHTRANSFORM handle = cmsCreateTransform(opened.get(), input, srgb.get(), TYPE_RGB_FLT,
                                                  INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        if (!handle) FailProfile(partName, "cannot be used to convert colours");
        // lcms2 takes floating-point inks (CMY, CMYK, the multi-ink spaces) in
        // percent and everything else in 0..1.
        const bool ink = pixelType == PT_CMY || pixelType == PT_CMYK || (pixelType >= PT_MCH5 && pixelType <= PT_MCH15);
        return std::make_shared<const PixelTransform>(handle, PixelKind::Rgba, count, ink);
    });
    if (channels.size() != transform->channels)
        FailProfile(partName, "has " + std::to_string(transform->channels) + " channels, but the colour gives " +
                           std::to_string(channels.size()));
    float in[16] = {};
    for (std::size_t i = 0; i < channels.size(); ++i)
        in[i] = std::clamp(channels[i], 0.0f, 1.0f) * (transform->ink ? 100.0f : 1.0f);
    float out[3] = {};
    cmsDoTransform(transform->handle, in, out, 1);
    return {std::clamp<double>(out[0], 0, 1), std::clamp<double>(out[1], 0, 1), std::clamp<double>(out[2], 0, 1),
            alpha};
}

std::uint64_t TransformsBuilt() { return built.load(); }

}  // namespace Brindle::Runtime::Raster
