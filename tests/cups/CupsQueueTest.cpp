// Brindle as a CUPS print queue, driven the way an administrator and users
// drive one: a private cupsd (CupsServer), a queue made with lpadmin from
// the installed PPD, jobs sent with lp, followed over IPP and cancelled
// with cancel, and each output checked with `brindle inspect`.
//
// CupsQueue.* need only the filter's own road: jobs without pages, broken
// jobs, options. CupsPrint.* print pages and need the rasterizer; run them
// alone with `ctest -R CupsPrint`.

#include <gtest/gtest.h>
#include <zlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CupsServer.h"
#include "support/ImagingHelpers.h"
#include "support/Ghostscript.h"
#include "support/RunProgram.h"
#include "support/StreamInspection.h"
#include "support/XpsPackageWriter.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

const std::string brindle = BRINDLE_BINARY_DIR "/brindle";
const std::string corpus = BRINDLE_SOURCE_DIR "/../shared/corpus/xps/";
const std::string photoSample = BRINDLE_SOURCE_DIR "/data/sample/sample.xps";

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

Inspection Inspect(const std::string& output) { return Testing::Inspect(brindle, output); }

// The pages the pipeline serves from a job, as `brindle parts` lists them.
int PageCount(const std::string& job) {
    const ProgramResult parts = RunProgram({brindle, "parts", job});
    int pages = 0;
    for (const std::string& line : parts.Lines()) pages += line.starts_with("page ") ? 1 : 0;
    return parts.exitStatus == 0 ? pages : -1;
}

class CupsQueue : public testing::Test {
protected:
    void SetUp() override {
        // cupsd runs filters as its own user and needs root to do so; the
        // filter must be root's (CI runs as root).
        if (geteuid() != 0) GTEST_SKIP() << "a private cupsd needs root";
        const std::string started = server.Start();
        ASSERT_EQ(started, "");
        ASSERT_EQ(server.AddQueue("photo"), "");
    }

    std::string Write(const XpsPackageWriter& package, const std::string& name) {
        const std::string path = server.Folder() + "/" + name;
        package.WriteFile(path);
        return path;
    }

    std::string JobWithoutPages() {
        XpsPackageWriter package;
        package.AddDocument();
        return Write(package, "no-pages.xps");
    }

    // Sends a job and waits for it to end; a job that does not end fails
    // the test.
    JobState Print(const std::string& file, const std::vector<std::string>& options = {}, int* jobId = nullptr) {
        // Each job writes the queue's file anew; none is left from before.
        std::error_code ignored;
        fs::remove(server.Output("photo"), ignored);
        std::string reason;
        const int job = server.Submit("photo", file, options, &reason);
        EXPECT_NE(job, 0) << reason;
        if (jobId) *jobId = job;
        if (job == 0) return {};
        const JobState state = server.WaitForEnd(job);
        EXPECT_TRUE(state.state != "pending" && state.state != "processing")
            << "the job did not end: " << state.state << "\n" << server.LogTail();
        return state;
    }

    CupsServer server;
};

TEST_F(CupsQueue, AJobWithoutPagesCompletesWithTheEightByteTrailer) {
    const JobState state = Print(JobWithoutPages());
    EXPECT_EQ(state.state, "completed") << server.LogTail();
    EXPECT_EQ(ReadFile(server.Output("photo")), std::string(8, '\0'));
    const Inspection inspection = Inspect(server.Output("photo"));
    EXPECT_TRUE(inspection.whole) << inspection.text;
    EXPECT_EQ(inspection.pages, 0) << inspection.text;
}

TEST_F(CupsQueue, AJobOnStandardInputIsKnownAsXpsByItsContents) {
    // No name to go by: the MIME rule's ZIP signature and .fdseq part name.
    std::string reason;
    const int job = server.Submit("photo", "", {}, &reason, ReadFile(JobWithoutPages()));
    ASSERT_NE(job, 0) << reason;
    EXPECT_EQ(server.WaitForEnd(job).state, "completed") << server.LogTail();
    EXPECT_EQ(ReadFile(server.Output("photo")), std::string(8, '\0'));
}

