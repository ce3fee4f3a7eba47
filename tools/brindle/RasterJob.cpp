#include "RasterJob.h"

#include <cups/raster.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "render/JobStreamLayout.h"
#include "platform/ComPtr.h"
#include "runtime/com/ErrorInfo.h"
#include "runtime/imaging/JpegCodec.h"
#include "runtime/pipeline/XpsJob.h"

namespace Brindle::Cli {

using Runtime::Status;

namespace {

// A failed call on the output stream, with the reason the stream left.
Status WriteFailure(HRESULT code) {
    std::string reason = Runtime::TakeErrorDescription();
    if (reason.empty()) reason = "cannot write the output";
    return Status(code, std::move(reason));
}

}  // namespace

struct RasterStreamWriter::State {
    ComPtr<IPrintWriteStream> output;
    JobStreamLayout layout;
    // The page being encoded: its image grows in memory until the page ends.
    std::unique_ptr<Runtime::Jpeg::Compressor> compressor;
    ComPtr<IStream> image;
    int copies = 1;
    Status failed;

    Status Write(const void* bytes, std::size_t count) {
        if (count > 0xFFFFFFFFu) return Status(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), "a page's image passes 4 GiB");
        ULONG written = 0;
        const HRESULT status = output->WriteBytes(bytes, static_cast<ULONG>(count), &written);
        return FAILED(status) ? WriteFailure(status) : Status();
    }
};

RasterStreamWriter::RasterStreamWriter(int descriptor) : state(std::make_unique<State>()) {
    if (const HRESULT made = Runtime::Pipeline::CreateOutputStream(descriptor, &state->output); FAILED(made))
        state->failed = Status(made, "cannot open the job's output");
}

RasterStreamWriter::~RasterStreamWriter() = default;

int RasterStreamWriter::Pages() const { return state->layout.Pages(); }

Status RasterStreamWriter::StartPage(unsigned width, unsigned height, unsigned dpiX, unsigned dpiY, int components,
                                     int copies) {
    BRINDLE_RETURN_IF_FAILED(state->failed);
    if (state->compressor) return Status(E_UNEXPECTED, "a page was started before the last one ended");
    if (width == 0 || height == 0 || width > maxRasterEdge || height > maxRasterEdge)
        return Status(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "a raster page of " + std::to_string(width) + " x " +
                                                            std::to_string(height) + " pixels cannot be printed");
    if (dpiX == 0 || dpiY == 0 || dpiX > 0xFFFF || dpiY > 0xFFFF)
        return Status(WINCODEC_ERR_BADHEADER, "a raster page's resolution of " + std::to_string(dpiX) + " x " +
                                                  std::to_string(dpiY) + " dpi cannot be printed");
    if (components != 1 && components != 3) return Status(E_INVALIDARG, "a page has 1 or 3 colour components");
    if (state->layout.Pages() == 0 && JobStreamLayout::Header(copies).empty())
        return Status(E_INVALIDARG, "the copy count " + std::to_string(copies) + " does not fit the stream's header");

    Runtime::Jpeg::CompressSettings settings;
    settings.width = width;
    settings.height = height;
    settings.components = components;
    settings.rgb = components == 3;
    settings.quality = 100;
    settings.dpiX = static_cast<std::uint16_t>(dpiX);
    settings.dpiY = static_cast<std::uint16_t>(dpiY);
    ComPtr<IStream> image;
    if (const HRESULT made = CreateStreamOnHGlobal(nullptr, TRUE, &image); FAILED(made))
        return Status(made, "cannot hold a page's image");
    auto compressor = std::make_unique<Runtime::Jpeg::Compressor>();
    if (const HRESULT started = compressor->Start(settings, image.Get()); FAILED(started))
        return Status(started, "cannot start encoding a page");
    state->image = std::move(image);
    state->compressor = std::move(compressor);
    state->copies = copies;
    return {};
}

Status RasterStreamWriter::WriteRows(const std::uint8_t* rows, std::size_t stride, unsigned count) {
    if (!state->compressor) return Status(E_UNEXPECTED, "rows came outside a page");
    if (const HRESULT wrote = state->compressor->WriteRows(rows, stride, count); FAILED(wrote)) {
        state->compressor.reset();
        return Status(wrote, "cannot encode a page's rows");
    }
    return {};
}

