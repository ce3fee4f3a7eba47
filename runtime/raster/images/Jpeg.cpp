// JPEG decoding with libjpeg-turbo, straight into the cairo surface's rows:
// grey, YCbCr and RGB files are expanded by libjpeg to cairo's 32-bit
// pixel layout; CMYK and YCCK files are decoded as CMYK and converted to
// RGB in place through their profile or the default CMYK one (Adobe's
// files store the inks inverted, as their APP14 marker says). An ICC
// profile split over APP2 markers is joined by libjpeg-turbo.
//
// libjpeg reports errors by a long jump. The functions that call libjpeg
// and set the jump point hold no object with a destructor, so the jump
// skips nothing; the owner of libjpeg's structure lives in their caller.
// Anything libjpeg would only warn about (corrupt or missing data, which it
// would paint grey) is an error here: the picture would not be the file's.

#include "raster/images/Jpeg.h"

#include "platform/Imaging.h"
#include "raster/images/ColorManagement.h"
#include "raster/images/JpegHuffman.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

// After the platform's headers: libjpeg defines TRUE and FALSE as macros
// unless they are defined already. jpegint.h declares the table of inverse
// DCT functions that a reduced decode replaces (see ReplaceThirdsIdct).
#include <jpeglib.h>
#include <jpegint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Brindle::Runtime::Raster {
namespace {

struct JpegReader {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    bool created = false;
    char message[JMSG_LENGTH_MAX] = "";
    // Asked from libjpeg's progress monitor, which it calls for every row
    // of every scan: jpeg_start_decompress reads all of a progressive
    // file's scans before it returns, a second or more for a large photo.
    jpeg_progress_mgr monitor{};
    const std::function<void()>* progress = nullptr;
    std::exception_ptr stopped;  // what `progress` threw: a stop request
    // An arithmetic-coded file's entropy decoder, watched (GuardArithmeticData):
    // libjpeg's functions, and the blocks decoded from past the data's end.
    void (*startPass)(j_decompress_ptr) = nullptr;
    boolean (*decodeMcu)(j_decompress_ptr, JBLOCKROW*) = nullptr;
    std::uint64_t blocksPastTheData = 0;
    std::uint64_t mostBlocksPastTheData = 0;
    std::size_t fileSize = 0;

