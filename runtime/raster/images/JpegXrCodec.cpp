// jxrlib behind JpegXrCodec.h. jxrlib's decoder reads from a memory stream
// over the caller's bytes; its format converter turns the pixel formats this
// file does not unpack itself (fixed-point, half-float and 16-bit ones) into
// 8-bit RGBA, RGB or grey, applying the sRGB curve to linear formats.

#include "raster/images/JpegXrCodec.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// After the standard headers: jxrlib defines min and max as macros.
#include <JXRGlue.h>
#undef min
#undef max

namespace Brindle::Runtime::Raster::JpegXr {

struct Decoder::State {
    WMPStream* stream = nullptr;
    PKImageDecode* decoder = nullptr;
    PKFormatConverter* converter = nullptr;  // null: the decoder's pixels are used as they are
    std::vector<std::uint8_t> bytes;         // jxrlib's memory stream takes a writable pointer

    ~State() {
        if (converter) converter->Release(&converter);
        if (decoder) decoder->Release(&decoder);  // not the stream's owner: it was given the stream
        if (stream) stream->Close(&stream);
    }
};

std::size_t BytesPerPixel(Layout layout) {
    switch (layout) {
    case Layout::Bgr24:
    case Layout::Rgb24:
        return 3;
    case Layout::Gray8:
        return 1;
    default:
        return 4;
    }
}

namespace {

bool Same(const PKPixelFormatGUID& a, const PKPixelFormatGUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Native {
    const PKPixelFormatGUID* format;
    Layout layout;
    bool alpha;
};

const Native NativeFormats[] = {
    {&GUID_PKPixelFormat24bppBGR, Layout::Bgr24, false},    {&GUID_PKPixelFormat24bppRGB, Layout::Rgb24, false},
    {&GUID_PKPixelFormat32bppBGR, Layout::Bgrx32, false},   {&GUID_PKPixelFormat32bppBGRA, Layout::Bgra32, true},
    {&GUID_PKPixelFormat32bppPBGRA, Layout::Pbgra32, true}, {&GUID_PKPixelFormat32bppRGBA, Layout::Rgba32, true},
    {&GUID_PKPixelFormat32bppPRGBA, Layout::Prgba32, true}, {&GUID_PKPixelFormat8bppGray, Layout::Gray8, false},
    {&GUID_PKPixelFormat32bppCMYK, Layout::Cmyk32, false},
};

// What the converter is asked for, in order, for the other formats.
const Native ConvertedFormats[] = {
    {&GUID_PKPixelFormat32bppRGBA, Layout::Rgba32, true},
    {&GUID_PKPixelFormat24bppRGB, Layout::Rgb24, false},
    {&GUID_PKPixelFormat8bppGray, Layout::Gray8, false},
};

std::uint32_t Little(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// jxrlib reads past the end of coded data that is cut short, and crashes:
// the container's directory says where the image and alpha data lie and
// how long they are, so a file that ends before them is refused here. It
// also asserts (and so aborts the process) on a transformation that is not
// one of the eight orientations, and on descriptive metadata (names, date,
// rating, copyright) whose value is not of a type it reads: a date that is
// not text, a value that is not bytes, text or an integer.
bool IsDescriptiveTag(std::uint32_t tag) {
    constexpr std::uint32_t tags[] = {0x010D, 0x010E, 0x010F, 0x0110, 0x011D, 0x0129, 0x0131,
                                      0x0132, 0x013B, 0x013C, 0x4746, 0x4749, 0x8298, 0xA420};
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

std::string CheckExtents(std::span<const std::uint8_t> file) {
    const std::size_t directory = Little(file, 4, 4);
    if (directory < 8 || directory + 2 > file.size()) return "its directory lies past its end";
    const std::size_t entries = Little(file, directory, 2);
    if (directory + 2 + 12 * entries > file.size()) return "its directory is cut short";
    std::uint64_t imageOffset = 0, imageBytes = 0, alphaOffset = 0, alphaBytes = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        const std::uint32_t tag = Little(file, entry, 2);
        const std::uint32_t type = Little(file, entry + 2, 2);
        const std::uint32_t value = type == 1 ? file[entry + 8]
                                    : type == 3 ? Little(file, entry + 8, 2)
                                                : Little(file, entry + 8, 4);
        if (tag == 0xBC02 && value >= 8) return "its transformation is not one of the eight orientations";
        // TIFF field types: 1 byte, 2 text, 3 and 4 unsigned integers, 7 bytes.
        const bool readable = type == 1 || type == 2 || type == 3 || type == 4 || type == 7;
        if (IsDescriptiveTag(tag) && (!readable || (tag == 0x0132 && type != 2)))
            return "its descriptive metadata holds a value of a type the decoder cannot read";
        if (tag == 0xBCC0) imageOffset = value;
        if (tag == 0xBCC1) imageBytes = value;
        if (tag == 0xBCC2) alphaOffset = value;
        if (tag == 0xBCC3) alphaBytes = value;
    }
    if (imageBytes == 0) return "it declares no image data";
    if (imageOffset + imageBytes > file.size()) return "its image data is cut short";
    if (alphaBytes > 0 && alphaOffset + alphaBytes > file.size()) return "its alpha data is cut short";
    return {};
}

std::string Status(const char* what, ERR status) { return std::string(what) + " (jxrlib status " + std::to_string(status) + ")"; }

}  // namespace

Decoder::Decoder() : state(std::make_unique<State>()) {}
Decoder::~Decoder() = default;

std::string Decoder::Open(std::span<const std::uint8_t> file) {
    // "II\xBC" and a version byte: the HD Photo / JPEG XR container.
    if (file.size() < 8 || file[0] != 'I' || file[1] != 'I' || file[2] != 0xBC) return "not a JPEG XR file";
    if (std::string error = CheckExtents(file); !error.empty()) return error;
    state->bytes.assign(file.begin(), file.end());
    ERR status = CreateWS_Memory(&state->stream, state->bytes.data(), state->bytes.size());
    if (Failed(status)) return Status("no memory for the decoder", status);
    status = PKImageDecode_Create_WMP(&state->decoder);
    if (Failed(status)) return Status("no memory for the decoder", status);
    status = state->decoder->Initialize(state->decoder, state->stream);
    if (Failed(status)) return Status("its header cannot be read", status);

    PKPixelFormatGUID format{};
    I32 width = 0, height = 0;
    Float dpiX = 0, dpiY = 0;
    state->decoder->GetPixelFormat(state->decoder, &format);
    state->decoder->GetSize(state->decoder, &width, &height);
    state->decoder->GetResolution(state->decoder, &dpiX, &dpiY);
    if (width <= 0 || height <= 0) return "it declares an empty size";
    info.width = width;
    info.height = height;
    info.dpiX = dpiX;
    info.dpiY = dpiY;
    const bool codedAlpha = state->decoder->WMP.wmiSCP.uAlphaMode != 0;
    for (const Native& native : NativeFormats)
        if (Same(format, *native.format)) {
            info.layout = native.layout;
            info.alpha = native.alpha && codedAlpha;
            return {};
        }
    for (const Native& target : ConvertedFormats) {
        PKFormatConverter* converter = nullptr;
        if (Failed(PKCodecFactory_CreateFormatConverter(&converter))) return "no memory for the pixel converter";
        if (!Failed(converter->Initialize(converter, state->decoder, nullptr, *target.format))) {
            state->converter = converter;
            info.layout = target.layout;
            info.alpha = target.alpha && codedAlpha;
            return {};
        }
        converter->Release(&converter);
    }
    char name[64];
    std::snprintf(name, sizeof name, "its pixel format {%08X-...-%02X} is not supported", format.Data1,
                  format.Data4[7]);
    return name;
}

namespace {

// What the child leaves after the rows, in the same shared mapping. The
// parent reads it rather than the child's exit status, which a host that
// ignores SIGCHLD never gets to see.
struct Outcome {
    std::atomic<int> state{0};  // 0: not finished (the child died), 1: decoded, 2: jxrlib failed
    std::atomic<int> status{0};  // jxrlib's status when it failed
};

// An anonymous mapping shared with the child; unmapped when it goes.
class SharedBlock {
public:
    explicit SharedBlock(std::size_t bytes)
        : size(bytes), address(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
    ~SharedBlock() {
        if (address != MAP_FAILED) munmap(address, size);
    }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    bool Mapped() const { return address != MAP_FAILED; }
    std::uint8_t* Bytes() const { return static_cast<std::uint8_t*>(address); }

private:
    std::size_t size;
    void* address;
};

void Nap() {
    const timespec pause{0, 2'000'000};  // 2 ms between looks at the child
    nanosleep(&pause, nullptr);
}

// Waits for the child to end, calling `poll` between looks. A throw from
// `poll` kills the child, reaps it and goes on.
void Reap(pid_t child, const std::function<void()>& poll) {
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno == ECHILD)) return;  // ECHILD: reaped by a SIGCHLD that is ignored
        if (poll) {
            try {
                poll();
            } catch (...) {
                kill(child, SIGKILL);
                while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
                }
                throw;
            }
        }
        Nap();
    }
}

}  // namespace

