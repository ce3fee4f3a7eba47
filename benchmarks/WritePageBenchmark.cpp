// JpegJobWriter::WritePage for a 4 x 6 inch page at 300 dots per inch
// (1200 x 1800 pixels, 32bppPBGRA as the rasterizer hands it over), from
// the bitmap to the bytes in the output stream.
//
// The reference figure is libjpeg-turbo's own encoder on the same pixels:
//   brindle-benchmarks --write-ppm page.ppm
//   time cjpeg -quality 100 page.ppm > page.jpg

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "render/JpegJobWriter.h"
#include "support/FakeObject.h"
#include "support/ImagingHelpers.h"

namespace Brindle {
namespace {

using namespace Testing;

// Keeps nothing: the cost measured is the writer's, not the pipeline's.
class DiscardingStream : public FakeObject<IPrintWriteStream> {
public:
    std::uint64_t bytes = 0;
    HRESULT WriteBytes(const void*, ULONG count, ULONG* written) override {
        bytes += count;
        if (written) *written = count;
        return S_OK;
    }
    void Close() override {}
};

void WritePage1200x1800(benchmark::State& state) {
    ApartmentScope apartment;
    ComPtr<IWICBitmap> page = MakePhotoBitmap(1200, 1800);
    page->SetResolution(300, 300);
    PageSettings settings;
    settings.copies = 1;
    auto output = MakeFake<DiscardingStream>();
    JpegJobWriter writer = JpegJobWriter::Create(output.Get());
    for (auto _ : state) writer.WritePage(page, settings);
    state.counters["bytes/page"] = double(output->bytes) / double(state.iterations());
}
BENCHMARK(WritePage1200x1800)->Unit(benchmark::kMillisecond);

// The same pixels as a binary PPM, for cjpeg.
bool WritePpm(const char* path) {
    ApartmentScope apartment;
    ComPtr<IWICBitmap> page = MakePhotoBitmap(1200, 1800);
    const Bytes bgr = BitmapAsBgr(page.Get());
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    std::fprintf(file, "P6\n1200 1800\n255\n");
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        const unsigned char rgb[3] = {bgr[i + 2], bgr[i + 1], bgr[i]};
        std::fwrite(rgb, 1, 3, file);
    }
    return std::fclose(file) == 0;
}

}  // namespace

// ParsePageBenchmark.cpp: the pages it parses, as files for xmllint, and
// the memory one parse takes.
bool WriteMarkup(const char* folder);
bool MeasureMarkupMemory(const char* path);

}  // namespace Brindle

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-ppm") == 0) return Brindle::WritePpm(argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--write-markup") == 0) return Brindle::WriteMarkup(argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--markup-memory") == 0) return Brindle::MeasureMarkupMemory(argv[2]) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
