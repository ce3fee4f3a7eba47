// CreatePageFromStream on the largest page of the shared corpus and on a
// generated page of about 14 MB (one path whose geometry is a 10 MB
// attribute, and 4 MB of small paths around it), from the markup in memory
// to the finished tree.
//
// The reference figure is libxml2's own parser on the same bytes:
//   brindle-benchmarks --write-markup DIR      (writes corpus.fpage, generated.fpage)
//   time xmllint --noout --huge DIR/generated.fpage
// and the tree's peak memory against the markup's size, each in a fresh
// process:
//   brindle-benchmarks --markup-memory corpus|generated

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "page/XpsPageBuilder.h"
#include "runtime/pipeline/XpsJob.h"
#include "support/ImagingHelpers.h"
#include "support/PartData.h"

namespace Brindle {
namespace {

namespace fs = std::filesystem;
using namespace Testing;

const fs::path corpus = fs::path(BRINDLE_SOURCE_DIR) / ".." / "shared" / "corpus" / "xps";

// One page's markup with the part resources it needs.
struct PageInput {
    std::string markup;
    std::u16string partName = u"/Documents/1/Pages/1.fpage";
    ComPtr<IXpsOMPartResources> resources;
};

ComPtr<IXpsOMObjectFactory> Factory() {
    ComPtr<IXpsOMObjectFactory> factory;
    CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IXpsOMObjectFactory,
                     factory.AsOut());
    return factory;
}

ComPtr<IOpcFactory> OpcFactory() {
    ComPtr<IOpcFactory> factory;
    CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IOpcFactory, factory.AsOut());
    return factory;
}

// The page of the corpus with the most markup, and its resources.
PageInput LargestCorpusPage() {
    PageInput largest;
    if (!fs::is_directory(corpus)) return largest;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
        std::unique_ptr<Runtime::Pipeline::XpsJob> job;
        if (entry.path().extension() != ".xps" || Runtime::Pipeline::XpsJob::Open(entry.path().string(), &job).Failed())
            continue;
        ComPtr<IXpsDocumentProvider> provider;
        if (FAILED(job->CreateDocumentProvider(&provider))) continue;
        for (;;) {
            ComPtr<IUnknown> part;
            if (FAILED(provider->GetXpsPart(&part)) || !part) break;
            ComPtr<IFixedPage> page;
            ComPtr<IPartBase> base;
            if (FAILED(part.As(page)) || FAILED(part.As(base))) continue;
            std::string markup = ReadPartData(base.Get());
            if (markup.size() <= largest.markup.size()) continue;
            largest.markup = std::move(markup);
            BSTR uri = nullptr;
            base->GetUri(&uri);
            largest.partName.assign(reinterpret_cast<const char16_t*>(uri), SysStringLen(uri));
            SysFreeString(uri);
            largest.resources = XpsPageBuilder::CollectPageResources(page.Get(), Factory().Get(), OpcFactory().Get());
        }
    }
    return largest;
}

PageInput GeneratedPage() {
    PageInput page;
    std::string& m = page.markup;
    m = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\">\n";
    m += "<Path Fill=\"#FF202020\" Data=\"M 0,0 L";
    for (std::size_t i = 0; m.size() < (10u << 20); ++i)
        m += " " + std::to_string(i % 816) + "." + std::to_string(i % 97) + "," + std::to_string((i * 7) % 1056) +
             "." + std::to_string(i % 13);
    m += " Z\"/>\n<Canvas RenderTransform=\"1,0,0,1,10,10\">\n";
    for (std::size_t i = 0; m.size() < (14u << 20) - 100; ++i)
        m += "<Path Fill=\"#FF" + std::to_string(100000 + i % 800000).substr(0, 6) + "\" Opacity=\"0.5\" Data=\"M " +
             std::to_string(i % 800) + ",10 l 5,0 0,5 -5,0 z\" />\n";
    m += "</Canvas>\n</FixedPage>\n";
    Factory()->CreatePartResources(&page.resources);
    return page;
}