    JpegReader() = default;
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
    ~JpegReader() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

JpegReader& ReaderOf(j_common_ptr info) {
    // `info` is the first member of the reader.
    return *reinterpret_cast<JpegReader*>(reinterpret_cast<char*>(info) - offsetof(JpegReader, info));
}

void OnError(j_common_ptr info) {
    JpegReader& reader = ReaderOf(info);
    (*info->err->format_message)(info, reader.message);
    std::longjmp(reader.jump, 1);
}

// Arithmetic-coded data reads as zeros once its marker is met, and libjpeg
// decodes on from the zeros without a warning: an encoder drops the zero
// bytes that end its data, so a flat stretch at the end of an image costs
// no bytes at all. A file of a few hundred bytes declaring 65,500 x 65,500
// pixels is then seconds of decoding from nothing. The blocks decoded after
// the data's end are counted, and past ArithmeticBlocksPerByte for each
// byte of the file the image is refused: the time an image takes stays in
// proportion to its size.
constexpr std::uint64_t ArithmeticBlocksPerByte = 256;

boolean GuardedDecodeMcu(j_decompress_ptr info, JBLOCKROW* mcu) {
    JpegReader& reader = ReaderOf(reinterpret_cast<j_common_ptr>(info));
    if (info->unread_marker != 0) {
        reader.blocksPastTheData += static_cast<std::uint64_t>(info->blocks_in_MCU);
        if (reader.blocksPastTheData > reader.mostBlocksPastTheData) {
            std::strcpy(reader.message, "its arithmetic-coded data ends long before its image does");
            std::longjmp(reader.jump, 1);
        }
    }
    return reader.decodeMcu(info, mcu);
}

// libjpeg chooses the scan's function for MCUs as each scan starts.
void GuardedStartPass(j_decompress_ptr info) {
    JpegReader& reader = ReaderOf(reinterpret_cast<j_common_ptr>(info));
    reader.startPass(info);
    reader.decodeMcu = info->entropy->decode_mcu;
    info->entropy->decode_mcu = GuardedDecodeMcu;
}

// Puts the watch on an arithmetic-coded file's entropy decoder, once it
// exists and before its first MCU.
void GuardArithmeticData(JpegReader& reader, std::size_t fileSize) {
    jpeg_decompress_struct& info = reader.info;
    if (!info.arith_code || !info.entropy || reader.startPass) return;
    reader.mostBlocksPastTheData = ArithmeticBlocksPerByte * fileSize;
    reader.startPass = info.entropy->start_pass;
    reader.decodeMcu = info.entropy->decode_mcu;
    info.entropy->start_pass = GuardedStartPass;
    info.entropy->decode_mcu = GuardedDecodeMcu;
}

// The exception that `progress` throws cannot pass through libjpeg's C
// frames: it is kept, and the long jump leaves libjpeg as an error does.
// libjpeg calls the monitor before it reads each piece of a multi-scan
// file's data in jpeg_start_decompress, where the entropy decoder already
// exists: the first call puts the watch on it.
void OnProgress(j_common_ptr info) {
    JpegReader& reader = ReaderOf(info);
    GuardArithmeticData(reader, reader.fileSize);
    if (!reader.progress) return;
    try {
        (*reader.progress)();
        return;
    } catch (...) {
        reader.stopped = std::current_exception();
    }
    std::strcpy(reader.message, "stopped");
    std::longjmp(reader.jump, 1);
}

// Level -1 is a warning about the data; trace messages (0 and up) are dropped.
void OnMessage(j_common_ptr info, int level) {
    if (level < 0) OnError(info);
}

// The pixel layout of cairo's 32-bit formats: one native-endian word, blue
// in its lowest byte.
constexpr J_COLOR_SPACE CairoLayout =
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    JCS_EXT_BGRX;
#else
    JCS_EXT_XRGB;
#endif

bool ReadHeader(JpegReader& reader, const std::uint8_t* data, std::size_t size) {
    if (setjmp(reader.jump)) return false;
    jpeg_create_decompress(&reader.info);
    reader.created = true;
    // Past this, libjpeg would need a backing store, which it does not have:
    // a file whose decoding needs more memory fails instead. DecodeJpeg
    // sets it again once it has reserved what the decode needs.
    reader.info.mem->max_memory_to_use = static_cast<long>(DecodeAllowance());
    jpeg_mem_src(&reader.info, data, static_cast<unsigned long>(size));
    // Kept for the ICC profile, which may be split over several of them,
    // and for an EXIF resolution.
    jpeg_save_markers(&reader.info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&reader.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&reader.info, TRUE);
    return true;
}

#if defined(__SSE2__)
// The inverse DCT that a decode at 3/8 runs on every block: the 3 x 3
// lowest frequencies of the 8 x 8 block turned into 3 x 3 samples.
// libjpeg-turbo's own (jpeg_idct_3x3) is plain C, a tenth of the CPU time of
// a photo page; this one does the same transform four lanes at a time in
// single precision. An 8-bit file's dequantized coefficients are below
// 2^19 in magnitude, exact in a float; the result differs from libjpeg's
// integer transform by at most one step of rounding.
//
// With F the coefficients scaled to the 3-point grid (F(0) unscaled, F(1),
// F(2) times sqrt 2), sample n of a row is
//   F(0) + sqrt(2) (F(1) cos((2n + 1) pi / 6) + F(2) cos((2n + 1) pi / 3)),
// and the block's samples are that along both axes, divided by 8 (the DC
// coefficient of an 8 x 8 block is 8 times the block's mean), plus 128.
// With a = F(0) / 8, b = sqrt(3/2) F(1) / 8, c = F(2) / (8 sqrt 2), the three
// samples are a + b + c, a - 2c and a - b + c: every column is scaled by its
// a, b or c factor before the vertical pass, which then adds and subtracts
// alone, and each row takes three shuffles, one multiply and two adds.
// Called once per block through a pointer, so it is kept short: the 128 is
// folded into the DC coefficient (1024 = 8 x 128, exact in integers), and
// two coefficient rows are dequantized in one multiply.
[[gnu::always_inline]] inline void InverseDctThirdsBody(jpeg_component_info* component, JCOEFPTR block,
                                                       JSAMPARRAY rows, JDIMENSION column) {
    const UINT16* quant = component->quant_table->quantval;
    // Horizontal frequencies 0..3 of rows 0 and 1 (low and high halves),
    // and of row 2; frequency 3 is dropped by the zero in the scale below.
    const auto load = [](const void* low, const void* high) {
        const __m128i first = _mm_loadl_epi64(static_cast<const __m128i*>(low));
        return _mm_castps_si128(
            _mm_loadh_pi(_mm_castsi128_ps(first), static_cast<const __m64*>(high)));
    };
    const __m128i coefficients01 = load(block, block + DCTSIZE);
    const __m128i steps01 = load(quant, quant + DCTSIZE);
    const __m128i coefficients2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 2 * DCTSIZE));
    const __m128i steps2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(quant + 2 * DCTSIZE));
    // 16 x 16 bit products widened to 32 bits (steps are at most 32767).
    const __m128i low01 = _mm_mullo_epi16(coefficients01, steps01);
    const __m128i high01 = _mm_mulhi_epi16(coefficients01, steps01);
    const __m128i low2 = _mm_mullo_epi16(coefficients2, steps2);
    const __m128i high2 = _mm_mulhi_epi16(coefficients2, steps2);
    const __m128i dc = _mm_cvtsi32_si128(8 * CENTERJSAMPLE);
    const __m128 f0 = _mm_cvtepi32_ps(_mm_add_epi32(_mm_unpacklo_epi16(low01, high01), dc));
    const __m128 f1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low01, high01));
    const __m128 f2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low2, high2));
    // Column scales (a, b, c factors) times each row's vertical factor.
    constexpr float A = 1.0f / 8, B = 1.224744871f / 8, C = 0.707106781f / 8;
    const __m128 g0 = _mm_mul_ps(f0, _mm_setr_ps(A, B, C, 0));
    const __m128 g1 = _mm_mul_ps(f1, _mm_setr_ps(A * 1.224744871f, B * 1.224744871f, C * 1.224744871f, 0));
    const __m128 g2 = _mm_mul_ps(f2, _mm_setr_ps(A * 0.707106781f, B * 0.707106781f, C * 0.707106781f, 0));
    // Vertical pass: rows (a, b, c, 0) of the three output rows.
    const __m128 even = _mm_add_ps(g0, g2);
    const __m128 row0 = _mm_add_ps(even, g1);
    const __m128 row1 = _mm_sub_ps(g0, _mm_add_ps(g2, g2));
    const __m128 row2 = _mm_sub_ps(even, g1);
    // Horizontal pass: (a, a, a) + (b, -2c, -b) + (c, 0, c); lane 3 is unused.
    const __m128 signs = _mm_setr_ps(1, -2, -1, 0);
    const auto samples = [&](__m128 r) {
        const __m128 a = _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 bc = _mm_mul_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 1, 2, 1)), signs);
        return _mm_cvtps_epi32(_mm_add_ps(_mm_add_ps(a, bc), _mm_movehl_ps(r, r)));  // rounded to nearest
    };
    // Packed with saturation to 0..255: the clamp libjpeg's range limit
    // does. Row n is bytes 4n to 4n + 2.
    const __m128i last = samples(row2);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(samples(row0), samples(row1)), _mm_packs_epi32(last, last));
    const std::uint32_t out0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    const std::uint32_t out1 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
    const std::uint32_t out2 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
    // libjpeg writes a component's blocks left to right along each row of
    // blocks, into rows width_in_blocks x 3 samples wide: the byte after a
    // block that is not the row's last is the next block's first, written
    // after this one, so four bytes are stored at once. The last block of
    // a row stores exactly three.
    if (column + 3 < component->width_in_blocks * 3) {
        std::memcpy(rows[0] + column, &out0, 4);
        std::memcpy(rows[1] + column, &out1, 4);
        std::memcpy(rows[2] + column, &out2, 4);
        return;
    }
    const auto store = [&](JSAMPROW row, std::uint32_t three) {
        const std::uint16_t firstTwo = static_cast<std::uint16_t>(three);
        std::memcpy(row + column, &firstTwo, 2);
        row[column + 2] = static_cast<JSAMPLE>(three >> 16);
    };
    store(rows[0], out0);
    store(rows[1], out1);
    store(rows[2], out2);
}

