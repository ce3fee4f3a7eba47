/*
 * Implements the helpers the fuzz targets share. EnterApartment joins the multithreaded apartment
 * once, and Factory and OpcFactory call it before making their object once and keeping it for the
 * process. AddFont, AddImage, AddProfile and ParsePage wrap bytes with StreamOver and names with
 * PartUri, then hand both to the object-model factory. ParsePage and DrawPage clear the thread's
 * error information before returning, so one iteration's failure does not reach the next.
 */
#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/Imaging.h"
#include "platform/Rasterization.h"
#include "runtime/com/Text.h"
#include "runtime/raster/RasterizationFactory.h"

namespace Brindle::Fuzz {

void EnterApartment() {
    // The static means CoInitializeEx runs only on the first call; later calls only check the
    // result it stored.
    static const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(entered)) std::abort();
}

MemoryFile::MemoryFile() {
    descriptor = memfd_create("brindle-fuzz-input", MFD_CLOEXEC);
    if (descriptor < 0) std::abort();
    // The /proc/self/fd path lets code that opens files by path reach the in-memory file.
    path = "/proc/self/fd/" + std::to_string(descriptor);
}

MemoryFile::~MemoryFile() { close(descriptor); }

bool MemoryFile::Replace(const std::uint8_t* data, std::size_t size) {
    // Truncating first drops a longer earlier input; with size 0 the file is simply left empty.
    if (ftruncate(descriptor, 0) != 0) return false;
    std::size_t done = 0;
    while (done < size) {
        // Writes at explicit offsets and resumes after partial writes; a result of 0 or -1 returns
        // false instead of looping forever.
        const ssize_t written = pwrite(descriptor, data + done, size - done, static_cast<off_t>(done));
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::size_t Drain(IPrintReadStream* stream, std::size_t limit) {
    // The limit is checked before each read, so the total can pass it by up to one buffer. For
    // example, with a limit of 100000 a second read runs after 65536 bytes, giving up to 131072.
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::size_t total = 0;
    while (stream && total < limit) {
        ULONG read = 0;
        BOOL end = FALSE;
        if (FAILED(stream->ReadBytes(buffer.data(), static_cast<ULONG>(buffer.size()), &read, &end))) break;
        total += read;
        // A zero-byte read without the end flag also stops the loop, which would otherwise spin.
        if (end || read == 0) break;
    }
    return total;
}

namespace {

// One object of the class for the whole run, made in the run's apartment;
// a failure leaves the target nothing to test.
template <typename Interface>
Interface* MakeOnce(const CLSID& type, const IID& interface) {
    Interface* made = nullptr;
    if (FAILED(CoCreateInstance(type, nullptr, CLSCTX_INPROC_SERVER, interface, reinterpret_cast<void**>(&made))))
        std::abort();
    return made;
}

}  // namespace

IXpsOMObjectFactory* Factory() {
    EnterApartment();
    static IXpsOMObjectFactory* const factory =
        MakeOnce<IXpsOMObjectFactory>(CLSID_XpsOMObjectFactory, IID_IXpsOMObjectFactory);
    return factory;
}

IOpcFactory* OpcFactory() {
    EnterApartment();
    static IOpcFactory* const factory = MakeOnce<IOpcFactory>(CLSID_OpcFactory, IID_IOpcFactory);
    return factory;
}

ComPtr<IStream> StreamOver(std::string_view bytes) {
    ComPtr<IStream> stream;
    // With TRUE, the stream frees its memory when it is released.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) std::abort();
    ULONG written = 0;
    if (!bytes.empty() && FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written))) std::abort();
    LARGE_INTEGER start{};
    // Rewinds to the start so the consumer reads the bytes from their beginning.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

ComPtr<IOpcPartUri> PartUri(std::string_view name) {
    ComPtr<IOpcPartUri> uri;
    // An invalid part name aborts, so callers pass only fixed names.
    const std::u16string wide = Runtime::Text::ToUtf16(std::string(name));
    if (FAILED(OpcFactory()->CreatePartUri(reinterpret_cast<LPCWSTR>(wide.c_str()), &uri))) std::abort();
    return uri;
}

bool AddFont(IXpsOMPartResources* resources, std::string_view name, std::string_view bytes,
             XPS_FONT_EMBEDDING embedding) {
    ComPtr<IXpsOMFontResource> font;
    // The stream and URI temporaries live until the end of the full expression, so they outlive
    // the call.
    if (FAILED(Factory()->CreateFontResource(StreamOver(bytes).Get(), embedding, PartUri(name).Get(), FALSE, &font)))
        return false;
    ComPtr<IXpsOMFontResourceCollection> fonts;
    return SUCCEEDED(resources->GetFontResources(&fonts)) && SUCCEEDED(fonts->Append(font.Get()));
}

bool AddImage(IXpsOMPartResources* resources, std::string_view name, std::string_view bytes, XPS_IMAGE_TYPE type) {
    ComPtr<IXpsOMImageResource> image;
    if (FAILED(Factory()->CreateImageResource(StreamOver(bytes).Get(), type, PartUri(name).Get(), &image)))
        return false;
    ComPtr<IXpsOMImageResourceCollection> images;
    return SUCCEEDED(resources->GetImageResources(&images)) && SUCCEEDED(images->Append(image.Get()));
}

bool AddProfile(IXpsOMPartResources* resources, std::string_view name, std::string_view bytes) {
    ComPtr<IXpsOMColorProfileResource> profile;
    if (FAILED(Factory()->CreateColorProfileResource(StreamOver(bytes).Get(), PartUri(name).Get(), &profile)))
        return false;
    ComPtr<IXpsOMColorProfileResourceCollection> profiles;
    return SUCCEEDED(resources->GetColorProfileResources(&profiles)) && SUCCEEDED(profiles->Append(profile.Get()));
}

ComPtr<IXpsOMPage> ParsePage(std::string_view markup, IXpsOMPartResources* resources, std::string_view name) {
    ComPtr<IXpsOMPage> page;
    // A refused page leaves a null pointer for the caller to check.
    if (FAILED(Factory()->CreatePageFromStream(StreamOver(markup).Get(), PartUri(name).Get(), resources, FALSE, &page)))
        page.Reset();
    // A refused page leaves its reason as the thread's error information.
    SetErrorInfo(0, nullptr);
    return page;
}

HRESULT DrawPage(IXpsOMPage* page, float dpi, int width, int height) {
    ComPtr<IXpsRasterizationFactory> factory;
    // A new factory on each draw, so no cache is shared between iterations.
    HRESULT status = Runtime::Raster::MakeRasterizationFactory(&factory);
    ComPtr<IXpsRasterizer> rasterizer;
    if (SUCCEEDED(status))
        status = factory->CreateRasterizer(page, dpi, XPSRAS_RENDERING_MODE_ANTIALIASED,
                                           XPSRAS_RENDERING_MODE_ANTIALIASED, &rasterizer);
    ComPtr<IWICBitmap> bitmap;
    // The bitmap is discarded; only the status is returned.
    if (SUCCEEDED(status)) status = rasterizer->RasterizeRect(0, 0, width, height, nullptr, &bitmap);
    SetErrorInfo(0, nullptr);
    return status;
}

}  // namespace Brindle::Fuzz
