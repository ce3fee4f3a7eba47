// brindle-cups run as CUPS runs it, without a server: the arguments, the job
// from a file or standard input, the stream on standard output and the
// prefixed messages on standard error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/RunProgram.h"
#include "support/XpsPackageWriter.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

const std::string filter = BRINDLE_BINARY_DIR "/brindle-cups";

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