ComPtr<IStream> StreamOf(const std::string& markup) {
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    stream->Write(markup.data(), static_cast<ULONG>(markup.size()), &written);
    return stream;
}

// One parse of the markup in `stream`, from its start.
ComPtr<IXpsOMPage> ParseOnce(IXpsOMObjectFactory* factory, IOpcFactory* opcFactory, const PageInput& input,
                             IStream* stream) {
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ComPtr<IOpcPartUri> name;
    opcFactory->CreatePartUri(reinterpret_cast<LPCWSTR>(input.partName.c_str()), &name);
    ComPtr<IXpsOMPage> page;
    factory->CreatePageFromStream(stream, name.Get(), input.resources.Get(), FALSE, &page);
    return page;
}

void Parse(benchmark::State& state, const PageInput& input) {
    if (input.markup.empty() || !input.resources) {
        state.SkipWithError("no page to parse");
        return;
    }
    const ComPtr<IXpsOMObjectFactory> factory = Factory();
    const ComPtr<IOpcFactory> opcFactory = OpcFactory();
    const ComPtr<IStream> stream = StreamOf(input.markup);
    if (!ParseOnce(factory.Get(), opcFactory.Get(), input, stream.Get())) {
        state.SkipWithError("the page does not parse");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ParseOnce(factory.Get(), opcFactory.Get(), input, stream.Get()));
    state.counters["markup bytes"] = static_cast<double>(input.markup.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.markup.size()));
}

void ParseLargestCorpusPage(benchmark::State& state) {
    ApartmentScope apartment;
    Parse(state, LargestCorpusPage());
}
BENCHMARK(ParseLargestCorpusPage)->Unit(benchmark::kMillisecond);

void ParseGenerated14MegabytePage(benchmark::State& state) {
    ApartmentScope apartment;
    Parse(state, GeneratedPage());
}
BENCHMARK(ParseGenerated14MegabytePage)->Unit(benchmark::kMillisecond);

// A line of /proc/self/status, in kB.
long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

}  // namespace

bool WriteMarkup(const char* folder) {
    ApartmentScope apartment;
    for (const auto& [name, input] : {std::pair{"corpus.fpage", LargestCorpusPage()},
                                      std::pair{"generated.fpage", GeneratedPage()}}) {
        std::ofstream file(fs::path(folder) / name, std::ios::binary);
        file << input.markup;
        if (!file) return false;
    }
    return true;
}

// Parses "corpus" or "generated" once and prints the peak resident memory
// the parse added: the process's high-water mark is reset once the markup
// and the page's resources are in memory.
bool MeasureMarkupMemory(const char* which) {
    ApartmentScope apartment;
    const PageInput input = std::string(which) == "corpus" ? LargestCorpusPage() : GeneratedPage();
    const ComPtr<IXpsOMObjectFactory> factory = Factory();
    const ComPtr<IOpcFactory> opcFactory = OpcFactory();
    // The stream is the caller's: its memory is in the baseline.
    const ComPtr<IStream> stream = StreamOf(input.markup);
    const struct mallinfo2 heapBefore = mallinfo2();
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKilobytes("VmRSS");
    ComPtr<IXpsOMPage> page = ParseOnce(factory.Get(), opcFactory.Get(), input, stream.Get());
    const long peak = StatusKilobytes("VmHWM");
    // What the page holds once made: the heap in use, against the baseline.
    const struct mallinfo2 heapAfter = mallinfo2();
    const long after = static_cast<long>((heapAfter.uordblks + heapAfter.hblkhd) -
                                         (heapBefore.uordblks + heapBefore.hblkhd)) / 1024;
    if (!page) return false;
    const double markup = static_cast<double>(input.markup.size()) / 1024.0;
    std::printf("markup %.0f kB; peak resident during the parse %+ld kB (%.2f x the markup); "
                "the page's tree %+ld kB (%.2f x)\n",
                markup, peak - before, double(peak - before) / markup, after, double(after) / markup);
    return true;
}

}  // namespace Brindle
