// Jobs past a bound of the job, run through `brindle print`: a page that
// would need far more memory than the job's budget ends with E_OUTOFMEMORY
// and a reason, promptly, without the process taking what the page asks
// for; a page drawn past its time and an output past its limit end the job
// with statuses of their own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/XpsPackageWriter.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

const std::string brindle = BRINDLE_BINARY_DIR "/brindle";

void PutBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void PutChunk(std::string& png, const char* type, const std::string& data) {
    PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    PutBigEndian(png, static_cast<std::uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A black PNG of one bit a pixel: a few tens of kilobytes for a picture of
// gigabytes once decoded.
std::string BlackPng(std::uint32_t width, std::uint32_t height) {
    std::string header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
    const std::size_t rowBytes = 1 + (width + 7) / 8;  // a filter byte and the row
    const std::string rows(rowBytes * height, '\0');
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string data(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                        static_cast<uLong>(rows.size()), 9),
              Z_OK);
    data.resize(size);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", data);
    PutChunk(png, "IEND", "");
    return png;
}

// One page of 50 image parts, each the same square PNG of `pixels` a side,
// drawn over `width` x `height` units at the page's corner.
XpsPackageWriter FiftyImages(const std::string& png, int pixels, int width, int height) {
    const std::string w = std::to_string(width), h = std::to_string(height), side = std::to_string(pixels);
    XpsPackageWriter package;
    std::string body;
    for (int i = 1; i <= 50; ++i) {
        const std::string name = "/Resources/image-" + std::to_string(i) + ".png";
        package.AddPart(name, "image/png", png);
        body += "<Path Data=\"M 0,0 L " + w + ",0 " + w + "," + h + " 0," + h +
                " Z\"><Path.Fill><ImageBrush ImageSource=\"" + name + "\" Viewbox=\"0,0," + side + "," + side +
                "\" ViewboxUnits=\"Absolute\" Viewport=\"0,0," + w + "," + h +
                "\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>\n";
    }
    package.AddPage(XpsPackageWriter::PageMarkup(body));
    return package;
}

// `bytes` zero bytes as a raw deflate stream (about a thousandth of their
// size), with the CRC-32 of what it inflates to.
std::string ZerosDeflated(std::uint64_t bytes, std::uint32_t* crc) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    *crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    for (std::uint64_t left = bytes;;) {
        const uInt piece = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        *crc = static_cast<std::uint32_t>(crc32(*crc, reinterpret_cast<const Bytef*>(zeros.data()), piece));
        left -= piece;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = piece;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH) {
            EXPECT_EQ(status, Z_STREAM_END);
            break;
        }
    }
    deflateEnd(&stream);
    return out;
}

// The most resident memory any program this test ran has had, in MiB.
long ChildrenPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024;  // KiB on Linux
}

// Whether the program stayed under twice the budget of `budgetMiB` (what a
// sanitizer build holds in its quarantine is not counted: always true).
bool ResidentUnderTwice(const ProgramResult& result, long budgetMiB) {
#ifdef BRINDLE_SANITIZER_BUILD
    (void)result;
    (void)budgetMiB;
    return true;
#else
    return result.peakKiB / 1024 < 2 * budgetMiB;
#endif
}

bool ErrorSays(const ProgramResult& result, const std::string& text) {
    return result.error.find(text) != std::string::npos;
}

class JobLimits : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("brindle-limits-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    ProgramResult Print(const XpsPackageWriter& package) {
        const std::string job = (folder / "job.xps").string();
        package.WriteFile(job);
        output = (folder / "job.out").string();
        return RunProgram({brindle, "print", job, "-o", output});
    }

    fs::path folder;
    std::string output;
    // The default bounds unless a test sets one.
    ScopedEnvironment environment{{"BRINDLE_MEMORY_MB", std::nullopt},
                                  {"BRINDLE_PAGE_SECONDS", std::nullopt},
                                  {"BRINDLE_OUTPUT_LIMIT_MB", std::nullopt}};
};

TEST_F(JobLimits, FiftyImagesOfTwentyThousandPixelsASideEndThePageOutOfMemory) {
    const std::string png = BlackPng(20000, 20000);
    ASSERT_LT(png.size(), 200u * 1024);
    const ProgramResult result = Print(FiftyImages(png, 20000, 384, 576));
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result,
                          "brindle: the image /Resources/image-1.png (20000 x 20000 pixels, decoded) needs "
                          "2035 MiB, more than the "))
        << result.error;
    EXPECT_TRUE(ErrorSays(result, "left of the job's memory budget of 1024 MiB (BRINDLE_MEMORY_MB)")) << result.error;
    EXPECT_FALSE(fs::exists(output));
    // Refused from the headers: nothing of the pictures' 1.6 GB each.
    EXPECT_LT(ChildrenPeakMiB(), 400);
}

