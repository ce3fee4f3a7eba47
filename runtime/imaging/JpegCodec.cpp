/*
 * Wraps libjpeg in two state holders: Compressor streams encoded bytes into an IStream through a
 * 64 KiB buffer, and Decompressor decodes a borrowed in-memory file row by row. Each public method
 * installs fresh error hooks and a setjmp point before it calls libjpeg. Any libjpeg error, and
 * when decoding any warning, long-jumps back into that method, which aborts the libjpeg object and
 * returns the HRESULT stored in ErrorManager::failure. Compressor calls run Start, then WriteRows
 * until every row is given, then Finish. Decompressor needs Open before ReadRows, and Restart
 * rewinds to the first row whenever an earlier row is asked for.
 */
#include "imaging/JpegCodec.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/Imaging.h"

namespace Brindle::Runtime::Jpeg {
namespace {

// First member of each state, so that libjpeg's error manager pointer leads
// back to the jump buffer and the status to report.
struct ErrorManager {
    // Must stay first here as well: libjpeg hands back a pointer to this member through info->err,
    // and JumpBack casts that pointer to the whole ErrorManager.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    // SetUpErrors resets it to E_FAIL and callers then narrow it. An out-of-memory error or a
    // stream failure overwrites it just before the jump.
    HRESULT failure;  // what a jump reports
};

// Shared landing for fatal errors and strict warnings. Only libjpeg's out-of-memory code changes
// the reported status; any other code keeps the failure the caller set.
[[noreturn]] void JumpBack(j_common_ptr info) {
    ErrorManager* error = reinterpret_cast<ErrorManager*>(info->err);
    if (error->manager.msg_code == JERR_OUT_OF_MEMORY) error->failure = E_OUTOFMEMORY;
    std::longjmp(error->jump, 1);
}

// libjpeg requires error_exit not to return. The jump unwinds to the setjmp in the public method
// that made the libjpeg call.
void ErrorExit(j_common_ptr info) { JumpBack(info); }

// The decoder takes any warning (corrupt or missing data, which libjpeg
// would otherwise paint over in grey) for a broken image.
void EmitStrict(j_common_ptr info, int level) {
    // libjpeg passes -1 for warnings and 0 or more for trace messages. Only warnings abort; trace
    // messages are ignored.
    if (level < 0) JumpBack(info);
}

// Trace output and warnings of the encoder are dropped: nothing of libjpeg
// reaches standard error.
void EmitNothing(j_common_ptr, int) {}
void OutputNothing(j_common_ptr) {}

// Called at the top of every public method before its setjmp, so a failure status left from an
// earlier call never carries into a new one. strict makes warnings abort (decoder) or be dropped
// (encoder).
void SetUpErrors(ErrorManager& error, bool strict) {
    // jpeg_std_error first fills every hook with libjpeg's defaults, so only the three hooks
    // replaced below differ.
    jpeg_std_error(&error.manager);
    error.manager.error_exit = ErrorExit;
    error.manager.emit_message = strict ? EmitStrict : EmitNothing;
    error.manager.output_message = OutputNothing;
    error.failure = E_FAIL;
}

// EmptyOutputBuffer writes the buffer to the stream whole each time libjpeg fills it.
constexpr std::size_t outputBufferSize = 64 * 1024;
// WriteRows hands libjpeg at most this many row pointers per call, so the pointer array fits on
// the stack however many rows arrive.
constexpr int rowsPerCall = 16;

}  // namespace

// libjpeg keeps pointers into this object (client_data, dest, err), so it stays at one heap
// address for the Compressor's lifetime.
struct Compressor::State {
    ErrorManager error;
    jpeg_compress_struct info;
    jpeg_destination_mgr destination;
    IStream* stream = nullptr;
    // Set once jpeg_create_compress has returned. The destructor destroys the libjpeg object only
    // then, and a later Start reuses it instead of creating another.
    bool created = false;
    // True from a successful jpeg_start_compress until Finish or any failure; WriteRows and Finish
    // refuse to run without it.
    bool started = false;
    JOCTET buffer[outputBufferSize];

