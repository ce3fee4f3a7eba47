#pragma once
// JPEG XR (HD Photo) files read with jxrlib, kept apart from the rest of the
// rasterizer: jxrlib's headers define Windows types and macros (BOOL, TRUE,
// min, max) of their own, so only JpegXrCodec.cpp includes them, and this
// header includes nothing of the platform's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace Brindle::Runtime::Raster::JpegXr {

// The byte layout of the pixels that Decode writes: the file's own pixel
// format where it is one of these, else what jxrlib converts it to.
enum class Layout : std::uint8_t {
    Bgr24,    // B, G, R
    Rgb24,    // R, G, B
    Bgrx32,   // B, G, R, unused
    Bgra32,   // B, G, R, A (straight)
    Pbgra32,  // B, G, R, A (premultiplied)
    Rgba32,   // R, G, B, A (straight)
    Prgba32,  // R, G, B, A (premultiplied)
    Gray8,
    Cmyk32,  // C, M, Y, K, 255 full ink
};
std::size_t BytesPerPixel(Layout layout);

struct Info {
    int width = 0;
    int height = 0;
    double dpiX = 0;  // as the file states it: 0 where it states none
    double dpiY = 0;
    Layout layout = Layout::Bgra32;
    // Whether the pixels carry alpha: the layout has it and the file codes
    // an alpha plane (interleaved or planar); a 32-bit BGRA file without
    // one is opaque.
    bool alpha = false;
};

// One file being decoded; `file` must outlive it.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Reads the header and chooses the layout. Returns an empty string, or
    // what is wrong with the file.
    std::string Open(std::span<const std::uint8_t> file);
    const Info& Header() const { return info; }
    // All rows into `pixels`, `stride` bytes apart, in the chosen layout.
    // jxrlib's entropy decoder reads outside its tables on some damaged
    // coded data and keeps its context when a decode fails half way, so the
    // decode runs in a child process: a fault there fails this image, not
    // the job. `poll` is called every few milliseconds while the child
    // works; when it throws (a stop request) the child is killed and the
    // exception goes on to the caller.
    std::string Decode(std::uint8_t* pixels, std::size_t stride, const std::function<void()>& poll);

private:
    struct State;
    std::unique_ptr<State> state;
    Info info;
};

}  // namespace Brindle::Runtime::Raster::JpegXr