TEST_F(JobLimits, ImagesThatFitOneAtATimePrintWhateverTheirNumber) {
    // 50 images of 1000 x 1000 pixels (5 MiB each with their halvings)
    // under a budget of 32 MiB: each is let go once drawn.
    environment.Set("BRINDLE_MEMORY_MB", "32");
    const std::string png = BlackPng(1000, 1000);
    const ProgramResult result = Print(FiftyImages(png, 1000, 38, 38));
    EXPECT_EQ(result.exitStatus, 0) << result.error;
}

// Canvases with an opacity nested 1,990 deep: each is drawn into a group of
// its own, page-sized here. Unbudgeted they took 14.5 GB; held to the budget
// the page ends out of memory once the groups would not fit.
TEST_F(JobLimits, NestedOpacityGroupsPastTheBudgetEndThePageOutOfMemory) {
    std::string body;
    for (int i = 0; i < 1990; ++i) body += "<Canvas Opacity=\"0.5\">";
    body += "<Path Fill=\"#FF000000\" Data=\"M 0,0 L 816,0 816,1056 0,1056 Z\"/>";
    for (int i = 0; i < 1990; ++i) body += "</Canvas>";
    XpsPackageWriter package;
    package.AddPage(XpsPackageWriter::PageMarkup(body));

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "brindle: an opacity group of ")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "left of the job's memory budget of 1024 MiB (BRINDLE_MEMORY_MB)")) << result.error;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_LT(ChildrenPeakMiB(), 400);
}

// Five million points against a budget of 64 MiB: the same refusal as fifty
// million against the default budget, found while the markup is read.
TEST_F(JobLimits, AGeometryPastTheBudgetEndsThePageOutOfMemoryBeforeItIsBuilt) {
    environment.Set("BRINDLE_MEMORY_MB", "64");
    std::string data = "M 0,0 L";
    data.reserve(data.size() + 4 * 5'000'000);
    for (int i = 0; i < 2'500'000; ++i) data += " 9,9 0,0";
    XpsPackageWriter package;
    const std::string page =
        package.AddPage(XpsPackageWriter::PageMarkup("<Path Data=\"" + data + "\" Stroke=\"#000000\"/>"));
    data = {};
    ZipItemOptions small;
    small.compress = true;
    package.SetItemOptions(page, small);

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result,
                          "a geometry of more than 419430 points needs more than the job's memory budget "
                          "of 64 MiB (BRINDLE_MEMORY_MB) to draw"))
        << result.error;
    EXPECT_FALSE(fs::exists(output));
}

// A resource part of 2 MB that inflates to 2 GiB of zeros: the filter
// copies each part it reads into memory of the part's length, so under a
// budget of 64 MiB the copy is refused before it is made, for fonts and
// images alike. Unbounded, each took 2 GiB and failed only once read.
TEST_F(JobLimits, APartInflatingToGigabytesIsRefusedBeforeItIsCopied) {
    struct Case {
        const char* part;
        const char* contentType;
        const char* body;
    };
    const Case cases[] = {
        {"/Resources/big.ttf", "application/vnd.ms-opentype",
         "<Glyphs FontUri=\"/Resources/big.ttf\" FontRenderingEmSize=\"12\" OriginX=\"10\" OriginY=\"20\" "
         "UnicodeString=\"A\" Fill=\"#FF000000\"/>"},
        {"/Resources/big.png", "image/png",
         "<Path Data=\"M 0,0 L 38,0 38,38 0,38 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/big.png\" "
         "Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,38,38\" "
         "ViewportUnits=\"Absolute\"/></Path.Fill></Path>"},
    };
    ZipItemOptions bomb;
    bomb.alreadyDeflated = true;
    bomb.declaredSize = std::uint64_t{2} << 30;
    bomb.declaredCrc = 0;
    const std::string deflated = ZerosDeflated(*bomb.declaredSize, &*bomb.declaredCrc);
    ASSERT_LT(deflated.size(), 3u << 20);
    environment.Set("BRINDLE_MEMORY_MB", "64");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        XpsPackageWriter package;
        package.AddPart(c.part, c.contentType, deflated);
        package.SetItemOptions(c.part, bomb);
        package.AddPage(XpsPackageWriter::PageMarkup(c.body));

        const ProgramResult result = Print(package);
        EXPECT_EQ(result.exitStatus, 1) << result.error;
        EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
        EXPECT_TRUE(ErrorSays(result, "brindle: a memory block of 2048 MiB needs more than the ")) << result.error;
        EXPECT_TRUE(ErrorSays(result, "left of the job's memory budget of 64 MiB (BRINDLE_MEMORY_MB)")) << result.error;
        EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_LT(ChildrenPeakMiB(), 400);
}

