// `brindle printers` and `brindle ticket merge`, run as programs against a
// configuration folder of the test's own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/PrintTicketFixtures.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"

namespace Brindle::Testing {
namespace {

using namespace Tickets;

// Path of the built program under test; each test runs it as a separate process through
// RunProgram.
constexpr const char* brindle = BRINDLE_BINARY_DIR "/brindle";

// Gives every test its own configuration folder and points the program at it, so the only
// configured printers are the ones the test writes.
class TicketCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and different tests out of each
        // other's folders. The remove_all that follows clears whatever an aborted earlier run left
        // under the same name.
        folder = std::filesystem::path(::testing::TempDir()) /
                 ("brindle-ticket-command-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "config" / "printers");
        // The program under test finds its configuration through BRINDLE_CONFIG_DIR, and this is
        // set before any test runs it.
        environment.Set("BRINDLE_CONFIG_DIR", (folder / "config").string());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Writes a file below the test folder, creating any missing directories, and returns its path
    // for use as a program argument. The stream is a temporary, so it is flushed and closed at the
    // end of the statement, before the path is returned.
    std::string File(const std::string& name, const std::string& content) {
        const std::filesystem::path path = folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path.string();
    }

    std::filesystem::path folder;
    ScopedEnvironment environment;
};

// Studio's capabilities offer only psk:ISOA5. Broken's capabilities stop in the middle of a tag,
// yet the command must still exit 0 and list Broken as unusable. Patterns are regular expressions,
// hence the escaped parentheses. Sizes show inches and microns, for example 4 in × 25400 = 101600.
TEST_F(TicketCommandTest, PrintersListsTheBuiltInAndTheConfiguredPrinters) {
    File("config/printers/Studio/capabilities.xml",
         std::string("<psf:PrintCapabilities xmlns:psf=\"") + frameworkUri + "\" xmlns:psk=\"" + keywordsUri +
             "\"><psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA5\"/></psf:Feature>"
             "</psf:PrintCapabilities>");
    File("config/printers/Studio/ticket.xml", Ticket(""));
    File("config/printers/Broken/capabilities.xml", "<psf:PrintCapabilities");
    File("config/printers/Broken/ticket.xml", Ticket(""));

    const ProgramResult result = RunProgram({brindle, "printers"});
    ASSERT_EQ(result.exitStatus, 0) << result.error;
    EXPECT_TRUE(result.Contains("^Brindle Photo \\(built in\\)$")) << result.output;
    EXPECT_TRUE(result.Contains("psk:NorthAmerica4x6 +4 x 6 in +101600 x 152400 microns \\(default\\)"));
    EXPECT_TRUE(result.Contains("brd:Photo6x8 +6 x 8 in +152400 x 203200 microns"));
    EXPECT_TRUE(result.Contains("psk:ISOA4 +A4 +210000 x 297000 microns"));
    EXPECT_TRUE(result.Contains("resolutions: 300 x 300 dpi"));
    EXPECT_TRUE(result.Contains("copies: 1 to 999 \\(default 1\\)"));
    EXPECT_TRUE(result.Contains("^Studio$"));
    EXPECT_TRUE(result.Contains("psk:ISOA5"));
    EXPECT_TRUE(result.Contains("^Broken$"));
    EXPECT_TRUE(result.Contains("unusable: the printer's capabilities: not well-formed"));
}

// The delta asks for 5000 copies, above the 1 to 999 range the built-in printer reports, so the
// merged ticket must carry 999. The ticket goes to stdout, and the status, S_PT_CONFLICT_RESOLVED,
// goes to stderr.
TEST_F(TicketCommandTest, MergePrintsTheValidatedTicketAndItsStatus) {
    const std::string base = File("base.xml", Ticket(Copies("1") + MediaOption("psk:NorthAmerica4x6")));
    const std::string delta = File("delta.xml", Ticket(Copies("5000") + Orientation("Landscape")));

    ProgramResult result = RunProgram({brindle, "ticket", "merge", base, delta});
    ASSERT_EQ(result.exitStatus, 0) << result.error;
    EXPECT_NE(result.output.find(">999</psf:Value>"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("psk:Landscape"), std::string::npos);
    EXPECT_NE(result.output.find(">152400<"), std::string::npos);  // completed from the capabilities
    EXPECT_NE(result.error.find("status: 0x00040002 S_PT_CONFLICT_RESOLVED"), std::string::npos) << result.error;

    // With page scope, the job-wide copies feature is left out of the output and the reported
    // status is S_PT_NO_CONFLICT.
    result = RunProgram({brindle, "ticket", "merge", "--scope", "page", base, delta});
    ASSERT_EQ(result.exitStatus, 0) << result.error;
    EXPECT_EQ(result.output.find("JobCopiesAllDocuments"), std::string::npos) << result.output;
    EXPECT_NE(result.error.find("S_PT_NO_CONFLICT"), std::string::npos) << result.error;
}

// Each failure must exit nonzero, write nothing to stdout and explain itself on stderr. Engine
// errors give the status and name the ticket they concern.
TEST_F(TicketCommandTest, BrokenInputGetsTheEnginesErrorAndFails) {
    const std::string good = File("good.xml", Ticket(""));
    const std::string broken = File("broken.xml", "<psf:PrintTicket>\n<a></b>");
    // 4 GiB without data on disk: refused from its size, never read.
    const std::string huge = File("huge.xml", "");
    // 4 << 30 is 4294967296 bytes, far over the 16 MiB (16777216 bytes) limit; resize_file extends
    // the file without writing data.
    std::filesystem::resize_file(huge, 4ull << 30);
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{brindle, "ticket", "merge", good, broken}, "0x80040005 E_DELTA_PRINTTICKET_FORMAT: the delta ticket: "},
        {{brindle, "ticket", "merge", broken, good}, "0x80040003 E_PRINTTICKET_FORMAT: the base ticket: "},
        {{brindle, "ticket", "merge", good, (folder / "missing.xml").string()}, "cannot read"},
        {{brindle, "ticket", "merge", good, huge}, "larger than the 16 MiB a ticket may be"},
        {{brindle, "ticket", "merge", "--printer", "Nowhere", good, good}, "0x80070709"},
        {{brindle, "ticket", "merge", "--scope", "sheet", good, good}, "usage:"},
        {{brindle, "ticket", "merge", good}, "usage:"},
    };
    for (const Case& testCase : cases) {
        const ProgramResult result = RunProgram(testCase.arguments);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_NE(result.error.find(testCase.said), std::string::npos) << result.error;
    }
    // The broken ticket's mismatched </b> is on its second line, so the engine's error position
    // must reach the message.
    const ProgramResult result = RunProgram({brindle, "ticket", "merge", good, broken});
    EXPECT_NE(result.error.find("line 2"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace Brindle::Testing
