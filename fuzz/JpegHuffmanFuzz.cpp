// The decoder's own reader of JPEG coded data against libjpeg's: any bytes
// as a JPEG file (the first byte picks the scale, 1/8 to 8/8), decoded by
// libjpeg alone and again with the reader in libjpeg's place, warnings
// counted as errors as the decoder counts them. Both must end the same way
// and, where both decode, give the same pixels. Two differences are
// allowed. Where the data runs out without an end marker, the two readers
// look ahead by different amounts, so one may reach the end (and warn)
// where the other had all it needed. And libjpeg's checks of two kinds of
// corrupt data depend on where it is: bits that are no Huffman code are
// caught on its slow path only (near a marker or the end of its buffer),
// elsewhere read as a zero symbol; bytes before a restart marker that no
// MCU used are caught only when its look-ahead stopped short of the
// marker; bytes left before the end marker are caught only past what its
// bit buffer holds. The decoder's reader fails on all of them wherever they
// are. Both decodes read on to the end marker, as the decoder does. Pixels are
// not compared where the coded data holds fill bytes (0xFF 0xFF): libjpeg's
// fast path, meeting one, gives up on the MCU and reads it again the slow
// way, over blocks that still hold what the fast path read past it.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "runtime/raster/images/JpegHuffman.h"

namespace {

struct Decoder {
    jpeg_decompress_struct info{};  // first: libjpeg's callbacks get its address
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    int code = 0;  // the message of the first error or warning
};

void OnError(j_common_ptr info) {
    auto* decoder = reinterpret_cast<Decoder*>(info);
    decoder->code = info->err->msg_code;
    std::longjmp(decoder->jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
    if (level < 0) OnError(info);
}

enum class Ending { Decoded, Failed, Skipped };

// Decodes into `*pixels` (malloc'd, 4 bytes a pixel; the caller frees it).
// Holds no object with a destructor: libjpeg leaves by a long jump.
Ending Decode(Decoder& decoder, const std::uint8_t* data, std::size_t size, int eighths, bool replaced,
              unsigned char** pixels, std::size_t* length) {
    *pixels = nullptr;
    if (setjmp(decoder.jump)) return Ending::Failed;
    jpeg_mem_src(&decoder.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&decoder.info, TRUE);
    // The reader reads single-scan files only; the rest would be libjpeg
    // against itself. Large frames only slow the search down.
    if (decoder.info.progressive_mode || decoder.info.arith_code ||
        std::uint64_t{decoder.info.image_width} * decoder.info.image_height > 1u << 20)
        return Ending::Skipped;
    decoder.info.scale_num = static_cast<unsigned>(eighths);
    decoder.info.scale_denom = 8;
    decoder.info.out_color_space =
        decoder.info.jpeg_color_space == JCS_CMYK || decoder.info.jpeg_color_space == JCS_YCCK ? JCS_CMYK
                                                                                               : JCS_EXT_BGRX;
    jpeg_start_decompress(&decoder.info);
    if (replaced) Brindle::Runtime::Raster::ReplaceHuffmanDecoder(&decoder.info);
    const std::size_t row = std::size_t{decoder.info.output_width} * 4;
    *length = row * decoder.info.output_height;
    *pixels = static_cast<unsigned char*>(std::calloc(*length ? *length : 1, 1));
    if (!*pixels) return Ending::Skipped;
    while (decoder.info.output_scanline < decoder.info.output_height) {
        JSAMPROW rows = *pixels + row * decoder.info.output_scanline;
        if (jpeg_read_scanlines(&decoder.info, &rows, 1) != 1) return Ending::Failed;
    }
    // To the end marker, as the decoder reads: data the scan left before
    // its marker is an error there.
    jpeg_finish_decompress(&decoder.info);
    return Ending::Decoded;
}

struct Result {
    Ending ending = Ending::Skipped;
    int code = 0;
    unsigned char* pixels = nullptr;
    std::size_t length = 0;
};

Result Run(const std::uint8_t* data, std::size_t size, int eighths, bool replaced) {
    Decoder decoder;
    decoder.info.err = jpeg_std_error(&decoder.errors);
    decoder.errors.error_exit = OnError;
    decoder.errors.emit_message = OnMessage;
    jpeg_create_decompress(&decoder.info);
    decoder.info.mem->max_memory_to_use = 64l << 20;
    Result result;
    result.ending = Decode(decoder, data, size, eighths, replaced, &result.pixels, &result.length);
    result.code = decoder.code;
    jpeg_destroy_decompress(&decoder.info);
    return result;
}

// Whether 0xFF 0xFF follows the first start-of-scan marker.
bool HasFillBytes(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at + 1 < size && !(data[at] == 0xFF && data[at + 1] == 0xDA)) ++at;
    for (; at + 1 < size; ++at)
        if (data[at] == 0xFF && data[at + 1] == 0xFF) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int eighths = 1 + data[0] % 8;
    Result libjpeg = Run(data + 1, size - 1, eighths, false);
    Result ours = Run(data + 1, size - 1, eighths, true);
    bool same = libjpeg.ending == ours.ending;
    if (same && ours.ending == Ending::Decoded && !HasFillBytes(data + 1, size - 1))
        same = libjpeg.length == ours.length && std::memcmp(libjpeg.pixels, ours.pixels, ours.length) == 0;
    if (!same && libjpeg.ending != Ending::Skipped && ours.ending != Ending::Skipped) {
        const bool ranOut = (libjpeg.ending == Ending::Failed && libjpeg.code == JWRN_JPEG_EOF) ||
                            (ours.ending == Ending::Failed && ours.code == JWRN_JPEG_EOF);
        const bool stricter = ours.ending == Ending::Failed &&
                              (ours.code == JWRN_HUFF_BAD_CODE || ours.code == JWRN_EXTRANEOUS_DATA);
        if (!ranOut && !stricter) {
            std::fprintf(stderr, "libjpeg's reader and the decoder's differ: endings %d and %d, messages %d and %d\n",
                         static_cast<int>(libjpeg.ending), static_cast<int>(ours.ending), libjpeg.code, ours.code);
            std::abort();
        }
    }
    std::free(libjpeg.pixels);
    std::free(ours.pixels);
    return 0;
}