void InverseDctThirds(j_decompress_ptr, jpeg_component_info* component, JCOEFPTR block, JSAMPARRAY rows,
                      JDIMENSION column) {
    InverseDctThirdsBody(component, block, rows, column);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same body compiled for AVX2 and FMA, taken where the processor has
// them: the three-operand instructions drop the register copies that SSE2's
// two-operand forms need, about a tenth of each call.
[[gnu::target("avx2,fma")]] void InverseDctThirdsAvx2(j_decompress_ptr, jpeg_component_info* component,
                                                      JCOEFPTR block, JSAMPARRAY rows, JDIMENSION column) {
    InverseDctThirdsBody(component, block, rows, column);
}
#define BRINDLE_THIRDS_AVX2 1
#endif
#endif

// After jpeg_start_decompress, where libjpeg has chosen its inverse DCT for
// each component (and, for a multi-scan file, read every quantization
// table): components decoded at 3/8 get InverseDctThirds. libjpeg keeps the
// table for the whole output pass; the file's data is not touched.
// Quantization steps past 16 signed bits (possible only in 16-bit tables)
// keep libjpeg's own.
void ReplaceThirdsIdct(j_decompress_ptr info) {
#if defined(__SSE2__) && BITS_IN_JSAMPLE == 8
    for (int c = 0; c < info->num_components && c < MAX_COMPONENTS; ++c) {
        const jpeg_component_info& component = info->comp_info[c];
        if (component.DCT_scaled_size != 3 || !component.quant_table) continue;
        bool small = true;
        for (int v = 0; v < 3; ++v)
            for (int u = 0; u < 3; ++u) small = small && component.quant_table->quantval[DCTSIZE * v + u] <= 32767;
        if (!small) continue;
        info->idct->inverse_DCT[c] = InverseDctThirds;
#if defined(BRINDLE_THIRDS_AVX2)
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            info->idct->inverse_DCT[c] = InverseDctThirdsAvx2;
#endif
    }
#else
    (void)info;
#endif
}

bool Start(JpegReader& reader, J_COLOR_SPACE out) {
    if (setjmp(reader.jump)) return false;
    reader.info.out_color_space = out;
    jpeg_start_decompress(&reader.info);
    GuardArithmeticData(reader, reader.fileSize);
    ReplaceHuffmanDecoder(&reader.info);
    ReplaceThirdsIdct(&reader.info);
    return true;
}

// Up to `count` rows into `rows`, `stride` bytes apart.
bool ReadRows(JpegReader& reader, std::uint8_t* rows, std::size_t stride, JDIMENSION count) {
    if (setjmp(reader.jump)) return false;
    for (JDIMENSION done = 0; done < count;) {
        JSAMPROW row = rows + stride * done;
        const JDIMENSION read = jpeg_read_scanlines(&reader.info, &row, 1);
        if (read == 0) {
            std::strcpy(reader.message, "the image data ends early");
            return false;
        }
        done += read;
    }
    return true;
}

// Reads what follows the last row to the end marker: data left in the scan
// before its marker, or anything but markers after it, is warned about
// (and so fails the decode) here.
bool Finish(JpegReader& reader) {
    if (setjmp(reader.jump)) return false;
    jpeg_finish_decompress(&reader.info);
    return true;
}

// The embedded ICC profile, joined from its APP2 markers; empty when the
// file has none. A profile whose markers are out of order or missing is an
// error, as libjpeg-turbo reports it.
bool ReadIccProfile(JpegReader& reader, std::vector<std::uint8_t>& profile) {
    if (setjmp(reader.jump)) return false;
    JOCTET* data = nullptr;
    unsigned int length = 0;
    if (jpeg_read_icc_profile(&reader.info, &data, &length) && data) {
        profile.assign(data, data + length);
        std::free(data);
    }
    return true;
}

}  // namespace

