// `brindle print`, run as a program: the pipeline manager's side of a job,
// from the package through the filter module to the output file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/RunProgram.h"
#include "support/XpsPackageWriter.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

const std::string brindle = BRINDLE_BINARY_DIR "/brindle";

// A PrintTicket holding only its namespace and version, enough for every ticket merge to accept.
const char* const emptyTicket =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "version=\"1\"/>";

// Each test works in a folder named from the process id and the test's name, removed before and
// after, so file counts see only that test's files.
class PrintCommand : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("brindle-print-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that crashed before TearDown.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string Write(const XpsPackageWriter& package, const std::string& name) {
        const std::string path = (folder / name).string();
        package.WriteFile(path);
        return path;
    }
    // Used after each run to show the program left no temporary or partial file beside its output.
    std::size_t FilesInFolder() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    fs::path folder;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST_F(PrintCommand, AJobWithoutPagesWritesTheEightZeroBytesToAFileOrStandardOutput) {
    XpsPackageWriter package;
    package.AddDocument();
    package.SetPrintTicket(XpsPackageWriter::sequenceName, emptyTicket);
    const std::string job = Write(package, "empty.xps");
    const std::string output = (folder / "empty.out").string();

    const ProgramResult toFile = RunProgram({brindle, "print", job, "-o", output});
    EXPECT_EQ(toFile.exitStatus, 0) << toFile.error;
    EXPECT_EQ(ReadFile(output), std::string(8, '\0'));
    // The two files are the job and its output.
    EXPECT_EQ(FilesInFolder(), 2u) << "nothing is left beside the output";

    // "-" for both input and output: the job arrives on standard input and the same bytes must
    // come back on standard output.
    const ProgramResult toStandardOutput = RunProgram({brindle, "print", "-", "-o", "-"}, ReadFile(job));
    EXPECT_EQ(toStandardOutput.exitStatus, 0) << toStandardOutput.error;
    EXPECT_EQ(toStandardOutput.output, std::string(8, '\0'));
}

TEST_F(PrintCommand, AJobWithPagesRunsTheTicketChainAndPrintsItsPages) {
    XpsPackageWriter package;
    package.SetPrintTicket(XpsPackageWriter::sequenceName, emptyTicket);
    package.SetPrintTicket(package.AddDocument(), emptyTicket);
    package.SetPrintTicket(package.AddPage(XpsPackageWriter::PageMarkup(
                               "<Path Data=\"M 10,10 L 100,10 100,100 Z\" Fill=\"#FF336699\"/>")),
                           emptyTicket);
    const std::string job = Write(package, "page.xps");
    const std::string output = (folder / "page.out").string();
    const std::string trace = (folder / "page.trace").string();
    // Pre-existing content the run must replace, not append to.
    std::ofstream(output) << "earlier";

    const ProgramResult result = RunProgram({brindle, "print", job, "-o", output, "--trace", trace});
    ASSERT_EQ(result.exitStatus, 0) << result.error;
    const ProgramResult inspected = RunProgram({brindle, "inspect", output});
    EXPECT_EQ(inspected.exitStatus, 0) << inspected.error;
    EXPECT_TRUE(inspected.Contains("page 1: offset 15, length [0-9]+, 1200 x 1800 pixels, 300 dpi")) << inspected.output;
    // Job, output and trace: three files and nothing else.
    EXPECT_EQ(FilesInFolder(), 3u) << "nothing is left beside the output";

    const ProgramResult steps = RunProgram({brindle, "trace", trace});
    ASSERT_EQ(steps.exitStatus, 0) << steps.error;
    // Each step is searched on its own, so this checks that all happened, not their order.
    for (const char* step : {"SetJobTicket entered", "job ticket merged", "document ticket merged", "page ticket merged",
                             "BuildPage entered"})
        EXPECT_TRUE(steps.Contains(step)) << step << "\n" << steps.output;
}

// The page's Fill has too few hex digits for a colour, so the job fails while building that page.
TEST_F(PrintCommand, AJobWhosePageFailsLeavesNoOutput) {
    XpsPackageWriter package;
    package.AddDocument();
    package.AddPage(XpsPackageWriter::PageMarkup("<Path Data=\"M 10,10 L 100,10 100,100 Z\" Fill=\"#FF33\"/>"));
    const std::string job = Write(package, "bad-page.xps");
    const std::string output = (folder / "bad-page.out").string();
    // An earlier output of the same name stays as it was.
    std::ofstream(output) << "earlier";

    const ProgramResult result = RunProgram({brindle, "print", job, "-o", output});
    EXPECT_EQ(result.exitStatus, 1);
    // The error names the status code and its symbol and points the user to --trace.
    EXPECT_TRUE(SearchPattern(result.error, "the job failed: 0x[0-9A-F]{8} [A-Z_]+ .*--trace"))
        << result.error;
    EXPECT_EQ(ReadFile(output), "earlier");
    // Only the job and the untouched earlier output remain.
    EXPECT_EQ(FilesInFolder(), 2u) << "no half-written output is left beside it";
}

TEST_F(PrintCommand, ABrokenPackageEndsWithItsStatusAndReason) {
    XpsPackageWriter package;
    package.RemovePart(package.AddDocument());
    // The document part is removed, so the sequence refers to a document the package lacks.
    const std::string job = Write(package, "broken.xps");
    const std::string output = (folder / "broken.out").string();
    const ProgramResult result = RunProgram({brindle, "print", job, "-o", output});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.error.find("/Documents/1/FixedDocument.fdoc"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("0x8052010A XPS_E_MISSING_REFERRED_DOCUMENT"), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(output));
    // Only the job is left; no output was created.
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(PrintCommand, ATicketThatIsNoTicketEndsWithTheReasonBesideItsStatus) {
    // The user's ticket is merged under the job's own, or read as the
    // page's ticket where the job has none: two ways to find it broken.
    XpsPackageWriter withTickets;
    withTickets.SetPrintTicket(XpsPackageWriter::sequenceName, emptyTicket);
    withTickets.AddDocument();
    withTickets.AddPage();
    XpsPackageWriter withoutTickets;
    withoutTickets.AddDocument();
    withoutTickets.AddPage();
    const std::string ticket = (folder / "ticket.xml").string();
    std::ofstream(ticket) << "<psf:PrintTicket";
    // Both packages are written under the same name in turn, each run overwriting the last job.
    for (const XpsPackageWriter* package : {&withTickets, &withoutTickets}) {
        const std::string job = Write(*package, "job.xps");
        const ProgramResult result =
            RunProgram({brindle, "print", job, "-o", (folder / "x.out").string(), "--ticket", ticket});
        EXPECT_EQ(result.exitStatus, 1);
        // The parser's position comes first, then on a later line the job failure with its status.
        EXPECT_TRUE(SearchPattern(result.error, "line 1, column [0-9]+: .*\n.*the job failed: 0x"))
            << result.error;
    }
}

// The printer name is checked before anything is written, so the output file never appears.
TEST_F(PrintCommand, RefusesAPrinterItDoesNotKnowBeforeLoadingTheModule) {
    XpsPackageWriter package;
    package.AddDocument();
    const std::string job = Write(package, "job.xps");
    const ProgramResult result =
        RunProgram({brindle, "print", job, "-o", (folder / "x.out").string(), "--printer", "No Such Printer"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.error.find("No Such Printer"), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(folder / "x.out"));
}

}  // namespace
}  // namespace Brindle::Testing
