// brindle-cups run as CUPS runs it, without a server: the arguments, the job
// from a file or standard input, the stream on standard output and the
// prefixed messages on standard error.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/XpsPackageWriter.h"
#include "tools/ChildProcess.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

const std::string filter = BRINDLE_BINARY_DIR "/brindle-cups";

// A job of `pages` pages with a little drawing each, the last of them
// `last` (a page that fails, say) when given.
XpsPackageWriter Pages(int pages, const std::string& last = {}) {
    XpsPackageWriter package;
    package.AddDocument();
    for (int i = 1; i <= pages; ++i)
        package.AddPage(XpsPackageWriter::PageMarkup(
            i == pages && !last.empty() ? last : "<Path Data=\"M 10,10 L 370,10 370,560 10,560 Z\" Fill=\"#FF0000\"/>"));
    return package;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class CupsFilterProgram : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("brindle-cups-filter-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(CupsFilterProgram, AJobWithoutPagesFromAFileOrStandardInputWritesTheTrailer) {
    XpsPackageWriter package;
    package.AddDocument();
    const std::string job = (folder / "job.xps").string();
    package.WriteFile(job);

    const ProgramResult fromFile = RunProgram({filter, "12", "nobody", "title", "2", "media=5x7", job});
    EXPECT_EQ(fromFile.exitStatus, 0) << fromFile.error;
    EXPECT_EQ(fromFile.output, std::string(8, '\0'));

    const ProgramResult fromInput = RunProgram({filter, "12", "nobody", "title", "1", ""}, package.Bytes());
    EXPECT_EQ(fromInput.exitStatus, 0) << fromInput.error;
    EXPECT_EQ(fromInput.output, std::string(8, '\0'));
    EXPECT_NE(fromInput.error.find("DEBUG: "), std::string::npos) << fromInput.error;
    EXPECT_EQ(fromInput.error.find("ERROR: "), std::string::npos) << fromInput.error;
}

TEST_F(CupsFilterProgram, ABrokenJobExitsWithOneAndErrorLinesThatSayWhy) {
    XpsPackageWriter package;
    package.RemovePart(package.AddDocument());
    const std::string job = (folder / "broken.xps").string();
    package.WriteFile(job);
    const ProgramResult result = RunProgram({filter, "3", "nobody", "t", "1", "", job});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.error.find("ERROR: the job failed: 0x8052010A XPS_E_MISSING_REFERRED_DOCUMENT\n"), std::string::npos)
        << result.error;
    EXPECT_TRUE(result.output.empty());
}

// CUPS charges the pages its PAGE: lines name: they are said for the pages
// sent, once sent. A job that fails on its third page sends nothing and
// names no page.
TEST_F(CupsFilterProgram, PagesAreAccountedOnlyOnceTheOutputHoldingThemIsSent) {
    const std::string printed = (folder / "printed.xps").string();
    Pages(2).WriteFile(printed);
    const ProgramResult sent = RunProgram({filter, "4", "nobody", "t", "2", "", printed});
    EXPECT_EQ(sent.exitStatus, 0) << sent.error;
    EXPECT_NE(sent.error.find("PAGE: 1 2\nPAGE: 2 2\nINFO: job 4 printed\n"), std::string::npos) << sent.error;
    EXPECT_EQ(Count(sent.error, "PAGE: "), 2u) << sent.error;

    const std::string failing = (folder / "failing.xps").string();
    Pages(3, "<Path Data=\"M 0,0 L 1\" Fill=\"#FF0000\"/>").WriteFile(failing);
    const ProgramResult failed = RunProgram({filter, "5", "nobody", "t", "1", "", failing});
    EXPECT_EQ(failed.exitStatus, 1) << failed.error;
    EXPECT_TRUE(failed.output.empty());
    EXPECT_EQ(failed.error.find("PAGE: "), std::string::npos) << failed.error;
}

// A cancel ends the job with nothing sent, and says so; no page is charged.
TEST_F(CupsFilterProgram, ACancelledJobSaysNothingWasSent) {
    const std::string job = (folder / "long.xps").string();
    Pages(200).WriteFile(job);
    const fs::path temporary = folder / "tmp";
    fs::create_directories(temporary);
    ChildProcess print({filter, "6", "nobody", "t", "1", "", job}, {{{"TMPDIR", temporary.string()}}},
                       (folder / "error").string());
    // Under way once the held output holds the first page.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto started = [&] {
        std::error_code error;  // files come and go while this looks
        for (const auto& entry : fs::recursive_directory_iterator(temporary, error))
            if (entry.is_regular_file(error) && entry.file_size(error) > 0 && !error) return true;
        return false;
    };
    while (!started() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    print.Signal(SIGTERM);
    EXPECT_NE(print.Wait(std::chrono::seconds(20)), 0) << print.Error();
    ASSERT_NE(print.Error().find("INFO: the job was cancelled after "), std::string::npos) << print.Error();
    EXPECT_NE(print.Error().find("; nothing was sent\n"), std::string::npos) << print.Error();
    EXPECT_EQ(print.Error().find("the output holds"), std::string::npos) << print.Error();
    EXPECT_EQ(print.Error().find("PAGE: "), std::string::npos) << print.Error();
}

// With standard output closed, the next descriptor opened would take its
// place and receive the printer's stream.
TEST_F(CupsFilterProgram, AClosedStandardOutputFailsTheJobBeforeItRuns) {
    const std::string job = (folder / "job.xps").string();
    Pages(1).WriteFile(job);
    // A ticket asked for (a medium) makes the filter open a memory file.
    const ProgramResult result =
        RunProgram({"/bin/sh", "-c", "exec \"$0\" 7 nobody t 1 media=4x6 \"$1\" >&-", filter, job});
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_NE(result.error.find("ERROR: standard output is closed"), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find("printed"), std::string::npos) << result.error;

    // A trace asked for is opened before the filter starts: it is no
    // standard output either.
    const std::string trace = (folder / "trace").string();
    ScopedEnvironment environment{{"BRINDLE_TRACE", trace}};
    const ProgramResult traced =
        RunProgram({"/bin/sh", "-c", "exec \"$0\" 7 nobody t 1 \"\" \"$1\" >&-", filter, job});
    EXPECT_EQ(traced.exitStatus, 1) << traced.error;
    EXPECT_NE(traced.error.find("ERROR: standard output is closed"), std::string::npos) << traced.error;
    EXPECT_LT(fs::file_size(trace), 4096u) << "the stream went into the trace";
}

// The print server's log reads each line's level from its prefix.
TEST_F(CupsFilterProgram, ATraceThatCannotStartIsAWarningInCupsTerms) {
    ScopedEnvironment environment{{"BRINDLE_TRACE", (folder / "no-such-folder" / "trace").string()}};
    const ProgramResult result = RunProgram({filter, "8", "nobody", "t", "1", ""}, Pages(1).Bytes());
    EXPECT_EQ(result.exitStatus, 0) << result.error;
    EXPECT_NE(result.error.find("WARNING: brindle: BRINDLE_TRACE: "), std::string::npos) << result.error;
}

TEST_F(CupsFilterProgram, WrongArgumentsGiveUsageAndOne) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{filter}, {filter, "1", "u", "t", "1"}, {filter, "1", "u", "t", "1", "", "f", "x"}}) {
        const ProgramResult result = RunProgram(arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.error.find("Usage: brindle-cups job-id user title copies options [file]"), std::string::npos);
    }
}

}  // namespace
}  // namespace Brindle::Testing