namespace {

Status JpegFailure(const std::string& partName, HRESULT status, const std::string& why) {
    return Status{status, "the JPEG image " + partName + " cannot be decoded: " + why};
}

// Opens the file and reads its header into `reader`, or throws.
void Open(JpegReader& reader, std::span<const std::uint8_t> file, const std::string& partName) {
    if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF)
        Fail(JpegFailure(partName, WINCODEC_ERR_COMPONENTNOTFOUND, "not a JPEG file"));
    reader.info.err = jpeg_std_error(&reader.errors);
    reader.errors.error_exit = OnError;
    reader.errors.emit_message = OnMessage;
    if (!ReadHeader(reader, file.data(), file.size()))
        Fail(JpegFailure(partName, WINCODEC_ERR_BADHEADER, reader.message));
}

// The resolution in dots per inch that an EXIF block states in its first
// image directory (XResolution and YResolution, rationals; ResolutionUnit 2,
// inches, when absent, or 3, centimetres), or {0, 0}. The block is a TIFF
// structure after "Exif\0\0", in either byte order; every offset is
// checked against the block.
Resolution ExifResolution(const std::uint8_t* data, std::size_t size) {
    const Resolution none{0, 0};
    if (size < 6 || std::memcmp(data, "Exif\0\0", 6) != 0) return none;
    const std::uint8_t* tiff = data + 6;
    const std::size_t length = size - 6;
    if (length < 8 || (std::memcmp(tiff, "II", 2) != 0 && std::memcmp(tiff, "MM", 2) != 0)) return none;
    const bool little = tiff[0] == 'I';
    auto read = [&](std::size_t at, int bytes) -> std::uint32_t {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::uint32_t byte = tiff[at + (little ? bytes - 1 - i : i)];
            value = value << 8 | byte;
        }
        return value;
    };
    const std::size_t directory = read(4, 4);
    if (read(2, 2) != 42 || directory > length - 2) return none;
    const std::size_t entries = std::min<std::size_t>(read(directory, 2), (length - directory - 2) / 12);
    double x = 0, y = 0, perInch = 1;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + i * 12;
        const std::uint32_t tag = read(entry, 2), type = read(entry + 2, 2), count = read(entry + 4, 4);
        if (count < 1) continue;
        if (tag == 0x0128 && type == 3) {
            const std::uint32_t unit = read(entry + 8, 2);
            perInch = unit == 2 ? 1 : unit == 3 ? 2.54 : 0;
        } else if ((tag == 0x011A || tag == 0x011B) && type == 5) {
            const std::size_t at = read(entry + 8, 4);
            if (at > length - 8) continue;
            const std::uint32_t denominator = read(at + 4, 4);
            const double value = denominator ? static_cast<double>(read(at, 4)) / denominator : 0;
            (tag == 0x011A ? x : y) = value;
        }
    }
    return {x * perInch, y * perInch};
}

