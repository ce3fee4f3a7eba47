// Documents from a real producer: Ghostscript's XPS device writes every
// raster image as a TIFF part, with the page's colour profile beside it.
// Each document here is made from a small PostScript page that draws an
// image (RGB, grey, CMYK or one bit) beside a flat fill, printed through
// `brindle print`, and drawn by MuPDF's `mutool draw`; both are scored
// against Ghostscript's own render of the PostScript page, the truth of
// what the page shows, and Brindle's may come at most 3 dB below MuPDF's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>

#include "fidelity/PageImages.h"
#include "support/ImagingHelpers.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

const std::string brindle = BRINDLE_BINARY_DIR "/brindle";
constexpr double allowedShortfall = 3.0;  // dB below the independent renderer

// A 4 x 6 in page: a 160 x 120 image drawn 240 x 180 pt, under a flat fill
// in the same colour space. `samples` pushes the samples of pixel (x, y),
// each 0..255, for a colour space of `components` channels.
std::string PostScriptPage(int components, const std::string& samples, const std::string& fill) {
    const std::string n = std::to_string(components);
    const std::string draw = components == 1 ? "image" : "false " + n + " colorimage";
    return "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
           "/w 160 def /h 120 def /data w h mul " + n + " mul string def\n"
           "0 1 h 1 sub { /y exch def 0 1 w 1 sub { /x exch def\n"
           "  /i y w mul x add " + n + " mul def\n"
           "  " + samples + "\n"
           "  " + n + " -1 1 { 1 sub i add exch data 3 1 roll put } for } for } for\n" +
           fill + " 20 300 248 100 rectfill\n"
           "gsave 24 60 translate 240 180 scale\n"
           "w h 8 [w 0 0 h neg 0 h] {data} " + draw + " grestore\nshowpage\n";
}

// One bit a pixel: a checkerboard of 4 x 1 pixel cells.
std::string OneBitPage() {
    return "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
           "/w 160 def /h 120 def /data w 8 idiv h mul string def\n"
           "0 1 h 1 sub { /y exch def 0 1 w 8 idiv 1 sub { /x exch def\n"
           "  data y w 8 idiv mul x add x y add 2 mod 0 eq {16#F0} {16#0F} ifelse put } for } for\n"
           "0 setgray 20 300 248 100 rectfill\n"
           "gsave 24 60 translate 240 180 scale\n"
           "w h 1 [w 0 0 h neg 0 h] {data} image grestore\nshowpage\n";
}

struct Document {
    const char* name;
    std::string postScript;
};

std::vector<Document> Documents() {
    // Smooth ramps across the image, so that the renderers' different
    // filters for an enlarged image cost little and colour shows.
    const std::string red = "x 255 mul w idiv";
    const std::string green = "y 255 mul h idiv";
    const std::string blue = "255 x y add 255 mul w h add idiv sub";
    return {
        {"rgb", PostScriptPage(3, red + " " + green + " " + blue, "0.2 0.4 0.8 setrgbcolor")},
        {"grey", PostScriptPage(1, "x y add 255 mul w h add idiv", "0.5 setgray")},
        {"cmyk", PostScriptPage(4, red + " " + green + " " + blue + " x 64 mul w idiv", "0.8 0.2 0 0 setcmykcolor")},
        {"one-bit", OneBitPage()},
    };
}

class GhostscriptDocuments : public testing::Test {
protected:
    void SetUp() override {
        work = fs::temp_directory_path() / ("brindle-ghostscript-" + std::to_string(getpid()));
        fs::remove_all(work);
        WriteFittingPrinter(work / "config");
        environment.Set("BRINDLE_CONFIG_DIR", (work / "config").string());
    }
    void TearDown() override { fs::remove_all(work); }

    static ProgramResult Ghostscript(const std::string& device, const fs::path& output, const fs::path& input,
                                     const std::string& resolution = "") {
        std::vector<std::string> arguments{"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=" + device,
                                           "-sOutputFile=" + output.string()};
        if (!resolution.empty()) arguments.push_back("-r" + resolution);
        arguments.push_back(input.string());
        return RunProgram(arguments);
    }

    fs::path work;
    ScopedEnvironment environment;
};

TEST_F(GhostscriptDocuments, PrintTheirTiffImagesAsCloseToTheSourceAsTheIndependentRenderer) {
    ApartmentScope apartment;
    std::ostringstream table;
    table << std::fixed << std::setprecision(2) << std::left << std::setw(10) << "document" << std::right
          << std::setw(10) << "brindle" << std::setw(13) << "independent" << "\n";
    for (const Document& document : Documents()) {
        SCOPED_TRACE(document.name);
        const fs::path folder = work / document.name;
        fs::create_directories(folder);
        const fs::path source = folder / "page.ps";
        const fs::path xps = folder / "page.xps";
        std::ofstream(source) << document.postScript;

        const ProgramResult written = Ghostscript("xpswrite", xps, source);
        ASSERT_EQ(written.exitStatus, 0) << "Ghostscript (package ghostscript) wrote no XPS: " << written.error;
        const ProgramResult truth = Ghostscript("png16m", folder / "truth.png", source, "300");
        ASSERT_EQ(truth.exitStatus, 0) << truth.error;
        const ProgramResult parts = RunProgram({brindle, "parts", xps.string()});
        EXPECT_TRUE(parts.Contains("image/tiff")) << "no TIFF image in the document:\n" << parts.output;

        const fs::path output = folder / "out";
        const ProgramResult printed = RunProgram({brindle, "print", xps.string(), "-o", output.string(), "--printer",
                                                  FittingPrinterName});
        ASSERT_EQ(printed.exitStatus, 0) << printed.error;
        const ProgramResult extracted = RunProgram({brindle, "inspect", output.string(), "--extract", folder.string()});
        ASSERT_EQ(extracted.exitStatus, 0) << extracted.error;
        const ProgramResult drawn = RunProgram(
            {"/usr/bin/mutool", "draw", "-q", "-w", "1200", "-h", "1800", "-o", (folder / "mupdf.png").string(), xps.string()});
        ASSERT_EQ(drawn.exitStatus, 0) << "mutool (package mupdf-tools) drew nothing: " << drawn.error;

        Rgb page, reference, independent;
        ASSERT_TRUE(ReadPage(folder / "page-1.jpg", page));
        ASSERT_TRUE(ReadPng(folder / "truth.png", reference));
        ASSERT_TRUE(ReadPng(folder / "mupdf.png", independent));
        ASSERT_EQ(page.width, reference.width);
        ASSERT_EQ(page.height, reference.height);
        ASSERT_EQ(independent.width, reference.width);
        ASSERT_EQ(independent.height, reference.height);
        const double ours = Psnr(page.bytes, reference.bytes);
        const double theirs = Psnr(independent.bytes, reference.bytes);
        table << std::left << std::setw(10) << document.name << std::right << std::setw(10) << ours
              << std::setw(13) << theirs << "\n";
        EXPECT_GE(ours, theirs - allowedShortfall);
    }
    std::cout << table.str();
}

}  // namespace
}  // namespace Brindle::Testing