// A page of thousands of page-sized translucent paths takes seconds to
// draw; past BRINDLE_PAGE_SECONDS of CPU time its drawing ends, through the
// checks a stop request goes through, with a status of its own and a
// reason that names the page. The cheap page before it is not the one
// named.
TEST_F(JobLimits, APageDrawnPastItsTimeEndsTheJobNamingThePage) {
    std::string costly;
    for (int i = 0; i < 5000; ++i)
        costly += "<Path Data=\"M 0,0 L 384,0 384,576 0,576 Z\" Fill=\"#80" + std::string(i % 2 ? "FF0000" : "0000FF") +
                  "\"/>";
    XpsPackageWriter package;
    package.AddPage();
    package.AddPage(XpsPackageWriter::PageMarkup(costly));
    environment.Set("BRINDLE_PAGE_SECONDS", "0.2");

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x800705B4 ERROR_TIMEOUT")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "brindle: the page /Documents/1/Pages/2.fpage took more than the 0.2 s of CPU time "
                                  "a page may take to draw (BRINDLE_PAGE_SECONDS)"))
        << result.error;
    EXPECT_FALSE(fs::exists(output));
}

// Visual brushes nested through their tiles: each level's brush fills its
// Visual's path with the next one, tiled, so every level draws into a tile
// of its own (1563 x 1563 pixels, 9.3 MiB) while the one above is held.
// Unbudgeted, 30 levels held 290 MB of tiles whatever the budget; held to
// it, the page ends out of memory at the tile that does not fit.
TEST_F(JobLimits, NestedBrushTilesPastTheBudgetEndThePageOutOfMemory) {
    environment.Set("BRINDLE_MEMORY_MB", "64");
    const int levels = 30;
    std::string brush = "#FF000000";
    std::string body;
    for (int i = 0; i < levels; ++i) {
        body = "<VisualBrush TileMode=\"Tile\" Viewbox=\"0,0,500,500\" ViewboxUnits=\"Absolute\" "
               "Viewport=\"10,10,500,500\" ViewportUnits=\"Absolute\"><VisualBrush.Visual>"
               "<Path Data=\"M 0,0 L 500,0 500,500 0,500 Z\"><Path.Fill>" +
               (i == 0 ? "<SolidColorBrush Color=\"#FF000000\"/>" : body) +
               "</Path.Fill></Path></VisualBrush.Visual></VisualBrush>";
    }
    XpsPackageWriter package;
    package.AddPage(XpsPackageWriter::PageMarkup("<Path Data=\"M 0,0 L 384,0 384,576 0,576 Z\"><Path.Fill>" + body +
                                                 "</Path.Fill></Path>"));

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "brindle: a brush tile of 1563 x 1563 pixels needs 10 MiB, more than the "))
        << result.error;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(ResidentUnderTwice(result, 64)) << result.peakKiB / 1024 << " MiB";
}

// A dashed stroke of curves whose control points lie far away: each curve
// is cut into up to 4,096 points to place the dashes along it. 2,000 such
// curves took 400 MB unbudgeted; held to a budget of 64 MiB, the stroke
// ends the page out of memory.
TEST_F(JobLimits, ADashedStrokeOfFarCurvesPastTheBudgetEndsThePageOutOfMemory) {
    environment.Set("BRINDLE_MEMORY_MB", "64");
    std::string data = "M 0,0";
    for (int i = 0; i < 2000; ++i) data += " C 1000000,1000000 -1000000,1000000 0,0";
    XpsPackageWriter package;
    package.AddPage(XpsPackageWriter::PageMarkup("<Path Data=\"" + data +
                                                 "\" Stroke=\"#FF000000\" StrokeDashArray=\"1 1\"/>"));

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "brindle: a stroke flattened into more than ")) << result.error;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(ResidentUnderTwice(result, 64)) << result.peakKiB / 1024 << " MiB";
}