TEST_F(CupsQueue, AMediumThePrinterDoesNotOfferIsResolvedByTheTicketEngineAndSaid) {
    const JobState state = Print(JobWithoutPages(), {"-o", "media=na_letter_8.5x11in"});
    EXPECT_EQ(state.state, "completed") << server.LogTail();
    EXPECT_NE(server.ErrorLog().find("does not offer the medium na_letter_8.5x11in"), std::string::npos)
        << server.LogTail();
}

TEST_F(CupsQueue, ABrokenJobStopsWithTheFiltersErrorInTheLogAndTheQueueGoesOn) {
    XpsPackageWriter broken;
    broken.AddDocument();
    broken.AddPage(XpsPackageWriter::PageMarkup("<Path Data=\"M 10,10 L 100,x\" Fill=\"#FF000000\"/>"));
    int job = 0;
    const JobState state = Print(Write(broken, "broken.xps"), {}, &job);
    EXPECT_TRUE(state.state == "processing-stopped" || state.state == "aborted") << state.state;
    const std::string log = server.ErrorLog();
    EXPECT_TRUE(SearchPattern(log, "E \\[[^]]*\\] \\[Job " + std::to_string(job) +
                                       "\\] the job failed: 0x8052000C XPS_E_INVALID_MARKUP"))
        << server.LogTail();
    EXPECT_NE(log.find("geometry does not parse"), std::string::npos) << server.LogTail();

    const JobState next = Print(JobWithoutPages());
    EXPECT_EQ(next.state, "completed") << server.LogTail();
    EXPECT_EQ(ReadFile(server.Output("photo")), std::string(8, '\0'));
}

TEST_F(CupsQueue, AFileThatIsNoXpsPackageEndsWithTheReasonAndNoOutput) {
    const std::string path = server.Folder() + "/not-a-package.xps";
    std::ofstream(path) << "this is no ZIP archive";
    const JobState state = Print(path);
    EXPECT_TRUE(state.state == "processing-stopped" || state.state == "aborted") << state.state;
    EXPECT_NE(server.ErrorLog().find("the job failed: 0x"), std::string::npos) << server.LogTail();
    EXPECT_FALSE(fs::exists(server.Output("photo")) && fs::file_size(server.Output("photo")) > 0);
}

// Pages printed through the queue: these need the rasterizer.
using CupsPrint = CupsQueue;

struct CorpusCase {
    const char* name;
    std::string path;
};
void PrintTo(const CorpusCase& c, std::ostream* out) { *out << c.path; }

// A handful of documents keeps the test short: the photo sample, a page of
// shapes, a page of text, a three-page and a five-page document.
class CupsCorpusPrint : public CupsQueue, public testing::WithParamInterface<CorpusCase> {};

TEST_P(CupsCorpusPrint, EveryPagePrintsAt4x6InchesWithOneCopy) {
    const std::string job = GetParam().path;
    const int pages = PageCount(job);
    ASSERT_GT(pages, 0) << job;
    const JobState state = Print(job);
    EXPECT_EQ(state.state, "completed") << server.LogTail();
    EXPECT_EQ(state.impressions, pages) << "one PAGE line per page";
    const Inspection inspection = Inspect(server.Output("photo"));
    ASSERT_TRUE(inspection.whole) << inspection.text;
    EXPECT_EQ(inspection.pages, pages);
    EXPECT_EQ(inspection.copies, 1);
    EXPECT_EQ(inspection.headerCopies, 1);
    for (const auto& size : inspection.sizes) EXPECT_EQ(size, std::make_pair(1200, 1800)) << inspection.text;
}

INSTANTIATE_TEST_SUITE_P(CupsPrint, CupsCorpusPrint,
                         testing::Values(CorpusCase{"photo_sample", photoSample},
                                         CorpusCase{"Simple", corpus + "Simple.xps"},
                                         CorpusCase{"some_text", corpus + "some-text.xps"},
                                         CorpusCase{"XPS_Test_3_Pages", corpus + "XPS_Test_3_Pages.xps"},
                                         CorpusCase{"PDFNET_61216", corpus + "PDFNET-61216.xps"}),
                         [](const testing::TestParamInfo<CorpusCase>& info) { return std::string(info.param.name); });

