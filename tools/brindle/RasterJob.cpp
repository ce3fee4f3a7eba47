#include "RasterJob.h"

#include <cups/raster.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The colour components of a page the printer takes: 3 for RGB of any
// flavour, 1 for grey; 0 for anything else.
int ComponentsOf(const cups_page_header2_t& header) {
    if (header.cupsBitsPerColor != 8 || header.cupsColorOrder != CUPS_ORDER_CHUNKED) return 0;
    switch (header.cupsColorSpace) {
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB:
        return header.cupsBitsPerPixel == 24 ? 3 : 0;
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
        return header.cupsBitsPerPixel == 8 ? 1 : 0;
    default:
        return 0;
    }
}

std::string ColourSpaceName(cups_cspace_t space) {
    switch (space) {
    case CUPS_CSPACE_K: return "black";
    case CUPS_CSPACE_CMYK: return "CMYK";
    case CUPS_CSPACE_CMY: return "CMY";
    case CUPS_CSPACE_RGBA: return "RGBA";
    case CUPS_CSPACE_CIEXYZ: return "CIE XYZ";
    case CUPS_CSPACE_CIELab: return "CIE Lab";
    case CUPS_CSPACE_RGB: return "RGB";
    case CUPS_CSPACE_SRGB: return "sRGB";
    case CUPS_CSPACE_ADOBERGB: return "Adobe RGB";
    case CUPS_CSPACE_W: return "grey";
    case CUPS_CSPACE_SW: return "sGray";
    default: return "number " + std::to_string(static_cast<int>(space));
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

}  // namespace

bool IsRasterStream(std::string_view head) {
    for (const std::string_view sync : {"RaS2", "RaS3", "RaSt", "2SaR", "3SaR", "tSaR"})
        if (head.starts_with(sync)) return true;
    return head.starts_with(std::string_view("UNIRAST\0", 8));
}

Status PrintRaster(int input, std::string head, RasterStreamWriter& writer, int copies,
                   const std::function<bool()>& stop, const std::function<void(unsigned page)>& pageDone) {
    if (head.size() >= 8 && !IsRasterStream(head))
        return Status(WINCODEC_ERR_BADHEADER, "the job is no CUPS, PWG or Apple raster stream");
    std::string unavailable;
    const CupsRaster* cups = LoadCupsRaster(&unavailable);
    if (!cups) return Status(E_FAIL, unavailable);
    RasterSource source{input, std::move(head)};
    const std::unique_ptr<cups_raster_t, RasterCloser> raster(
        cups->open(ReadRasterSource, &source, CUPS_RASTER_READ), RasterCloser{cups});
    if (!raster) return Status(WINCODEC_ERR_BADHEADER, "the job is no CUPS, PWG or Apple raster stream");
    cups_page_header2_t header;
    unsigned page = 0;
    // PWG raster may say how many pages it holds: a stream cut between two
    // pages then shows as one that ends early.
    unsigned announced = 0;
    std::vector<std::uint8_t> row;
    while (cups->readHeader(raster.get(), &header)) {
        ++page;
        if (page == 1) announced = header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount];
        const std::string where = "raster page " + std::to_string(page) + ": ";
        const int components = ComponentsOf(header);
        if (components == 0)
            return Status(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT,
                          where + std::to_string(header.cupsBitsPerColor) + "-bit " +
                              ColourSpaceName(header.cupsColorSpace) +
                              (header.cupsColorOrder == CUPS_ORDER_CHUNKED ? "" : ", colours in planes or bands") +
                              " (the printer takes 8-bit grey or RGB, colours chunked)");
        if (header.cupsBytesPerLine != header.cupsWidth * static_cast<unsigned>(components))
            return Status(WINCODEC_ERR_BADHEADER, where + "its line length does not match its width");
        BRINDLE_RETURN_IF_FAILED(writer.StartPage(header.cupsWidth, header.cupsHeight, header.HWResolution[0],
                                                  header.HWResolution[1], components, copies));
        row.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (stop && stop()) return Status(HRESULT_FROM_WIN32(ERROR_CANCELLED), "the job was cancelled");
            if (cups->readPixels(raster.get(), row.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine)
                return Status(WINCODEC_ERR_BADIMAGE,
                              where + "the stream ends at line " + std::to_string(y + 1) + " of " +
                                  std::to_string(header.cupsHeight));
            BRINDLE_RETURN_IF_FAILED(writer.WriteRows(row.data(), row.size(), 1));
        }
        BRINDLE_RETURN_IF_FAILED(writer.EndPage());
        if (pageDone) pageDone(page);
    }
    if (page < announced)
        return Status(WINCODEC_ERR_BADIMAGE, "the raster stream ends after page " + std::to_string(page) + " of the " +
                                                 std::to_string(announced) + " it announced");
    return writer.Finish();
}

}  // namespace Brindle::Cli