// Visual brushes as resources, each painting the one before it twice:
// drawing the last paints the first 2^23 times from a page of 8 KB (15 s;
// 26 levels took 112 s). The page ends at the bound on what visual brushes
// may draw, naming the brush that crossed it, once they have drawn 250,000
// elements.
TEST_F(JobLimits, VisualBrushesThatMultiplyEachOtherEndThePageAtTheirBound) {
    const int levels = 24;
    std::string resources =
        "<VisualBrush x:Key=\"b0\" Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,10,10\" "
        "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\" "
        "Fill=\"#FF000000\"/></VisualBrush.Visual></VisualBrush>\n";
    for (int i = 1; i < levels; ++i) {
        const std::string previous = "{StaticResource b" + std::to_string(i - 1) + "}";
        resources += "<VisualBrush x:Key=\"b" + std::to_string(i) +
                     "\" Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,10,10\" "
                     "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Canvas>"
                     "<Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\" Fill=\"" + previous + "\"/>"
                     "<Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\" Fill=\"" + previous + "\"/>"
                     "</Canvas></VisualBrush.Visual></VisualBrush>\n";
    }
    XpsPackageWriter package;
    package.AddPage(XpsPackageWriter::PageMarkup(
        "<FixedPage.Resources><ResourceDictionary "
        "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">\n" +
        resources + "</ResourceDictionary></FixedPage.Resources>\n<Path Data=\"M 0,0 L 100,0 100,100 0,100 Z\" "
        "Fill=\"{StaticResource b" + std::to_string(levels - 1) + "}\"/>"));

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x80070718 ERROR_NOT_ENOUGH_QUOTA")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "brindle: the visual brush whose Visual is at line ")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "elements drawn for visual brushes on one page")) << result.error;
    EXPECT_FALSE(fs::exists(output));
}