Status RasterStreamWriter::EndPage() {
    if (!state->compressor) return Status(E_UNEXPECTED, "a page ended that was not started");
    const HRESULT finished = state->compressor->Finish();
    state->compressor.reset();
    ComPtr<IStream> image = std::move(state->image);
    if (FAILED(finished)) return Status(finished, "cannot finish encoding a page");

    HGLOBAL memory = nullptr;
    ULARGE_INTEGER length{};
    if (const HRESULT found = GetHGlobalFromStream(image.Get(), &memory); FAILED(found))
        return Status(found, "cannot reach a page's image");
    if (const HRESULT seek = image->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &length); FAILED(seek))
        return Status(seek, "cannot measure a page's image");

    // Counted before anything is written, as the filter's writer does: a
    // write that fails fails the job.
    state->layout.AddImage(length.QuadPart, state->copies);
    if (state->layout.Pages() == 1) {
        const std::string header = JobStreamLayout::Header(state->copies);
        BRINDLE_RETURN_IF_FAILED(state->Write(header.data(), header.size()));
    }
    const void* bytes = GlobalLock(memory);
    const Status written = state->Write(bytes, static_cast<std::size_t>(length.QuadPart));
    GlobalUnlock(memory);
    return written;
}

Status RasterStreamWriter::Finish() {
    BRINDLE_RETURN_IF_FAILED(state->failed);
    if (state->compressor) return Status(E_UNEXPECTED, "the job ended inside a page");
    const std::vector<unsigned char> table = state->layout.Table();
    BRINDLE_RETURN_IF_FAILED(state->Write(table.data(), table.size()));
    const std::vector<unsigned char> counts = state->layout.Counts();
    return state->Write(counts.data(), counts.size());
}

namespace {

// What the page loop needs of a page's header, whichever reader read it.
struct PageHeader {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bitsPerColor = 0;
    unsigned bitsPerPixel = 0;
    unsigned bytesPerLine = 0;
    unsigned colorOrder = 0;
    unsigned colorSpace = 0;
    unsigned dpiX = 0;
    unsigned dpiY = 0;
    unsigned totalPages = 0;  // PWG's TotalPageCount; 0 when not said
};

// The colour components of a page the printer takes: 3 for RGB of any
// flavour, 1 for grey; 0 for anything else.
int ComponentsOf(const PageHeader& header) {
    if (header.bitsPerColor != 8 || header.colorOrder != CUPS_ORDER_CHUNKED) return 0;
    switch (header.colorSpace) {
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB:
        return header.bitsPerPixel == 24 ? 3 : 0;
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
        return header.bitsPerPixel == 8 ? 1 : 0;
    default:
        return 0;
    }
}

// A raster stream read page by page, row by row.
class PageReader {
public:
    virtual ~PageReader() = default;
    // The next page's header; false at the stream's end, or with `fault`
    // set when the stream breaks off inside a header.
    virtual bool NextPage(PageHeader* header) = 0;
    // Reads the page's next row (bytesPerLine bytes, once the header has
    // been checked) into `into`; false when the stream ends.
    virtual bool ReadRow(std::uint8_t* into) = 0;

