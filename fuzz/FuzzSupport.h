#pragma once
// What the fuzz targets share: fuzzed bytes as a file, as a stream and as a
// part resource, pages parsed and drawn through the same public calls the
// filter makes, and the apartment the runtime's objects live in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Com.h"
#include "platform/ComPtr.h"
#include "platform/Pipeline.h"
#include "platform/XpsDocumentApi.h"

namespace Brindle::Fuzz {

// Joins the thread to a multithreaded apartment for the whole run, once.
void EnterApartment();

// An anonymous in-memory file that takes each input in turn; its path
// (under /proc/self/fd) opens it as a regular file.
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the content; false when the file could not take it.
    bool Replace(const std::uint8_t* data, std::size_t size);
    const std::string& Path() const { return path; }

private:
    int descriptor = -1;
    std::string path;
};

// Reads a pipeline part's stream to its end, or until `limit` bytes: a
// part's size comes from the package, and the fuzzer's memory is bounded.
// Returns the bytes read; a failing read ends it.
std::size_t Drain(IPrintReadStream* stream, std::size_t limit);

// The object-model and OPC factories, made once as the filter makes them.
IXpsOMObjectFactory* Factory();
IOpcFactory* OpcFactory();

ComPtr<IStream> StreamOver(std::string_view bytes);
ComPtr<IOpcPartUri> PartUri(std::string_view name);

// Adds a resource of that part name over `bytes` to `resources`; false when
// the object model refused it.
bool AddFont(IXpsOMPartResources* resources, std::string_view name, std::string_view bytes,
             XPS_FONT_EMBEDDING embedding = XPS_FONT_EMBEDDING_NORMAL);
bool AddImage(IXpsOMPartResources* resources, std::string_view name, std::string_view bytes, XPS_IMAGE_TYPE type);
bool AddProfile(IXpsOMPartResources* resources, std::string_view name, std::string_view bytes);

// Parses FixedPage markup against `resources`; null when it is refused.
ComPtr<IXpsOMPage> ParsePage(std::string_view markup, IXpsOMPartResources* resources,
                             std::string_view name = "/Documents/1/Pages/1.fpage");

// Draws the page's top-left width x height pixels at `dpi` with a fresh
// rasterization service (and so fresh job caches).
HRESULT DrawPage(IXpsOMPage* page, float dpi, int width, int height);

}  // namespace Brindle::Fuzz
