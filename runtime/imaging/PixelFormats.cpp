/*
 * Maps bitmap pixel-format GUIDs to their byte sizes, and turns one row of any of the five listed
 * formats into packed B, G, R bytes or single grey bytes for the JPEG encoder. ConvertRow picks a
 * per-pixel reader for the source format and hands it to Convert. Convert walks the row by that
 * format's byte step and either writes the three channels or folds them to luma.
 */
#include "imaging/PixelFormats.h"

#include <cstring>

namespace Brindle::Runtime::Imaging {
namespace {

// FindPixelFormat searches this table in order. Each entry pairs a format with its byte step, and
// that step matches the one ConvertRow uses for the format.
constexpr PixelFormat formats[] = {
    {GUID_WICPixelFormat32bppPBGRA, 4}, {GUID_WICPixelFormat32bppBGRA, 4}, {GUID_WICPixelFormat32bppBGR, 4},
    {GUID_WICPixelFormat24bppBGR, 3},   {GUID_WICPixelFormat8bppGray, 1},
};

// Rec. 601 luma in 8-bit fixed point; the weights add up to 256.
inline std::uint8_t Luma(unsigned b, unsigned g, unsigned r) {
    // The +128 rounds to nearest before the shift. White (255, 255, 255) gives (256*255+128)>>8 =
    // 255, so the result never exceeds a byte.
    return static_cast<std::uint8_t>((29 * b + 150 * g + 77 * r + 128) >> 8);
}

// A straight (not premultiplied) value over white.
inline std::uint8_t OverWhite(unsigned value, unsigned alpha) {
    // Mixes the value with 255 by alpha and rounds with +127 before dividing. Value 0 at alpha 0
    // gives (0+65025+127)/255 = 255, and value 100 at alpha 255 gives (25500+127)/255 = 100.
    return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// A premultiplied value over white; a value above its alpha (not a valid
// premultiplied pixel) is held at white.
inline std::uint8_t PremultipliedOverWhite(unsigned value, unsigned alpha) {
    // A premultiplied value already carries its alpha, so only the uncovered share 255-alpha of
    // white is added. Value 100 at alpha 128 gives 227.
    const unsigned sum = value + (255 - alpha);
    return static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
}

template <class Pixel>
void Convert(const std::uint8_t* from, UINT step, bool gray, std::uint8_t* to, UINT width, Pixel pixel) {
    for (UINT x = 0; x < width; ++x, from += step) {
        std::uint8_t b, g, r;
        pixel(from, b, g, r);
        if (gray) {
            *to++ = Luma(b, g, r);
        } else {
            to[0] = b;
            to[1] = g;
            to[2] = r;
            to += 3;
        }
    }
}

}  // namespace

const PixelFormat* FindPixelFormat(const GUID& format) {
    for (const PixelFormat& candidate : formats)
        if (candidate.guid == format) return &candidate;
    return nullptr;
}

void ConvertRow(const GUID& source, const std::uint8_t* from, bool gray, std::uint8_t* to, UINT width) {
    if (source == GUID_WICPixelFormat32bppPBGRA) {
        Convert(from, 4, gray, to, width, [](const std::uint8_t* p, std::uint8_t& b, std::uint8_t& g, std::uint8_t& r) {
            b = PremultipliedOverWhite(p[0], p[3]);
            g = PremultipliedOverWhite(p[1], p[3]);
            r = PremultipliedOverWhite(p[2], p[3]);
        });
    } else if (source == GUID_WICPixelFormat32bppBGRA) {
        Convert(from, 4, gray, to, width, [](const std::uint8_t* p, std::uint8_t& b, std::uint8_t& g, std::uint8_t& r) {
            b = OverWhite(p[0], p[3]);
            g = OverWhite(p[1], p[3]);
            r = OverWhite(p[2], p[3]);
        });
    } else if (source == GUID_WICPixelFormat32bppBGR) {
        Convert(from, 4, gray, to, width, [](const std::uint8_t* p, std::uint8_t& b, std::uint8_t& g, std::uint8_t& r) {
            b = p[0];
            g = p[1];
            r = p[2];
        });
    } else if (source == GUID_WICPixelFormat24bppBGR) {
        if (!gray) {
            // Source and target have the same B, G, R layout, so a colour row is copied as it
            // stands.
            std::memcpy(to, from, std::size_t{width} * 3);
            return;
        }
        Convert(from, 3, gray, to, width, [](const std::uint8_t* p, std::uint8_t& b, std::uint8_t& g, std::uint8_t& r) {
            b = p[0];
            g = p[1];
            r = p[2];
        });
    } else if (source == GUID_WICPixelFormat8bppGray) {
        if (gray) {
            std::memcpy(to, from, width);
            return;
        }
        // Grey to colour repeats each byte into B, G and R.
        for (UINT x = 0; x < width; ++x, to += 3) to[0] = to[1] = to[2] = from[x];
    }
}

}  // namespace Brindle::Runtime::Imaging