// A PNG file of width x height pixels of one RGB colour, no pHYs chunk.
std::string FlatPng(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const auto be32 = [](std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
    };
    const auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        const std::string body = type + data;
        out += body;
        be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string header;
    be32(header, width);
    be32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < width; ++x) rows += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    }
    uLongf size = compressBound(rows.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
    packed.resize(size);
    std::string png = "\x89PNG\r\n\x1A\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

// Photos sent as they are, as phones and kiosks send them: the PPD takes
// JPEG and PNG to the filter, which prints each as one page of the medium
// asked for.
TEST_F(CupsPrint, PhotosSentAsJpegOrPngPrintOnTheMediumAsked) {
    const std::string png = server.Folder() + "/photo.png";
    std::ofstream(png, std::ios::binary) << FlatPng(300, 200, 0, 128, 255);
    const std::string photoJpeg = server.Folder() + "/photo.jpg";
    {
        ApartmentScope apartment;
        const Bytes jpeg = EncodeJpeg(MakePhotoBitmap(900, 600).Get());
        std::ofstream(photoJpeg, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    }
    struct Case {
        std::string file;
        std::vector<std::string> options;
        int width, height;
    };
    for (const Case& c : {Case{photoJpeg, {"-o", "media=na_5x7_5x7in"}, 1500, 2100},
                          Case{png, {"-o", "print-scaling=fill"}, 1200, 1800}}) {
        SCOPED_TRACE(c.file);
        const JobState state = Print(c.file, c.options);
        EXPECT_EQ(state.state, "completed") << server.LogTail();
        EXPECT_EQ(state.impressions, 1);
        const Inspection inspection = Inspect(server.Output("photo"));
        ASSERT_TRUE(inspection.whole) << inspection.text;
        EXPECT_EQ(inspection.pages, 1);
        ASSERT_EQ(inspection.sizes.size(), 1u);
        EXPECT_EQ(inspection.sizes[0], std::make_pair(c.width, c.height)) << inspection.text;
    }
}

// Pages of pixels: a PDF, which cups-filters turns into CUPS raster for
// the queue, and PWG raster sent as it is (as IPP Everywhere clients send
// it), each page encoded straight into the stream at the page's size.
TEST_F(CupsPrint, PdfAndPwgRasterPrintThroughTheRasterPath) {
    const std::string postscript = server.Folder() + "/pages.ps";
    std::ofstream(postscript) << "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
                                 "1 0 0 setrgbcolor 20 20 248 392 rectfill showpage\n"
                                 "0 0 1 setrgbcolor 50 50 100 100 rectfill showpage\n";
    const std::string pdf = server.Folder() + "/pages.pdf";
    const std::string pwg = server.Folder() + "/pages.pwg";
    ASSERT_EQ(DrawWithGhostscript(postscript, {"-sDEVICE=pdfwrite"}, pdf), "");
    ASSERT_EQ(DrawWithGhostscript(postscript, pwgRasterSrgb300, pwg), "");
    for (const std::string& file : {pdf, pwg}) {
        SCOPED_TRACE(file);
        const JobState state = Print(file, {"-o", "media=4x6", "-n", "3"});
        EXPECT_EQ(state.state, "completed") << server.LogTail();
        EXPECT_EQ(state.impressions, 6);  // CUPS counts each copy of each page
        const Inspection inspection = Inspect(server.Output("photo"));
        ASSERT_TRUE(inspection.whole) << inspection.text;
        EXPECT_EQ(inspection.pages, 2);
        EXPECT_EQ(inspection.copies, 3);
        ASSERT_EQ(inspection.sizes.size(), 2u) << inspection.text;
        EXPECT_EQ(inspection.sizes[0], std::make_pair(1200, 1800)) << inspection.text;
    }
}

// A raster stream cut inside a page fails with the place it ends, and
// nothing reaches the printer.
TEST_F(CupsPrint, ARasterStreamCutInsideAPageSendsNothing) {
    const std::string postscript = server.Folder() + "/cut.ps";
    std::ofstream(postscript) << "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
                                 "0.3 0.6 0.9 setrgbcolor 0 0 288 432 rectfill\n"
                                 "1 0 0 setrgbcolor 10 10 moveto 270 420 lineto 5 setlinewidth stroke showpage\n";
    const std::string pwg = server.Folder() + "/cut-whole.pwg";
    ASSERT_EQ(DrawWithGhostscript(postscript, pwgRasterSrgb300, pwg), "");
    const std::string whole = ReadFile(pwg);
    const std::string cut = server.Folder() + "/cut.pwg";
    std::ofstream(cut, std::ios::binary) << whole.substr(0, 1796 + (whole.size() - 1796) / 2);
    const JobState state = Print(cut);
    EXPECT_TRUE(state.state == "processing-stopped" || state.state == "aborted") << state.state;
    const std::string log = server.ErrorLog();
    EXPECT_NE(log.find("raster page 1: the stream ends at line"), std::string::npos) << server.LogTail();
    EXPECT_NE(log.find("the job failed: 0x88982F60 WINCODEC_ERR_BADIMAGE"), std::string::npos) << server.LogTail();
    EXPECT_FALSE(fs::exists(server.Output("photo")) && fs::file_size(server.Output("photo")) > 0);
}

TEST_F(CupsPrint, TheMediaOptionSetsThePageSize) {
    struct Case {
        const char* media;
        int width, height;  // pixels at 300 dpi
    };
    for (const Case& c : {Case{"na_5x7_5x7in", 1500, 2100}, Case{"na_govt-letter_8x10in", 2400, 3000},
                          Case{"iso_a4_210x297mm", 2480, 3508}, Case{"4x6", 1200, 1800}}) {
        SCOPED_TRACE(c.media);
        const JobState state = Print(photoSample, {"-o", std::string("media=") + c.media});
        EXPECT_EQ(state.state, "completed") << server.LogTail();
        const Inspection inspection = Inspect(server.Output("photo"));
        ASSERT_TRUE(inspection.whole) << inspection.text;
        ASSERT_EQ(inspection.sizes.size(), 1u) << inspection.text;
        EXPECT_NEAR(inspection.sizes[0].first, c.width, 1) << inspection.text;
        EXPECT_NEAR(inspection.sizes[0].second, c.height, 1) << inspection.text;
    }
}

TEST_F(CupsPrint, ThreeCopiesAreTheStreamsCopyCount) {
    const JobState state = Print(photoSample, {"-n", "3"});
    EXPECT_EQ(state.state, "completed") << server.LogTail();
    EXPECT_EQ(state.impressions, 3) << "PAGE: 1 3";
    const Inspection inspection = Inspect(server.Output("photo"));
    ASSERT_TRUE(inspection.whole) << inspection.text;
    EXPECT_EQ(inspection.copies, 3) << inspection.text;
    EXPECT_EQ(inspection.headerCopies, 3) << inspection.text;
}

// Whether a process of the staged filter is running.
bool FilterRunning(const std::string& staged) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe.string().starts_with(staged)) return true;
    }
    return false;
}

