#pragma once
// A decoded image: a cairo surface of the image's pixels with their
// resolution, and what the decoders share to make one.
//
// A decoded image is CAIRO_FORMAT_ARGB32 (premultiplied) when it has any
// transparency and CAIRO_FORMAT_RGB24 otherwise, one surface pixel per image
// pixel, with the resolution its file gives (96 dpi when it gives none).

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/Status.h"
#include "raster/CairoOwners.h"
#include "raster/MemoryBudget.h"

namespace Brindle::Runtime::Raster {

// The most bytes of decoded pixels one image may take (4 bytes a pixel).
// The size a file declares is checked against it before anything is
// allocated, so a small file that claims a huge picture is refused at once.
inline constexpr std::uint64_t MaxDecodedImageBytes = std::uint64_t{1} << 30;

// cairo's image surfaces are at most this many pixels a side.
inline constexpr std::uint32_t MaxImageSide = 32767;

// The resolution an image is drawn at, in dots per inch on each axis. An
// image brush's absolute viewbox counts 1/96 inch of the image at it.
struct Resolution {
    double x = 96;
    double y = 96;
};

// One rule for every format, from the dots per inch its file states for
// each axis (0 where it states none, or states only an aspect ratio): the
// stated resolution where both axes are numbers from MinImageDpi to
// MaxImageDpi, else 96 dpi on both, as for a file that states none. A
// resolution out of that range is a writer's fault (a pixel per metre, a
// garbled rational), not an image meant to be inches a pixel or
// nanometres wide.
inline constexpr double MinImageDpi = 1;
inline constexpr double MaxImageDpi = 100000;
bool SaneResolution(double statedX, double statedY);
Resolution SettleResolution(double statedX, double statedY);

// An image's size and resolution as its file's header declares them, for
// the formats that decode at a reduced scale (the header is read alone).
struct ImageHeader {
    int width = 0;
    int height = 0;
    double dpiX = 96;
    double dpiY = 96;
};

struct DecodedImage {
    SurfacePtr surface;
    int width = 0;   // pixels of the surface
    int height = 0;  // pixels of the surface
    // The resolution of the surface's pixels: the file's resolution times
    // the decode scale, so that the image keeps its size in page units
    // however reduced its decode was.
    double dpiX = 96;
    double dpiY = 96;
    // The image halved in both directions once, twice, ...: made when it is
    // first drawn that much smaller, kept with the image while it is cached.
    // Guarded by halvesLock: pages of one job may share the image.
    mutable std::vector<SurfacePtr> halves;
    mutable std::unique_ptr<std::mutex> halvesLock = std::make_unique<std::mutex>();
    // The pixels and their halvings, against the job's budget while the
    // image lives (empty when decoded without one).
    MemoryBudget::Reservation memory;
};
using ImagePtr = std::shared_ptr<const DecodedImage>;

// A profile that replaces the one an image file embeds, from the part
// resources ({ColorConvertedBitmap image profile}).
struct ImageProfile {
    std::vector<std::uint8_t> bytes;
    std::string partName;
};

// Called between rows of a long decode; may throw to end it.
using DecodeProgress = std::function<void()>;

// What a new image surface's pixels hold: cleared to transparent black, or
// left as the allocator gives them, for a decoder that writes every pixel
// before the surface is used (a camera photo decoded at 3/8 is 13.5 MB of
// pixels, which clearing would write once for nothing).
enum class NewPixels { Cleared, Unset };

// A surface for a decoded image of the declared size, or a Failure when
// the size is zero, past cairo's limit, past what is left of the job's
// memory budget (E_OUTOFMEMORY, while LoadImage decodes with a budget) or
// past MaxDecodedImageBytes.
SurfacePtr MakeImageSurface(std::uint64_t width, std::uint64_t height, bool opaque, const std::string& partName,
                            NewPixels pixels = NewPixels::Cleared);

// The budget that the decode running on this thread charges its surface to
// (set by LoadImage around the decoders, which know the size only once they
// have read the header), and the reservation it then holds.
struct DecodeCharge {
    MemoryBudget* budget = nullptr;
    MemoryBudget::Reservation reservation;
};
// What a decoder running on this thread may allocate at most in one piece:
// what is left of the job's budget, and never more than
// MaxDecodedImageBytes. For libraries that take an allocation limit.
std::uint64_t DecodeAllowance();

// Holds `bytes` that a decoder running on this thread needs while it
// decodes (beyond the surface it decodes into) against the job's budget:
// an empty reservation when it decodes without one, a Failure with
// E_OUTOFMEMORY naming `what` when they do not fit.
MemoryBudget::Reservation ReserveForDecode(std::uint64_t bytes, const std::string& what);

// Sets the charge of this thread's decodes while it lives.
class DecodeChargeScope {
public:
    explicit DecodeChargeScope(DecodeCharge* charge);
    ~DecodeChargeScope();
    DecodeChargeScope(const DecodeChargeScope&) = delete;
    DecodeChargeScope& operator=(const DecodeChargeScope&) = delete;

private:
    DecodeCharge* previous;
};

// The image halved `level` times (0: the image itself), each pixel the
// mean of the 2 x 2 pixels it covers (the last row or column repeated when
// the size is odd). `progress` is called every few hundred rows.
cairo_surface_t* ReducedImage(const DecodedImage& image, int level, const DecodeProgress& progress);

}  // namespace Brindle::Runtime::Raster