// Visual brushes as resources, each painting the one before it once: the
// walk recurses through every one of them, and 50,000 (a few MB of markup)
// took it past the thread's stack, drawing and again tearing the page down.
// Resources chain no deeper than 500, refused as the page is read; drawn,
// elements nest no deeper than markup may, a visual brush counting as four:
// a chain within bounds under 200 canvases ends as invalid markup at the
// element past it.
TEST_F(JobLimits, VisualBrushesChainedPastTheMarkupsDepthEndThePage) {
    const auto chained = [](int levels, int canvases) {
        std::string resources =
            "<VisualBrush x:Key=\"b0\" Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,10,10\" "
            "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\" "
            "Fill=\"#FF000000\"/></VisualBrush.Visual></VisualBrush>\n";
        for (int i = 1; i < levels; ++i) {
            resources += "<VisualBrush x:Key=\"b" + std::to_string(i) +
                         "\" Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,10,10\" "
                         "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\" "
                         "Fill=\"{StaticResource b" + std::to_string(i - 1) + "}\"/></VisualBrush.Visual></VisualBrush>\n";
        }
        std::string open, close;
        for (int i = 0; i < canvases; ++i) open += "<Canvas>", close += "</Canvas>";
        XpsPackageWriter package;
        package.AddPage(XpsPackageWriter::PageMarkup(
            "<FixedPage.Resources><ResourceDictionary "
            "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">\n" +
            resources + "</ResourceDictionary></FixedPage.Resources>\n" + open +
            "<Path Data=\"M 0,0 L 100,0 100,100 0,100 Z\" Fill=\"{StaticResource b" + std::to_string(levels - 1) +
            "}\"/>" + close));
        return package;
    };
    struct Case {
        int levels, canvases;
        const char* says;
    } cases[] = {
        {50000, 0, "brindle: /Documents/1/Pages/1.fpage: line 503, <VisualBrush>: the resource b500 names resources "
                   "chained 501 deep, past the 500 a page may chain"},
        {480, 200, " is drawn nested deeper than 2000 levels (one for each element around it, four for each visual "
                   "brush)"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = Print(chained(c.levels, c.canvases));
        EXPECT_EQ(result.exitStatus, 1) << result.error;
        EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8052000C XPS_E_INVALID_MARKUP")) << result.error;
        EXPECT_TRUE(ErrorSays(result, c.says)) << result.error;
        EXPECT_FALSE(fs::exists(output));
    }
}

// A document that names its one page many times: each name is a page of
// the output (about 64 KB of JPEG each here), so a job of a kilobyte or two
// asks for output without end. Past BRINDLE_OUTPUT_LIMIT_MB the job fails
// with a status of its own, and its output file is not left behind.
TEST_F(JobLimits, AJobPastTheOutputLimitFailsWithoutLeavingItsOutput) {
    const auto repeated = [](int names) {
        XpsPackageWriter package;
        const std::string document = package.AddDocument();
        package.AddPage(XpsPackageWriter::PageMarkup("<Path Data=\"M 10,10 L 100,10 100,100 Z\" Fill=\"#FFFF0000\"/>"));
        std::string markup = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
        for (int i = 0; i < names; ++i) markup += "<PageContent Source=\"Pages/1.fpage\"/>";
        package.ReplacePart(document, markup + "</FixedDocument>");
        return package;
    };
    environment.Set("BRINDLE_OUTPUT_LIMIT_MB", "1");

    const ProgramResult under = Print(repeated(2));
    EXPECT_EQ(under.exitStatus, 0) << under.error;
    EXPECT_TRUE(fs::remove(output));

    const ProgramResult past = Print(repeated(40));
    EXPECT_EQ(past.exitStatus, 1) << past.error;
    EXPECT_TRUE(ErrorSays(past, "the job failed: 0x800700DF ERROR_FILE_TOO_LARGE")) << past.error;
    EXPECT_TRUE(ErrorSays(past, "brindle: the job's output would pass the 1 MiB it may have "
                                "(BRINDLE_OUTPUT_LIMIT_MB): "))
        << past.error;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "only the job is left";
}

// A page named many times over is drawn once for each run of its names:
// the names after the first are written from the image kept from it. The
// output is byte for byte that of a document whose names are all parts of
// their own, with the same markup, each drawn.
TEST_F(JobLimits, APageNamedManyTimesIsDrawnOnceForEachRunOfItsNames) {
    const std::string png = BlackPng(64, 64);
    const std::string markup[] = {
        XpsPackageWriter::PageMarkup(
            "<Path Data=\"M 10,10 L 100,10 100,100 Z\" Fill=\"#FFFF0000\"/>"
            "<Path Data=\"M 50,150 L 250,150 250,350 50,350 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/a.png\" "
            "Viewbox=\"0,0,64,64\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,40,40\" ViewportUnits=\"Absolute\" "
            "TileMode=\"FlipXY\"/></Path.Fill></Path>"),
        XpsPackageWriter::PageMarkup("<Path Data=\"M 10,10 L 100,10 10,100 Z\" Fill=\"#FF0000FF\"/>"),
    };
    const int names[] = {0, 0, 0, 1, 0, 0};  // the markup of each name
    const auto print = [&](bool named, const std::string& stem) {
        XpsPackageWriter package;
        package.AddPart("/Resources/a.png", "image/png", png);
        const std::string document = package.AddDocument();
        if (named) {
            package.AddPage(markup[0]);
            package.AddPage(markup[1]);
            std::string sources = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
            for (int name : names) sources += "<PageContent Source=\"Pages/" + std::to_string(name + 1) + ".fpage\"/>";
            package.ReplacePart(document, sources + "</FixedDocument>");
        } else {
            for (int name : names) package.AddPage(markup[name]);
        }
        const std::string job = (folder / (stem + ".xps")).string();
        const std::string out = (folder / (stem + ".out")).string();
        const std::string trace = (folder / (stem + ".trace")).string();
        package.WriteFile(job);
        const ProgramResult printed = RunProgram({brindle, "print", job, "-o", out, "--trace", trace});
        EXPECT_EQ(printed.exitStatus, 0) << printed.error;
        const ProgramResult steps = RunProgram({brindle, "trace", trace});
        EXPECT_EQ(steps.exitStatus, 0) << steps.error;
        std::ifstream file(out, std::ios::binary);
        return std::pair(std::string(std::istreambuf_iterator<char>(file), {}), steps.output);
    };
    const auto count = [](const std::string& text, const std::string& what) {
        long found = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
        return found;
    };

    const auto [repeated, repeatedSteps] = print(true, "named");
    const auto [distinct, distinctSteps] = print(false, "distinct");
    EXPECT_EQ(count(repeatedSteps, "RenderPage entered"), 3);
    EXPECT_EQ(count(repeatedSteps, "is the part just printed, with the same settings"), 3);
    EXPECT_EQ(count(distinctSteps, "RenderPage entered"), 6);
    // The image part is copied for each page drawn of the first markup only.
    EXPECT_EQ(count(repeatedSteps, "image type: PNG"), 2);
    EXPECT_EQ(count(distinctSteps, "image type: PNG"), 5);
    ASSERT_GT(distinct.size(), 6u * 4096);
    EXPECT_EQ(repeated.size(), distinct.size());
    EXPECT_TRUE(repeated == distinct) << "the outputs differ";
}

// One font under 70 part names (DejaVu Sans, 0.76 MB, deflated in the
// package): the filter copies each part into a memory block, the font
// cache reads each copy's bytes and FreeType makes a face of each. The
// blocks were held to a limit of their own the size of the budget, beside
// it: under 64 MiB the job printed at 137 MB. In the one budget, the fonts
// no longer fit beside their copies.
TEST_F(JobLimits, OneFontUnderManyNamesIsHeldToTheOneBudgetWithItsCopies) {
    environment.Set("BRINDLE_MEMORY_MB", "64");
    std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::string font((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(font.size(), 700'000u);
    XpsPackageWriter package;
    std::string body;
    ZipItemOptions deflated;
    deflated.compress = true;
    for (int i = 1; i <= 70; ++i) {
        const std::string name = "/Resources/font-" + std::to_string(i) + ".ttf";
        package.AddPart(name, "application/vnd.ms-opentype", font);
        package.SetItemOptions(name, deflated);
        body += "<Glyphs FontUri=\"" + name +
                "\" FontRenderingEmSize=\"12\" OriginX=\"10\" OriginY=\"20\" UnicodeString=\"A\" "
                "Fill=\"#FF000000\"/>\n";
    }
    package.AddPage(XpsPackageWriter::PageMarkup(body));

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "brindle: the font /Resources/font-")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "left of the job's memory budget of 64 MiB (BRINDLE_MEMORY_MB)")) << result.error;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(ResidentUnderTwice(result, 64)) << result.peakKiB / 1024 << " MiB";
}

// An 8 x 8 grey progressive JPEG (cjpeg -progressive -grayscale), its frame
// header then made to declare width x height pixels.
std::string ProgressiveJpegClaiming(std::uint16_t width, std::uint16_t height) {
    const std::string hex =
        "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a"
        "333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffc2000b080008000801011100ffc4"
        "0014000100000000000000000000000000000004ffda00080101000000012fffc40014100100000000000000000000000000000000"
        "ffda00080101000105027fffc40014100100000000000000000000000000000000ffda0008010100063f027fffc400141001000000"
        "00000000000000000000000000ffda0008010100013f217fffda0008010100000010ff00ffc4001410010000000000000000000000"
        "0000000000ffda0008010100013f107fffd9";
    std::string jpeg;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        jpeg.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    const std::size_t frame = jpeg.find("\xff\xc2");  // SOF2: length, precision, height, width
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width);
    return jpeg;
}

