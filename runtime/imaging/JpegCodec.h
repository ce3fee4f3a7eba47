#pragma once
// The imaging service's only contact with libjpeg: a compressor that writes
// into a stream as it goes and a decompressor that reads rows in order.
// libjpeg reports errors by a long jump; every such jump ends inside this
// pair's own functions, which hold no objects with destructors while libjpeg
// runs, and comes back as an HRESULT.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Com.h"

namespace Brindle::Runtime::Jpeg {

struct CompressSettings {
    UINT width = 0;
    UINT height = 0;
    int components = 3;  // 3: rows are B, G, R bytes; 1: grey
    // With 3 components: rows are B, G, R and an unused fourth byte, taken
    // as they are, so that a 32-bit bitmap needs no conversion first.
    bool paddedBgr = false;
    // With 3 components: rows are R, G, B, as raster pages bring them.
    bool rgb = false;
    int quality = 100;   // libjpeg's scale, 1 to 100
    std::uint16_t dpiX = 96;
    std::uint16_t dpiY = 96;
};

class Compressor {
public:
    Compressor();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Writes the file's headers into the stream; the stream is borrowed until
    // Finish or destruction.
    [[nodiscard]] HRESULT Start(const CompressSettings& settings, IStream* stream);
    // `count` rows, `stride` bytes apart.
    [[nodiscard]] HRESULT WriteRows(const std::uint8_t* rows, std::size_t stride, UINT count);
    // Writes the end of the file; every row must have been written.
    [[nodiscard]] HRESULT Finish();

    struct State;

private:
    std::unique_ptr<State> state;
};

struct ImageInfo {
    UINT width = 0;
    UINT height = 0;
    int components = 0;  // 1 or 3 in what is decoded
    double dpiX = 96.0;
    double dpiY = 96.0;
};

class Decompressor {
public:
    Decompressor();
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Reads the headers of the file in `data`, which is borrowed for the
    // decompressor's lifetime. WINCODEC_ERR_COMPONENTNOTFOUND when the data
    // is no JPEG file at all, WINCODEC_ERR_BADHEADER when its headers are
    // damaged, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT for colour spaces other
    // than grey and YCbCr/RGB.
    [[nodiscard]] HRESULT Open(const std::uint8_t* data, std::size_t size, ImageInfo* info);
    // Decodes rows [first, first + count) into `into`, rows `stride` bytes
    // apart: three bytes B, G, R per pixel, or one grey byte. Rows before
    // `first` that were not yet decoded are decoded and dropped; asking for
    // an earlier row starts the decoding again. Damaged or missing data
    // (anything libjpeg would only warn about) fails with
    // WINCODEC_ERR_BADIMAGE.
    [[nodiscard]] HRESULT ReadRows(UINT first, UINT count, std::uint8_t* into, std::size_t stride);

    struct State;

private:
    [[nodiscard]] HRESULT Restart();

    std::unique_ptr<State> state;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

}  // namespace Brindle::Runtime::Jpeg