// The resolution a JFIF header states in absolute units (unit 1, dots per
// inch; 2, per centimetre; 0 gives only an aspect ratio), else the one an
// EXIF block states: cameras and layout programs write EXIF, often with no
// JFIF header at all.
Resolution ResolutionOf(const jpeg_decompress_struct& info) {
    const double perUnit = info.density_unit == 1 ? 1 : info.density_unit == 2 ? 2.54 : 0;
    if (info.saw_JFIF_marker && SaneResolution(info.X_density * perUnit, info.Y_density * perUnit))
        return {info.X_density * perUnit, info.Y_density * perUnit};
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1) {
            const Resolution exif = ExifResolution(marker->data, marker->data_length);
            if (SaneResolution(exif.x, exif.y)) return exif;
        }
    return {};
}

// What libjpeg holds for a file read in more than one scan (progressive,
// or one scan per component): the coefficients of the whole image, a block
// of 64 for every 8 x 8 samples of each component, whatever the scale of
// the decode. A few hundred bytes can declare gigabytes of them.
std::uint64_t CoefficientBytes(jpeg_decompress_struct& info) {
    if (!jpeg_has_multiple_scans(&info)) return 0;
    std::uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto roundUp = [](std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; };
        bytes += roundUp(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor)) *
                 roundUp(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor)) *
                 sizeof(JBLOCK);
    }
    return bytes;
}

ImageHeader HeaderOf(const jpeg_decompress_struct& info) {
    ImageHeader header;
    header.width = static_cast<int>(info.image_width);
    header.height = static_cast<int>(info.image_height);
    const Resolution resolution = ResolutionOf(info);
    header.dpiX = resolution.x;
    header.dpiY = resolution.y;
    return header;
}

}  // namespace

ImageHeader ReadJpegHeader(std::span<const std::uint8_t> file, const std::string& partName) {
    JpegReader reader;
    Open(reader, file, partName);
    return HeaderOf(reader.info);
}

