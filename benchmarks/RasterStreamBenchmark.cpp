// A 4 x 6 inch PWG raster page at 300 dots per inch (1200 x 1800 pixels of
// a photo, sRGB, 8 bits per colour), as IPP Everywhere clients send it,
// through the raster path into the printer's stream: rows decoded from the
// file and encoded sixteen at a time. Against it, the JPEG encoding of the
// same pixels alone, with the same encoder and settings (quality 100,
// 4:4:4): the ratio of the two is the raster path's cost beyond the
// encoding.
//
// The page is made here unless BRINDLE_BENCH_PAGE names a binary PPM file of
// 1200 x 1800 pixels (scripts/bench-printer-app.sh makes one of a photo).
// The made page's fine grain is the hard case for the raster's runs: most
// are a few pixels long, while a real photo's are longer and its encoding
// costs more.

#include <benchmark/benchmark.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RasterJob.h"
#include "platform/ComPtr.h"
#include "runtime/imaging/JpegCodec.h"
#include "support/ImagingHelpers.h"

namespace Brindle {
namespace {

using namespace Testing;

constexpr unsigned width = 1200;
constexpr unsigned height = 1800;

// The rows of the PPM file `path`: R, G, B; none when it is no binary PPM
// of the page's size.
std::vector<std::uint8_t> PpmRows(const char* path) {
    std::vector<std::uint8_t> rgb(std::size_t{3} * width * height);
    FILE* file = std::fopen(path, "rb");
    if (!file) return {};
    unsigned w = 0, h = 0, maximum = 0;
    const bool read = std::fscanf(file, "P6 %u %u %u", &w, &h, &maximum) == 3 && std::fgetc(file) != EOF &&
                      w == width && h == height && maximum == 255 &&
                      std::fread(rgb.data(), 1, rgb.size(), file) == rgb.size();
    std::fclose(file);
    return read ? rgb : std::vector<std::uint8_t>{};
}

// The page's rows: R, G, B.
std::vector<std::uint8_t> PageRows() {
    if (const char* path = std::getenv("BRINDLE_BENCH_PAGE"); path && *path) return PpmRows(path);
    ApartmentScope apartment;
    ComPtr<IWICBitmap> page = MakePhotoBitmap(width, height);
    const Bytes bgr = BitmapAsBgr(page.Get());
    std::vector<std::uint8_t> rgb(bgr.size());
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        rgb[i] = bgr[i + 2];
        rgb[i + 1] = bgr[i + 1];
        rgb[i + 2] = bgr[i];
    }
    return rgb;
}

// The page as a PWG raster file without a name; its descriptor.
int PwgPage(const std::vector<std::uint8_t>& rows) {
    char name[] = "/tmp/brindle-raster-benchmark-XXXXXX";
    const int file = mkstemp(name);
    unlink(name);
    cups_raster_t* raster = cupsRasterOpen(file, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForPWG("na_index-4x6_4x6in"), "srgb_8", 300, 300, "one-sided", "normal");
    cupsRasterWriteHeader2(raster, &header);
    for (unsigned y = 0; y < height; ++y)
        cupsRasterWritePixels(raster, const_cast<std::uint8_t*>(&rows[3 * width * y]), 3 * width);
    cupsRasterClose(raster);
    return file;
}

void PwgRasterPageIntoTheStream(benchmark::State& state) {
    const std::vector<std::uint8_t> rows = PageRows();
    if (rows.empty()) return state.SkipWithError("BRINDLE_BENCH_PAGE is no 1200 x 1800 binary PPM file");
    const int page = PwgPage(rows);
    const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        lseek(page, 0, SEEK_SET);
        Cli::RasterStreamWriter writer(discard);
        const Runtime::Status printed = Cli::PrintRaster(page, {}, writer, 1, {}, {});
        if (printed.Failed()) state.SkipWithError(printed.Reason().c_str());
    }
    close(discard);
    close(page);
}
BENCHMARK(PwgRasterPageIntoTheStream)->Unit(benchmark::kMillisecond);

void JpegEncodingOfThePageAlone(benchmark::State& state) {
    const std::vector<std::uint8_t> rows = PageRows();
    if (rows.empty()) return state.SkipWithError("BRINDLE_BENCH_PAGE is no 1200 x 1800 binary PPM file");
    Runtime::Jpeg::CompressSettings settings;
    settings.width = width;
    settings.height = height;
    settings.rgb = true;
    settings.dpiX = settings.dpiY = 300;
    for (auto _ : state) {
        ComPtr<IStream> image;
        CreateStreamOnHGlobal(nullptr, TRUE, &image);
        Runtime::Jpeg::Compressor compressor;
        if (FAILED(compressor.Start(settings, image.Get())) || FAILED(compressor.WriteRows(rows.data(), 3 * width, height)) ||
            FAILED(compressor.Finish()))
            state.SkipWithError("the encoder failed");
    }
}
BENCHMARK(JpegEncodingOfThePageAlone)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Brindle