// libjpeg holds a progressive file's coefficients for the whole image (128
// bytes for each 8 x 8 block), whatever the scale it is decoded at: 122 MiB
// for 8000 x 8000 grey pixels from a file of 281 bytes, drawn small. They
// are held against the job's budget like the decoded pixels.
TEST_F(JobLimits, AProgressiveJpegsCoefficientsPastTheBudgetEndThePageOutOfMemory) {
    environment.Set("BRINDLE_MEMORY_MB", "64");
    XpsPackageWriter package;
    package.AddPart("/Resources/huge.jpg", "image/jpeg", ProgressiveJpegClaiming(8000, 8000));
    package.AddPage(XpsPackageWriter::PageMarkup(
        "<Path Data=\"M 0,0 L 38,0 38,38 0,38 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/huge.jpg\" "
        "Viewbox=\"0,0,8000,8000\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,38,38\" "
        "ViewportUnits=\"Absolute\"/></Path.Fill></Path>"));

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result,
                          "brindle: the JPEG image /Resources/huge.jpg (8000 x 8000 pixels, its coefficients while "
                          "it is decoded) needs 123 MiB, more than the "))
        << result.error;
    EXPECT_TRUE(ErrorSays(result, "left of the job's memory budget of 64 MiB (BRINDLE_MEMORY_MB)")) << result.error;
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace Brindle::Testing