DecodedImage DecodeJpeg(std::span<const std::uint8_t> file, const std::string& partName,
                        const DecodeProgress& progress, int eighths, const ImageProfile* profile) {
    auto fail = [&partName](HRESULT status, const std::string& why) { return JpegFailure(partName, status, why); };
    JpegReader reader;
    Open(reader, file, partName);

    J_COLOR_SPACE out = CairoLayout;
    bool cmyk = false;
    switch (reader.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        out = JCS_CMYK;
        cmyk = true;
        break;
    default:
        Fail(fail(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "its colour space is not grey, RGB, YCbCr or CMYK"));
    }

    // The declared size is checked before anything of its size is made;
    // libjpeg-turbo's scaled size is ceil(size * M / 8).
    const ImageHeader header = HeaderOf(reader.info);
    const int scale = std::clamp(eighths, 1, 8);
    const std::uint64_t width = (std::uint64_t{reader.info.image_width} * scale + 7) / 8;
    const std::uint64_t height = (std::uint64_t{reader.info.image_height} * scale + 7) / 8;
    // The colour transform, made before the pixels: a profile that cannot
    // be used fails the image before it is decoded.
    std::vector<std::uint8_t> embedded;
    if (!profile && !ReadIccProfile(reader, embedded)) Fail(fail(WINCODEC_ERR_BADHEADER, reader.message));
    const bool inverted = reader.info.saw_Adobe_marker;
    const PixelKind kind = !cmyk ? PixelKind::Cairo : inverted ? PixelKind::CmykInverted : PixelKind::Cmyk;
    PixelTransformPtr transform;
    if (profile)
        transform = TransformForPixels(profile->bytes, kind, profile->partName);
    else if (!embedded.empty())
        transform = TransformForPixels(embedded, kind, "embedded in " + partName);
    else if (cmyk)
        transform = DefaultCmykTransform(inverted);

    DecodedImage image;
    // Every pixel is written by the rows below before the surface is used.
    image.surface = MakeImageSurface(width, height, true, partName, NewPixels::Unset);
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.dpiX = header.dpiX * static_cast<double>(width) / header.width;
    image.dpiY = header.dpiY * static_cast<double>(height) / header.height;
    reader.info.scale_num = static_cast<unsigned>(scale);
    reader.info.scale_denom = 8;
    // The coefficients of a multi-scan file are held against the job's
    // budget while it decodes, and libjpeg may take no more than they and
    // what is left of the budget.
    const std::uint64_t coefficients = CoefficientBytes(reader.info);
    const MemoryBudget::Reservation held = ReserveForDecode(
        coefficients, "the JPEG image " + partName + " (" + std::to_string(header.width) + " x " +
                          std::to_string(header.height) + " pixels, its coefficients while it is decoded)");
    reader.info.mem->max_memory_to_use =
        static_cast<long>(std::min<std::uint64_t>(coefficients + DecodeAllowance(), MaxDecodedImageBytes));
    if (progress) reader.progress = &progress;
    reader.fileSize = file.size();
    reader.monitor.progress_monitor = OnProgress;
    reader.info.progress = &reader.monitor;
    if (!Start(reader, out)) {
        if (reader.stopped) std::rethrow_exception(reader.stopped);
        Fail(fail(WINCODEC_ERR_BADIMAGE, reader.message));
    }
    if (reader.info.output_width != width || reader.info.output_height != height)
        Fail(fail(WINCODEC_ERR_BADIMAGE, "the decoder's scaled size is not the one expected"));

    cairo_surface_t* surface = image.surface.get();
    cairo_surface_flush(surface);
    std::uint8_t* pixels = cairo_image_surface_get_data(surface);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    constexpr JDIMENSION RowsPerStep = 16;
    for (JDIMENSION y = 0; y < reader.info.output_height; y += RowsPerStep) {
        const JDIMENSION count = std::min(RowsPerStep, reader.info.output_height - y);
        if (!ReadRows(reader, pixels + stride * y, stride, count)) {
            if (reader.stopped) std::rethrow_exception(reader.stopped);
            Fail(fail(WINCODEC_ERR_BADIMAGE, reader.message));
        }
        if (transform)
            for (JDIMENSION row = 0; row < count; ++row)
                ConvertRow(*transform, pixels + stride * (y + row), reader.info.output_width);
        if (progress) progress();
    }
    if (!Finish(reader)) {
        if (reader.stopped) std::rethrow_exception(reader.stopped);
        Fail(fail(WINCODEC_ERR_BADIMAGE, reader.message));
    }
    cairo_surface_mark_dirty(surface);
    return image;
}

}  // namespace Brindle::Runtime::Raster