    Status fault;
};

// The header's number as it stands: a stream may carry any.
std::string ColourSpaceName(unsigned space) {
    switch (space) {
    case unsigned{CUPS_CSPACE_K}:
        return "black";
    case unsigned{CUPS_CSPACE_CMYK}:
        return "CMYK";
    case unsigned{CUPS_CSPACE_CMY}:
        return "CMY";
    case unsigned{CUPS_CSPACE_RGBA}:
        return "RGBA";
    case unsigned{CUPS_CSPACE_CIEXYZ}:
        return "CIE XYZ";
    case unsigned{CUPS_CSPACE_CIELab}:
        return "CIE Lab";
    case unsigned{CUPS_CSPACE_RGB}:
        return "RGB";
    case unsigned{CUPS_CSPACE_SRGB}:
        return "sRGB";
    case unsigned{CUPS_CSPACE_ADOBERGB}:
        return "Adobe RGB";
    case unsigned{CUPS_CSPACE_W}:
        return "grey";
    case unsigned{CUPS_CSPACE_SW}:
        return "sGray";
    default:
        return "number " + std::to_string(space);
    }
}

// What libcups reads: the bytes read before, then the descriptor.
struct RasterSource {
    int input;
    std::string head;
    std::size_t served = 0;
};

ssize_t ReadRasterSource(void* context, unsigned char* buffer, size_t bytes) {
    auto* source = static_cast<RasterSource*>(context);
    if (source->served < source->head.size()) {
        const std::size_t count = std::min(bytes, source->head.size() - source->served);
        std::memcpy(buffer, source->head.data() + source->served, count);
        source->served += count;
        return static_cast<ssize_t>(count);
    }
    for (;;) {
        const ssize_t got = read(source->input, buffer, bytes);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// libcups, loaded when the first raster job comes: with its own
// dependencies (GnuTLS, Kerberos, Avahi, D-Bus and more) it would cost every
// other job of the filter program some megabytes and milliseconds at start.
struct CupsRaster {
    decltype(&cupsRasterOpenIO) open = nullptr;
    decltype(&cupsRasterReadHeader2) readHeader = nullptr;
    decltype(&cupsRasterReadPixels) readPixels = nullptr;
    decltype(&cupsRasterClose) close = nullptr;
};

// The functions, or nullptr with the reason when libcups cannot be loaded.
const CupsRaster* LoadCupsRaster(std::string* reason) {
    static const CupsRaster* loaded = nullptr;
    static std::string failure;
    static const bool tried = [] {
        void* library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* error = dlerror();
            failure = std::string("cannot load libcups to read the raster: ") + (error ? error : "not found");
            return true;
        }
        static CupsRaster functions;
        functions.open = reinterpret_cast<decltype(functions.open)>(dlsym(library, "cupsRasterOpenIO"));
        functions.readHeader = reinterpret_cast<decltype(functions.readHeader)>(dlsym(library, "cupsRasterReadHeader2"));
        functions.readPixels = reinterpret_cast<decltype(functions.readPixels)>(dlsym(library, "cupsRasterReadPixels"));
        functions.close = reinterpret_cast<decltype(functions.close)>(dlsym(library, "cupsRasterClose"));
        if (!functions.open || !functions.readHeader || !functions.readPixels || !functions.close)
            failure = "libcups lacks the raster functions";
        else
            loaded = &functions;
        return true;
    }();
    (void)tried;
    if (!loaded) *reason = failure;
    return loaded;
}

struct RasterCloser {
    const CupsRaster* cups;
    void operator()(cups_raster_t* raster) const { cups->close(raster); }
};

// Any stream libcups reads: CUPS raster of every version, and Apple raster.
class CupsReader final : public PageReader {
public:
    CupsReader(const CupsRaster* cups, int input, std::string head)
        : cups(cups),
          source{input, std::move(head)},
          raster(cups->open(ReadRasterSource, &source, CUPS_RASTER_READ), RasterCloser{cups}) {}
    bool Opened() const { return raster != nullptr; }

    bool NextPage(PageHeader* header) override {
        cups_page_header2_t read;
        if (!cups->readHeader(raster.get(), &read)) return false;
        *header = {read.cupsWidth,
                   read.cupsHeight,
                   read.cupsBitsPerColor,
                   read.cupsBitsPerPixel,
                   read.cupsBytesPerLine,
                   static_cast<unsigned>(read.cupsColorOrder),
                   static_cast<unsigned>(read.cupsColorSpace),
                   read.HWResolution[0],
                   read.HWResolution[1],
                   read.cupsInteger[CUPS_RASTER_PWG_TotalPageCount]};
        bytesPerLine = read.cupsBytesPerLine;
        return true;
    }
    bool ReadRow(std::uint8_t* into) override {
        return cups->readPixels(raster.get(), into, bytesPerLine) == bytesPerLine;
    }

private:
    const CupsRaster* cups;
    RasterSource source;
    std::unique_ptr<cups_raster_t, RasterCloser> raster;
    unsigned bytesPerLine = 0;
};

// PWG raster, and CUPS raster of version 2 (the same compressed rows, in
// either byte order), read here rather than by libcups, which spends about
// a third of the encoder's time on a photo page. Each row is a count of
// further uses, then runs: 0-127 repeats the next pixel 1-128 times, 129-255
// takes the next 128-2 pixels as they are, 128 fills the rest of the row
// with white. A run longer than the row is cut at its end, as libcups does.
class PwgReader final : public PageReader {
public:
    // `head`: the stream's first bytes, its sync word included.
    PwgReader(int input, std::string head, bool bigEndian) : input(input), bigEndian(bigEndian), buffer(256 * 1024) {
        head.erase(0, 4);
        std::memcpy(buffer.data(), head.data(), head.size());
        end = head.size();
    }

    bool NextPage(PageHeader* header) override {
        KeepAhead(headerSize);
        if (end == at) return false;
        if (end - at < headerSize) {
            fault = Status(WINCODEC_ERR_BADIMAGE, "the raster stream ends inside a page's header");
            return false;
        }
        const std::uint8_t* const raw = buffer.data() + at;
        const auto field = [&](std::size_t at) {
            std::uint32_t value = 0;
            for (int i = 0; i < 4; ++i) {
                const std::uint32_t byte = raw[at + (bigEndian ? i : 3 - i)];
                value = value << 8 | byte;
            }
            return value;
        };
        *header = {field(offsetof(cups_page_header2_t, cupsWidth)),
                   field(offsetof(cups_page_header2_t, cupsHeight)),
                   field(offsetof(cups_page_header2_t, cupsBitsPerColor)),
                   field(offsetof(cups_page_header2_t, cupsBitsPerPixel)),
                   field(offsetof(cups_page_header2_t, cupsBytesPerLine)),
                   field(offsetof(cups_page_header2_t, cupsColorOrder)),
                   field(offsetof(cups_page_header2_t, cupsColorSpace)),
                   field(offsetof(cups_page_header2_t, HWResolution)),
                   field(offsetof(cups_page_header2_t, HWResolution) + 4),
                   field(offsetof(cups_page_header2_t, cupsInteger) + 4 * CUPS_RASTER_PWG_TotalPageCount)};
        at += headerSize;
        bytesPerLine = header->bytesPerLine;
        bytesPerPixel = std::max(1u, header->bitsPerPixel / 8);
        usesLeft = 0;
        return true;
    }

    bool ReadRow(std::uint8_t* into) override {
        // A row used again is the one read last, wherever the caller keeps it.
        if (usesLeft > 0) {
            --usesLeft;
            if (into != last) std::memcpy(into, last, bytesPerLine);
            last = into;
            return true;
        }
        // The whole row's bytes are in the buffer (unless the stream ends
        // first): its uses, and at most a run byte and a pixel for each pixel.
        KeepAhead(1 + bytesPerLine + bytesPerLine / bytesPerPixel);
        const std::uint8_t* from = buffer.data() + at;
        const std::uint8_t* const limit = buffer.data() + end;
        if (from == limit) return false;
        const unsigned uses = *from++;
        std::uint8_t* to = into;
        std::uint8_t* const rowEnd = into + bytesPerLine;
        while (to < rowEnd) {
            if (from == limit) return false;
            const unsigned run = *from++;
            const auto room = static_cast<std::size_t>(rowEnd - to);
            if (run == 128) {
                std::memset(to, 0xFF, room);
                break;
            }
            if (run < 128) {
                if (static_cast<std::size_t>(limit - from) < bytesPerPixel) return false;
                const std::size_t count = std::min<std::size_t>((run + 1) * bytesPerPixel, room);
                if (bytesPerPixel == 3) {
                    const std::uint8_t r = from[0], g = from[1], b = from[2];
                    for (std::size_t i = 0; i + 3 <= count; i += 3) {
                        to[i] = r;
                        to[i + 1] = g;
                        to[i + 2] = b;
                    }
                } else {
                    std::memset(to, from[0], count);  // grey: the only other kind a page passes with
                }
                from += bytesPerPixel;
                to += count;
            } else {
                const std::size_t count = std::min<std::size_t>((257 - run) * bytesPerPixel, room);
                if (static_cast<std::size_t>(limit - from) < count) return false;
                std::memcpy(to, from, count);
                from += count;
                to += count;
            }
        }
        at = static_cast<std::size_t>(from - buffer.data());
        usesLeft = static_cast<unsigned>(uses);
        last = into;
        return true;
    }

private:
    static constexpr std::size_t headerSize = 1796;
    static_assert(sizeof(cups_page_header2_t) == headerSize);

    // Keeps at least `count` bytes ahead in the buffer, fewer only when the
    // stream ends first.
    void KeepAhead(std::size_t count) {
        if (end - at >= count) return;
        std::memmove(buffer.data(), buffer.data() + at, end - at);
        end -= at;
        at = 0;
        if (buffer.size() < count) buffer.resize(count);
        while (end < count) {
            const ssize_t got = read(input, buffer.data() + end, buffer.size() - end);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            end += static_cast<std::size_t>(got);
        }
    }
    const int input;
    const bool bigEndian;
    std::vector<std::uint8_t> buffer;
    std::size_t at = 0;
    std::size_t end = 0;
    std::size_t bytesPerLine = 0;
    unsigned bytesPerPixel = 1;
    unsigned usesLeft = 0;
    const std::uint8_t* last = nullptr;  // the row read last
};

}  // namespace

bool IsRasterStream(std::string_view head) {
    for (const std::string_view sync : {"RaS2", "RaS3", "RaSt", "2SaR", "3SaR", "tSaR"})
        if (head.starts_with(sync)) return true;
    return head.starts_with(std::string_view("UNIRAST\0", 8));
}

Status PrintRaster(int input, std::string head, RasterStreamWriter& writer, int copies,
                   const std::function<bool()>& stop, const std::function<void(unsigned page)>& pageDone) {
    // The sync word tells the reader.
    while (head.size() < 8) {
        char more[8];
        const ssize_t got = read(input, more, 8 - head.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        head.append(more, static_cast<std::size_t>(got));
    }
    if (!IsRasterStream(head)) return Status(WINCODEC_ERR_BADHEADER, "the job is no CUPS, PWG or Apple raster stream");
    std::unique_ptr<PageReader> reader;
    if (head.starts_with("RaS2") || head.starts_with("2SaR")) {
        const bool bigEndian = head.starts_with("RaS2");
        reader = std::make_unique<PwgReader>(input, std::move(head), bigEndian);
    } else {
        std::string unavailable;
        const CupsRaster* cups = LoadCupsRaster(&unavailable);
        if (!cups) return Status(E_FAIL, unavailable);
        auto opened = std::make_unique<CupsReader>(cups, input, std::move(head));
        if (!opened->Opened()) return Status(WINCODEC_ERR_BADHEADER, "the job is no CUPS, PWG or Apple raster stream");
        reader = std::move(opened);
    }
    PageHeader header;
    unsigned page = 0;
    // PWG raster may say how many pages it holds: a stream cut between two
    // pages then shows as one that ends early.
    unsigned announced = 0;
    std::vector<std::uint8_t> rows;
    while (reader->NextPage(&header)) {
        ++page;
        if (page == 1) announced = header.totalPages;
        const std::string where = "raster page " + std::to_string(page) + ": ";
        const int components = ComponentsOf(header);
        if (components == 0)
            return Status(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT,
                          where + std::to_string(header.bitsPerColor) + "-bit " + ColourSpaceName(header.colorSpace) +
                              (header.colorOrder == CUPS_ORDER_CHUNKED ? "" : ", colours in planes or bands") +
                              " (the printer takes 8-bit grey or RGB, colours chunked)");
        if (header.bytesPerLine != header.width * static_cast<unsigned>(components))
            return Status(WINCODEC_ERR_BADHEADER, where + "its line length does not match its width");
        BRINDLE_RETURN_IF_FAILED(
            writer.StartPage(header.width, header.height, header.dpiX, header.dpiY, components, copies));
        // Rows go to the encoder a band at a time.
        constexpr unsigned band = 16;
        rows.resize(std::size_t{band} * header.bytesPerLine);
        for (unsigned y = 0; y < header.height;) {
            const unsigned count = std::min(band, header.height - y);
            for (unsigned i = 0; i < count; ++i, ++y) {
                if (stop && stop()) return Status(HRESULT_FROM_WIN32(ERROR_CANCELLED), "the job was cancelled");
                if (!reader->ReadRow(&rows[std::size_t{i} * header.bytesPerLine]))
                    return Status(WINCODEC_ERR_BADIMAGE, where + "the stream ends at line " + std::to_string(y + 1) +
                                                             " of " + std::to_string(header.height));
            }
            BRINDLE_RETURN_IF_FAILED(writer.WriteRows(rows.data(), header.bytesPerLine, count));
        }
        BRINDLE_RETURN_IF_FAILED(writer.EndPage());
        if (pageDone) pageDone(page);
    }
    BRINDLE_RETURN_IF_FAILED(reader->fault);
    if (page < announced)
        return Status(WINCODEC_ERR_BADIMAGE, "the raster stream ends after page " + std::to_string(page) + " of the " +
                                                 std::to_string(announced) + " it announced");
    return writer.Finish();
}

}  // namespace Brindle::Cli