TEST_F(CupsPrint, CancellingARunningJobStopsTheFilter) {
    // 33 pages: long enough to cancel once the filter runs.
    std::string reason;
    const int job = server.Submit("photo", corpus + "SampleFromWord_1.xps", {}, &reason);
    ASSERT_NE(job, 0) << reason;
    const std::string staged = server.Folder() + "/stage/";
    const JobState printing = server.WaitFor(
        job, [&](const JobState& s) { return FilterRunning(staged) || (s.state != "pending" && s.state != "processing"); },
        120);
    ASSERT_EQ(printing.state, "processing") << "the job should still run once the filter has started\n"
                                            << server.LogTail();
    const ProgramResult cancelled = server.Client({"/usr/bin/cancel", "photo-" + std::to_string(job)});
    ASSERT_EQ(cancelled.exitStatus, 0) << cancelled.error;
    const JobState state = server.WaitForEnd(job, 10);
    EXPECT_EQ(state.state, "canceled");
    // The output is held until the job has printed whole: nothing was sent,
    // and no page is charged.
    EXPECT_EQ(state.impressions, 0);
    for (int tick = 0; tick < 100 && FilterRunning(staged); ++tick)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(FilterRunning(staged)) << "the filter still runs 10 s after the cancel";
    EXPECT_EQ(server.ErrorLog().find("crashed on signal"), std::string::npos) << server.LogTail();
}

}  // namespace
}  // namespace Brindle::Testing