    ~State() {
        if (created) jpeg_destroy_compress(&info);
    }
};

namespace {

// client_data is set to the State in Start, right after jpeg_create_compress.
Compressor::State* StateOf(j_compress_ptr info) { return static_cast<Compressor::State*>(info->client_data); }

// A short write with no error counts as a full medium, so a stream that stops taking bytes still
// fails the encoding. Example: 65536 bytes asked and 4000 written gives STG_E_MEDIUMFULL.
HRESULT WriteAll(IStream* stream, const JOCTET* bytes, std::size_t count) {
    ULONG written = 0;
    const HRESULT status = stream->Write(bytes, static_cast<ULONG>(count), &written);
    if (FAILED(status)) return status;
    return written == count ? S_OK : STG_E_MEDIUMFULL;
}

// Called at jpeg_start_compress and after every flush: the whole buffer is free again.
void InitDestination(j_compress_ptr info) {
    Compressor::State* state = StateOf(info);
    state->destination.next_output_byte = state->buffer;
    state->destination.free_in_buffer = outputBufferSize;
}

// libjpeg calls this only when the buffer is full, so all outputBufferSize bytes are written. A
// stream failure cannot pass back through libjpeg, so it is stored as the failure and jumps to the
// active setjmp like a libjpeg error. TRUE tells libjpeg the buffer was emptied.
boolean EmptyOutputBuffer(j_compress_ptr info) {
    Compressor::State* state = StateOf(info);
    const HRESULT status = WriteAll(state->stream, state->buffer, outputBufferSize);
    if (FAILED(status)) {
        state->error.failure = status;
        std::longjmp(state->error.jump, 1);
    }
    InitDestination(info);
    return TRUE;
}

// Called from jpeg_finish_compress; it flushes only the used part of the buffer. Example:
// free_in_buffer 60000 leaves 65536 - 60000 = 5536 bytes to write. With nothing pending, no write
// is made.
void TermDestination(j_compress_ptr info) {
    Compressor::State* state = StateOf(info);
    const std::size_t pending = outputBufferSize - state->destination.free_in_buffer;
    const HRESULT status = pending ? WriteAll(state->stream, state->buffer, pending) : S_OK;
    if (FAILED(status)) {
        state->error.failure = status;
        std::longjmp(state->error.jump, 1);
    }
}

}  // namespace

// nothrow new leaves state null when allocation fails, and every method checks for that instead of
// the constructor throwing.
Compressor::Compressor() : state(new (std::nothrow) State) {}
Compressor::~Compressor() = default;

HRESULT Compressor::Start(const CompressSettings& settings, IStream* stream) {
    State* const s = state.get();
    if (!s) return E_OUTOFMEMORY;
    if (s->started) return WINCODEC_ERR_WRONGSTATE;
    s->stream = stream;
    SetUpErrors(s->error, false);
    // Lands here when jpeg_create_compress or jpeg_start_compress fails. The libjpeg object is
    // reset with jpeg_abort_compress but kept for a later Start.
    if (setjmp(s->error.jump)) {
        if (s->created) jpeg_abort_compress(&s->info);
        s->started = false;
        return s->error.failure;
    }
    if (!s->created) {
        // err must be set before jpeg_create_compress, which can already report errors through it.
        s->info.err = &s->error.manager;
        jpeg_create_compress(&s->info);
        s->info.client_data = s;
        s->created = true;
    }
    s->destination.init_destination = InitDestination;
    s->destination.empty_output_buffer = EmptyOutputBuffer;
    s->destination.term_destination = TermDestination;
    s->info.dest = &s->destination;

    s->info.image_width = settings.width;
    s->info.image_height = settings.height;
    // Padded BGR rows have four bytes per pixel, so libjpeg reads four input components while
    // encoding three colour channels.
    s->info.input_components = settings.components == 3 && settings.paddedBgr ? 4 : settings.components;
    // Checked in order: grey, padded BGR, RGB, else plain BGR. Example: 3 components, paddedBgr
    // false and rgb true give JCS_EXT_RGB.
    s->info.in_color_space = settings.components == 1 ? JCS_GRAYSCALE
                             : settings.paddedBgr   ? JCS_EXT_BGRX
                             : settings.rgb         ? JCS_EXT_RGB
                                                    : JCS_EXT_BGR;
    // jpeg_set_defaults reads in_color_space to choose the stored colour space and component
    // settings, so it must follow the lines above. Everything set after it overrides those
    // defaults.
    jpeg_set_defaults(&s->info);
    jpeg_set_quality(&s->info, settings.quality, TRUE);
    // Full chroma resolution (4:4:4): photo prints show colour fringes on
    // fine coloured detail and text when chroma is halved.
    for (int component = 0; component < s->info.num_components; ++component) {
        s->info.comp_info[component].h_samp_factor = 1;
        s->info.comp_info[component].v_samp_factor = 1;
    }
    // libjpeg's accurate integer DCT.
    s->info.dct_method = JDCT_ISLOW;
    s->info.write_JFIF_header = TRUE;
    s->info.density_unit = 1;  // dots per inch
    s->info.X_density = settings.dpiX;
    s->info.Y_density = settings.dpiY;
    // TRUE writes complete tables. This call emits the headers through the destination and may
    // already write to the stream.
    jpeg_start_compress(&s->info, TRUE);
    s->started = true;
    return S_OK;
}

HRESULT Compressor::WriteRows(const std::uint8_t* rows, std::size_t stride, UINT count) {
    State* const s = state.get();
    if (!s || !s->started) return WINCODEC_ERR_WRONGSTATE;
    SetUpErrors(s->error, false);
    // After any error the compression is aborted and started is cleared, so Start must be called
    // again before more rows are taken.
    if (setjmp(s->error.jump)) {
        jpeg_abort_compress(&s->info);
        s->started = false;
        return s->error.failure;
    }
    UINT done = 0;
    while (done < count) {
        JSAMPROW pointers[rowsPerCall];
        const UINT step = count - done < rowsPerCall ? count - done : rowsPerCall;
        // libjpeg takes non-const row pointers but only reads input rows. Row i of the batch
        // starts (done + i) * stride bytes into the caller's data.
        for (UINT i = 0; i < step; ++i) pointers[i] = const_cast<JSAMPROW>(rows + (done + i) * stride);
        // Rows beyond image_height are refused with a count of 0 (libjpeg's warning is dropped),
        // which ends the loop.
        const JDIMENSION written = jpeg_write_scanlines(&s->info, pointers, step);
        if (written == 0) break;
        done += written;
    }
    // Example: height 100 with 90 rows already written, then 20 more. The first batch of 16 takes
    // 10 rows, the next call returns 0, and 10 != 20 gives too many scanlines while the 10 rows
    // stay written.
    return done == count ? S_OK : WINCODEC_ERR_CODECTOOMANYSCANLINES;
}

HRESULT Compressor::Finish() {
    State* const s = state.get();
    if (!s || !s->started) return WINCODEC_ERR_WRONGSTATE;
    // Checking next_scanline here means missing rows give a wrong-state result and leave the
    // compression running, so the rows can still be added.
    if (s->info.next_scanline < s->info.image_height) return WINCODEC_ERR_WRONGSTATE;
    SetUpErrors(s->error, false);
    if (setjmp(s->error.jump)) {
        jpeg_abort_compress(&s->info);
        s->started = false;
        return s->error.failure;
    }
    // The last bytes go out through TermDestination.
    jpeg_finish_compress(&s->info);
    s->started = false;
    return S_OK;
}

struct Decompressor::State {
    ErrorManager error;
    jpeg_decompress_struct info;
    bool created = false;
    bool started = false;
    // Index of the next row libjpeg will hand out. ReadRows skips forward from it, or restarts
    // when asked for a row before it.
    UINT nextRow = 0;
    // One-row buffer for rows that are decoded and dropped. It comes from libjpeg's image pool,
    // which each abort frees, so Restart allocates it again every time.
    JSAMPARRAY scratch = nullptr;

