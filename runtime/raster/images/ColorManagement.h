#pragma once
// Colour management with lcms2: image pixels and ContextColor channels in
// the colour space of an ICC profile, converted to the sRGB that the page
// is printed in.
//
// Transforms are built once for each profile (by its bytes) and pixel kind
// and kept for the life of the process, up to MaxCachedTransforms of them,
// so a job that names one profile on every page builds its transform once.
//
// CMYK without a profile: a JPEG in CMYK or YCCK with no embedded profile
// goes through one default CMYK profile that lcms2 builds here at run time
// (DefaultCmykDescription). Its inks are ideal filters over sRGB: cyan takes
// away red, magenta green, yellow blue, and black all three, in proportion.
// Debian ships no print-characterised CMYK profile under a licence that lets
// it be redistributed with certainty, so none is bundled; a CMYK image with
// its own profile is converted through that profile.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Codes.h"
#include "com/Status.h"

namespace Brindle::Runtime::Raster {

// The status of a colour profile that cannot be read or does not suit what
// it is used for.
inline constexpr HRESULT ProfileStatus = HRESULT_FROM_WIN32(ERROR_INVALID_PROFILE);

inline constexpr std::size_t MaxCachedTransforms = 64;

inline constexpr const char* DefaultCmykDescription = "Brindle default CMYK (ideal inks over sRGB)";

// The 4-byte pixels a transform reads; it writes them back in place.
enum class PixelKind : std::uint8_t {
    Cairo,         // cairo's native-endian opaque or straight-alpha pixels
    Rgba,          // R, G, B, A bytes (alpha kept as it is)
    Cmyk,          // C, M, Y, K bytes, 255 full ink; written as opaque cairo pixels
    CmykInverted,  // Adobe's: 0 full ink; written as opaque cairo pixels
};

class PixelTransform;
using PixelTransformPtr = std::shared_ptr<const PixelTransform>;

// The transform from `profile` to sRGB for pixels of `kind`. Throws
// DrawFailure with ProfileStatus naming `partName` (the part that holds the
// profile) when lcms2 cannot read it or its colour space does not suit the
// pixels (an RGB profile on CMYK pixels, say).
PixelTransformPtr TransformForPixels(std::span<const std::uint8_t> profile, PixelKind kind,
                                     const std::string& partName);
// CMYK pixels through the default CMYK profile.
PixelTransformPtr DefaultCmykTransform(bool inverted);
// An RGB profile with sRGB's primaries and white and a pure power curve
// (linear = sample ^ exponent), for PNG files that give only a gamma.
PixelTransformPtr PowerCurveTransform(double exponent, PixelKind kind);

// Converts `width` pixels of one row in place.
void ConvertRow(const PixelTransform& transform, std::uint8_t* row, std::size_t width);
// Whether ConvertRow leaves pixels as they are: an RGB profile that is sRGB
// in all but name, whose conversion would move no sample by more than one
// step.
bool LeavesPixelsAsTheyAre(const PixelTransform& transform);

// An XPS colour as cairo takes it: sRGB channels 0..1, not premultiplied.
struct DeviceColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// A ContextColor's channels (0..1 each) through its profile to sRGB 0..1,
// clamped. Throws a Failure with ProfileStatus naming `partName` when the
// profile cannot be read or its channel count differs from the colour's.
DeviceColor ProfileColorToDevice(std::span<const std::uint8_t> profile, const std::vector<float>& channels,
                                 double alpha, const std::string& partName);

// How many transforms have been built since the process started: tests read
// it to see that a profile used again is not built again.
std::uint64_t TransformsBuilt();

// The default CMYK profile as ICC bytes (tests embed it in files).
std::vector<std::uint8_t> DefaultCmykProfileBytes();

}  // namespace Brindle::Runtime::Raster
