// How the costs of a job grow with what it contains, to show they grow in
// proportion:
// - the ticket engine's merge and validation of a delta ticket of N
//   features over a base ticket of the same N (5,000, 20,000, 80,000);
// - a page of N elements (small filled paths, or glyph runs of three
//   characters in an embedded font), parsed from its markup and drawn at a
//   small size (96 dpi, 100 x 100 pixels), for N = 10,000, 100,000 and
//   1,000,000.
// Compare the time per item (the "per item" counter) across the sizes:
//   brindle-benchmarks --benchmark_filter='TicketMerge|ParseAndDraw'

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/PrintTicket.h"
#include "support/ImagingHelpers.h"
#include "support/PageBuilders.h"
#include "support/PrintTicketFixtures.h"

namespace Brindle {
namespace {

using namespace Testing;
using namespace Testing::Tickets;

// A ticket of `count` features of a namespace of its own, each with an
// option, and the built-in printer's settings.
std::string ManyFeatures(int count, const char* option) {
    std::string settings = Copies("2") + MediaSize("psk:NorthAmerica4x6", 101600, 152400);
    for (int i = 0; i < count; ++i)
        settings += "<psf:Feature name=\"x:Feature" + std::to_string(i) + "\"><psf:Option name=\"x:" + option +
                    std::to_string(i) + "\"/></psf:Feature>";
    return Ticket(settings, "psk", "xmlns:x=\"urn:example:many\"");
}

void TicketMerge(benchmark::State& state) {
    // The built-in printer, whatever this machine has configured.
    setenv("BRINDLE_CONFIG_DIR", "/nonexistent/brindle-benchmark", 1);
    HPTPROVIDER provider = nullptr;
    DWORD used = 0;
    if (FAILED(PTOpenProviderEx(u"Brindle Photo", 1, 1, &provider, &used))) {
        state.SkipWithError("no provider");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const std::string base = ManyFeatures(count, "Base");
    const std::string delta = ManyFeatures(count, "Delta");
    for (auto _ : state) {
        const ComPtr<IStream> result = StreamOver("");
        BSTR error = nullptr;
        const HRESULT status = PTMergeAndValidatePrintTicket(provider, StreamOver(base).Get(), StreamOver(delta).Get(),
                                                             kPTPageScope, result.Get(), &error);
        SysFreeString(error);
        if (FAILED(status)) state.SkipWithError("the merge failed");
    }
    PTCloseProvider(provider);
    state.counters["per item"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(TicketMerge)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

ComPtr<IXpsOMObjectFactory> ObjectModel() {
    ComPtr<IXpsOMObjectFactory> factory;
    CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IXpsOMObjectFactory, factory.AsOut());
    return factory;
}

ComPtr<IOpcPartUri> PartUri(const char16_t* name) {
    ComPtr<IOpcFactory> opc;
    CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IOpcFactory, opc.AsOut());
    ComPtr<IOpcPartUri> uri;
    if (opc) opc->CreatePartUri(name, &uri);
    return uri;
}

enum class Elements { Paths, GlyphRuns };

std::string PageMarkup(Elements kind, long count) {
    std::string markup =
        "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\">\n";
    markup.reserve(static_cast<std::size_t>(count) * 110);
    for (long i = 0; i < count; ++i) {
        const std::string x = std::to_string(i % 800), y = std::to_string((i / 800) % 1050);
        if (kind == Elements::Paths)
            markup += "<Path Fill=\"#FF204060\" Data=\"M " + x + "," + y + " l 4,0 0,4 -4,0 z\"/>\n";
        else
            markup += "<Glyphs FontUri=\"/Resources/Sans.ttf\" FontRenderingEmSize=\"4\" OriginX=\"" + x +
                      "\" OriginY=\"" + y + "\" UnicodeString=\"abc\" Fill=\"#FF000000\"/>\n";
    }
    return markup + "</FixedPage>\n";
}

void ParseAndDraw(benchmark::State& state, Elements kind) {
    ApartmentScope apartment;
    const long count = static_cast<long>(state.range(0));
    const std::string markup = PageMarkup(kind, count);
    const ComPtr<IXpsOMObjectFactory> factory = ObjectModel();
    ComPtr<IXpsOMPartResources> resources;
    if (!factory || FAILED(factory->CreatePartResources(&resources))) {
        state.SkipWithError("no object model");
        return;
    }
    std::ifstream fontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::string font((std::istreambuf_iterator<char>(fontFile)), std::istreambuf_iterator<char>());
    ComPtr<IXpsOMFontResource> fontResource;
    ComPtr<IXpsOMFontResourceCollection> fonts;
    if (font.empty() ||
        FAILED(factory->CreateFontResource(StreamOver(font).Get(), XPS_FONT_EMBEDDING_NORMAL,
                                           PartUri(u"/Resources/Sans.ttf").Get(), FALSE, &fontResource)) ||
        FAILED(resources->GetFontResources(&fonts)) || FAILED(fonts->Append(fontResource.Get()))) {
        state.SkipWithError("no font (fonts-dejavu-core)");
        return;
    }
    const ComPtr<IOpcPartUri> pageName = PartUri(u"/Documents/1/Pages/1.fpage");
    for (auto _ : state) {
        ComPtr<IXpsOMPage> page;
        if (FAILED(factory->CreatePageFromStream(StreamOver(markup).Get(), pageName.Get(), resources.Get(), FALSE,
                                                 &page))) {
            state.SkipWithError("the page does not parse");
            return;
        }
        const Drawn drawn = Draw(page.Get(), {.dpi = 96, .width = 100, .height = 100});
        if (FAILED(drawn.status)) state.SkipWithError("drawing failed");
        benchmark::DoNotOptimize(drawn.bitmap.Get());
    }
    state.counters["markup bytes"] = static_cast<double>(markup.size());
    state.counters["per item"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ParseAndDrawPaths(benchmark::State& state) { ParseAndDraw(state, Elements::Paths); }
void ParseAndDrawGlyphRuns(benchmark::State& state) { ParseAndDraw(state, Elements::GlyphRuns); }
BENCHMARK(ParseAndDrawPaths)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseAndDrawGlyphRuns)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Brindle