std::string Decoder::Decode(std::uint8_t* pixels, std::size_t stride, const std::function<void()>& poll) {
    const std::size_t rowsBytes = stride * static_cast<std::size_t>(info.height);
    const std::size_t outcomeAt = (rowsBytes + alignof(Outcome) - 1) / alignof(Outcome) * alignof(Outcome);
    SharedBlock shared(outcomeAt + sizeof(Outcome));
    if (!shared.Mapped()) return "no memory for its pixels";
    auto* outcome = new (shared.Bytes() + outcomeAt) Outcome;

    const pid_t child = fork();
    if (child < 0) return std::string("no process to decode it in (") + std::strerror(errno) + ")";
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a job killed mid-decode takes its decoder with it
        const PKRect all{0, 0, info.width, info.height};
        const ERR status =
            state->converter
                ? state->converter->Copy(state->converter, &all, shared.Bytes(), static_cast<U32>(stride))
                : state->decoder->Copy(state->decoder, &all, shared.Bytes(), static_cast<U32>(stride));
        outcome->status.store(status);
        outcome->state.store(Failed(status) ? 2 : 1);
        _exit(0);  // nothing of the parent's (buffers, handlers, leak checks) runs here
    }
    Reap(child, poll);

    switch (outcome->state.load()) {
    case 1:
        std::memcpy(pixels, shared.Bytes(), rowsBytes);
        return {};
    case 2:
        return Status("its image data is damaged", outcome->status.load());
    default:
        return "its image data is damaged (the decoder failed on it)";
    }
}

}  // namespace Brindle::Runtime::Raster::JpegXr
