// Raster pages read into the printer's stream: PWG raster and compressed
// CUPS raster are read by the host itself, every other kind by libcups. The
// same pixels, sent either way, must give the same stream byte for byte.

#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RasterJob.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

struct Page {
    unsigned width;
    unsigned height;
    int components;  // 3: sRGB, 1: sGray
    std::vector<std::uint8_t> pixels;
};

// Rows of every kind a writer compresses differently: noise (literal runs),
// one colour (a repeated pixel, a repeated line), and halves of each.
Page MakePage(unsigned width, unsigned height, int components) {
    Page page{width, height, components, std::vector<std::uint8_t>(std::size_t{width} * height * components)};
    std::uint32_t state = 12345;
    for (unsigned y = 0; y < height; ++y) {
        std::uint8_t* row = &page.pixels[std::size_t{y} * width * components];
        for (unsigned x = 0; x < width * components; ++x) {
            state = state * 1664525u + 1013904223u;
            const int kind = (y / 7) % 4;
            row[x] = kind == 0   ? static_cast<std::uint8_t>(state >> 24)
                     : kind == 1 ? static_cast<std::uint8_t>(40 + x % components)
                     : kind == 2 ? (x < width * components / 2 ? static_cast<std::uint8_t>(state >> 24) : 200)
                                 : static_cast<std::uint8_t>(x / (components * 5));
        }
    }
    return page;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RasterReading : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("brindle-raster-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // The page written by libcups in `mode`; `pages` times over.
    fs::path Write(const Page& page, cups_mode_t mode, const std::string& name, int pages = 1) {
        const fs::path path = folder / name;
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        cups_raster_t* raster = cupsRasterOpen(file, mode);
        cups_page_header2_t header;
        cupsRasterInitPWGHeader(&header, pwgMediaForPWG("na_index-4x6_4x6in"),
                                page.components == 3 ? "srgb_8" : "sgray_8", 300, 300, "one-sided", "normal");
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        header.cupsBytesPerLine = page.width * page.components;
        for (int i = 0; i < pages; ++i) {
            cupsRasterWriteHeader2(raster, &header);
            cupsRasterWritePixels(raster, const_cast<std::uint8_t*>(page.pixels.data()),
                                  static_cast<unsigned>(page.pixels.size()));
        }
        cupsRasterClose(raster);
        close(file);
        return path;
    }

    // The printer's stream of a raster file, or the failure's reason.
    std::string Print(const fs::path& raster, std::string* failure = nullptr) {
        const fs::path out = folder / (raster.filename().string() + ".out");
        const int input = open(raster.c_str(), O_RDONLY | O_CLOEXEC);
        const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Runtime::Status printed;
        {
            Cli::RasterStreamWriter writer(output);
            printed = Cli::PrintRaster(input, {}, writer, 1, {}, {});
        }
        close(input);
        close(output);
        if (failure) *failure = printed.Failed() ? printed.Reason() : std::string();
        EXPECT_TRUE(failure || !printed.Failed()) << printed.Reason();
        return ReadFile(out);
    }

    fs::path folder;
};

TEST_F(RasterReading, PwgAndCompressedCupsRasterGiveTheStreamLibcupsDoes) {
    for (const int components : {3, 1}) {
        const Page page = MakePage(301, 113, components);
        const std::string kind = components == 3 ? "rgb" : "grey";
        const std::string read = Print(Write(page, CUPS_RASTER_WRITE, kind + ".v3", 2));
        ASSERT_GT(read.size(), 1000u);
        EXPECT_TRUE(Print(Write(page, CUPS_RASTER_WRITE_PWG, kind + ".pwg", 2)) == read) << kind;
        EXPECT_TRUE(Print(Write(page, CUPS_RASTER_WRITE_COMPRESSED, kind + ".v2", 2)) == read) << kind;
    }
}

// A run of 128 fills the rest of the row with white; a count of further uses
// repeats the row.
TEST_F(RasterReading, ARowCutShortIsWhiteToItsEnd) {
    const Page expected{4, 2, 3, {1, 2, 3, 4, 5, 6, 255, 255, 255, 255, 255, 255,  //
                                  1, 2, 3, 4, 5, 6, 255, 255, 255, 255, 255, 255}};
    // The header alone, then one row used twice: two pixels as they are,
    // then the rest white.
    const fs::path pwg = Write(Page{4, 2, 3, {}}, CUPS_RASTER_WRITE_PWG, "short.pwg");
    std::ofstream(pwg, std::ios::binary | std::ios::app) << std::string("\x01\xFF\x01\x02\x03\x04\x05\x06\x80", 9);
    EXPECT_TRUE(Print(pwg) == Print(Write(expected, CUPS_RASTER_WRITE, "short.v3")));
}

TEST_F(RasterReading, AStreamCutShortSaysWhere) {
    const Page page = MakePage(64, 40, 3);
    const std::string whole = ReadFile(Write(page, CUPS_RASTER_WRITE_PWG, "whole.pwg", 2));
    const std::size_t pageBytes = (whole.size() - 4) / 2;
    struct Case {
        std::size_t keep;
        const char* reason;
    } cases[] = {
        {4 + 1796 + 100, "raster page 1: the stream ends at line"},
        {4 + pageBytes + 900, "the raster stream ends inside a page's header"},
    };
    for (const Case& c : cases) {
        const fs::path cut = folder / "cut.pwg";
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, c.keep);
        std::string failure;
        Print(cut, &failure);
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
    }
}

}  // namespace
}  // namespace Brindle::Testing