    ~State() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

namespace {

// The largest amount of memory that libjpeg may take for one image: a
// progressive file keeps all its coefficients, so a small file that claims
// a huge image is refused instead of being allocated.
constexpr long decoderMemoryLimit = 1024L * 1024 * 1024;

}  // namespace

Decompressor::Decompressor() : state(new (std::nothrow) State) {}
Decompressor::~Decompressor() = default;

HRESULT Decompressor::Open(const std::uint8_t* bytes, std::size_t count, ImageInfo* info) {
    if (!state) return E_OUTOFMEMORY;
    // Without the start-of-image marker bytes, the data is reported as not JPEG at all rather than
    // as a damaged header.
    if (count < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return WINCODEC_ERR_COMPONENTNOTFOUND;
    // Kept for Restart, which reads the file again from its start.
    data = bytes;
    size = count;
    const HRESULT status = Restart();
    if (FAILED(status)) return status;
    info->width = state->info.output_width;
    info->height = state->info.output_height;
    info->components = state->info.output_components;
    // Resolution is 96 dpi unless a JFIF header gives positive densities in a known unit. Example:
    // unit 2 (dots per cm) with 118 gives 118 * 2.54 = 299.72 dpi; unit 0 keeps 96.
    info->dpiX = info->dpiY = 96.0;
    if (state->info.saw_JFIF_marker && state->info.X_density > 0 && state->info.Y_density > 0) {
        if (state->info.density_unit == 1) {
            info->dpiX = state->info.X_density;
            info->dpiY = state->info.Y_density;
        } else if (state->info.density_unit == 2) {
            info->dpiX = state->info.X_density * 2.54;
            info->dpiY = state->info.Y_density * 2.54;
        }
    }
    return S_OK;
}

HRESULT Decompressor::Restart() {
    State* const s = state.get();
    // Strict: warnings about corrupt data abort. Until jpeg_start_decompress, a failure is
    // reported as a bad header.
    SetUpErrors(s->error, true);
    s->error.failure = WINCODEC_ERR_BADHEADER;
    s->started = false;
    s->nextRow = 0;
    // jpeg_create_decompress, jpeg_read_header and jpeg_start_decompress can all jump here.
    if (setjmp(s->error.jump)) {
        if (s->created) jpeg_abort_decompress(&s->info);
        return s->error.failure;
    }
    if (!s->created) {
        s->info.err = &s->error.manager;
        jpeg_create_decompress(&s->info);
        s->created = true;
        // Set once: the memory manager survives the aborts that Restart uses, so the limit holds
        // for every later pass.
        s->info.mem->max_memory_to_use = decoderMemoryLimit;
    } else {
        // Frees the previous pass's image pool, scratch included, and returns the object to its
        // start so the header can be read again.
        jpeg_abort_decompress(&s->info);
    }
    jpeg_mem_src(&s->info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&s->info, TRUE) != JPEG_HEADER_OK) return WINCODEC_ERR_BADHEADER;
    // Grey files decode to grey and YCbCr or RGB files decode to BGR, so output_components is 1 or
    // 3. Other colour spaces are refused.
    switch (s->info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        s->info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        s->info.out_color_space = JCS_EXT_BGR;
        break;
    default:
        jpeg_abort_decompress(&s->info);
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    s->info.dct_method = JDCT_ISLOW;
    // From here on, a failure concerns the image data, not the header.
    s->error.failure = WINCODEC_ERR_BADIMAGE;
    // Sets output_width, output_height and output_components, which Open copies out and the
    // scratch row is sized from.
    jpeg_start_decompress(&s->info);
    // One row of output_width * output_components bytes. Example: 1000 BGR pixels need 3000 bytes.
    s->scratch = (*s->info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->info), JPOOL_IMAGE,
                                              s->info.output_width * s->info.output_components, 1);
    s->started = true;
    return S_OK;
}

HRESULT Decompressor::ReadRows(UINT first, UINT count, std::uint8_t* into, std::size_t stride) {
    State* const s = state.get();
    if (!s || !data) return WINCODEC_ERR_NOTINITIALIZED;
    if (count == 0) return S_OK;
    // Written as a subtraction so it cannot overflow. Example: height 100, first 90 and count 11
    // give 11 > 10, which is refused.
    if (first > s->info.output_height || count > s->info.output_height - first) return E_INVALIDARG;
    // libjpeg only moves forward, so a finished or failed pass, or a row before nextRow, needs
    // decoding from the top again.
    if (!s->started || first < s->nextRow) {
        const HRESULT status = Restart();
        if (FAILED(status)) return status;
    }
    // SetUpErrors resets the failure to E_FAIL, so image damage is set again as the status to
    // report.
    SetUpErrors(s->error, true);
    s->error.failure = WINCODEC_ERR_BADIMAGE;
    // A failed pass is left not started, so the next call restarts it.
    if (setjmp(s->error.jump)) {
        jpeg_abort_decompress(&s->info);
        s->started = false;
        return s->error.failure;
    }
    // Skipped rows go through the scratch row. Example: nextRow 10 and first 25 decode and drop 15
    // rows.
    while (s->nextRow < first) {
        if (jpeg_read_scanlines(&s->info, s->scratch, 1) != 1) return WINCODEC_ERR_BADIMAGE;
        ++s->nextRow;
    }
    for (UINT i = 0; i < count; ++i) {
        JSAMPROW row = into + i * stride;
        // Each row is decoded straight into the caller's buffer, one call per row, so any stride
        // is honoured.
        if (jpeg_read_scanlines(&s->info, &row, 1) != 1) return WINCODEC_ERR_BADIMAGE;
        ++s->nextRow;
    }
    // The last row read: the file must end properly after it.
    if (s->nextRow == s->info.output_height) {
        // In strict mode, damage or missing data at the file's end fails here as well, after the
        // rows were copied.
        jpeg_finish_decompress(&s->info);
        s->started = false;
    }
    return S_OK;
}

}  // namespace Brindle::Runtime::Jpeg
