// `brindle print` when things go wrong around the job: stop signals at any
// moment, input that stops or never ends, configuration files that are no
// files, and outputs that cannot be written or are not regular files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "support/RunProgram.h"
#include "support/XpsPackageWriter.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string brindle = BRINDLE_BINARY_DIR "/brindle";
// Long enough never to cut a working run short on a loaded machine; a run
// still going by then has not reacted at all.
constexpr auto patience = 20s;

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A job of `pages` pages, each with a little drawing to do.
XpsPackageWriter ManyPages(int pages) {
    XpsPackageWriter package;
    package.AddDocument();
    for (int i = 0; i < pages; ++i)
        package.AddPage(XpsPackageWriter::PageMarkup(
            "<Path Data=\"M 10,10 L 370,10 370,560 10,560 Z\"><Path.Fill><LinearGradientBrush "
            "MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"384,576\"><LinearGradientBrush.GradientStops>"
            "<GradientStop Color=\"#FF0000\" Offset=\"0\"/><GradientStop Color=\"#0000FF\" Offset=\"1\"/>"
            "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>"));
    return package;
}

class PrintFaults : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("brindle-faults-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string Path(const std::string& name) const { return (folder / name).string(); }
    std::string Write(const XpsPackageWriter& package, const std::string& name) const {
        package.WriteFile(Path(name));
        return Path(name);
    }
    std::size_t FilesIn(const fs::path& where) const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(where), fs::directory_iterator()));
    }
    // The temporary output beside `name` once it holds bytes, or "".
    std::string StartedOutput(const std::string& name) const {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("." + name + ".") && entry.file_size() > 0)
                return entry.path().string();
        return {};
    }

    fs::path folder;
};

TEST_F(PrintFaults, AStopSignalDuringTheJobEndsItWithAWellFormedStreamOfThePagesDone) {
    const std::string job = Write(ManyPages(60), "job.xps");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string output = Path("job.out");
        fs::remove(output);
        ChildProcess print({brindle, "print", job, "-o", output}, {}, Path("error"));
        // Once the first page is in the output, the job is under way.
        const auto until = std::chrono::steady_clock::now() + patience;
        while (StartedOutput("job.out").empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        print.Signal(signal);
        ASSERT_EQ(print.Wait(patience), 128 + signal) << print.Error();
        EXPECT_NE(print.Error().find("the job was cancelled"), std::string::npos) << print.Error();

        const ProgramResult inspected = RunProgram({brindle, "inspect", output});
        EXPECT_EQ(inspected.exitStatus, 0) << inspected.error;
        EXPECT_TRUE(inspected.Contains("^[0-9]+ pages?, copy count 1")) << inspected.output;
        EXPECT_FALSE(inspected.Contains("^60 pages")) << "the stop came before the end";
    }
}

TEST_F(PrintFaults, AStopSignalBeforeTheFilterStartsEndsThePrintAtOnce) {
    // Standard input that never ends nor gives a whole job, and a job named
    // as a FIFO that nobody writes: both wait before the filter starts.
    const std::string fifo = Path("job.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    ASSERT_EQ(write(feed[1], "PK", 2), 2);
    const fs::path spool = folder / "spool";
    fs::create_directories(spool);

    const struct {
        const char* name;
        std::string job;
        ChildSetting setting;
    } cases[] = {
        {"standard input held open", "-", {{{"TMPDIR", spool.string()}}, "", feed[0]}},
        {"a FIFO without a writer", fifo, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess print({brindle, "print", c.job, "-o", Path("job.out")}, c.setting, Path("error"));
        std::this_thread::sleep_for(300ms);
        print.Signal(SIGTERM);
        EXPECT_EQ(print.Wait(patience), 128 + SIGTERM) << print.Error();
        EXPECT_FALSE(fs::exists(Path("job.out")));
        EXPECT_EQ(FilesIn(spool), 0u) << "no copy of the job is left behind";
    }
    close(feed[0]);
    close(feed[1]);
}

TEST_F(PrintFaults, TicketAndPrinterFilesThatAreNoFilesAreRefusedWithoutWaiting) {
    const std::string job = Write(ManyPages(1), "job.xps");
    const fs::path printer = folder / "config" / "printers" / "Fifo";
    fs::create_directories(printer);
    ASSERT_EQ(mkfifo((printer / "capabilities.xml").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((printer / "ticket.xml").c_str(), 0600), 0);
    const std::string ticket = Path("ticket.fifo");
    ASSERT_EQ(mkfifo(ticket.c_str(), 0600), 0);
    const ChildSetting configured{{{"BRINDLE_CONFIG_DIR", (folder / "config").string()}}};

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exitStatus;
        const char* reason;
    } cases[] = {
        {"print --ticket FIFO", {brindle, "print", job, "-o", Path("job.out"), "--ticket", ticket}, 1,
         "not a regular file"},
        {"print --printer with FIFOs", {brindle, "print", job, "-o", Path("job.out"), "--printer", "Fifo"}, 1,
         "Fifo"},
        {"printers", {brindle, "printers"}, 0, ""},
        {"ticket merge FIFO", {brindle, "ticket", "merge", ticket, ticket}, 1, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess run(c.arguments, configured, Path("error"));
        EXPECT_EQ(run.Wait(patience), c.exitStatus) << run.Error();
        EXPECT_NE(run.Error().find(c.reason), std::string::npos) << run.Error();
        EXPECT_FALSE(fs::exists(Path("job.out")));
    }
}

TEST_F(PrintFaults, AJobPastTheSizeLimitOrCutShortIsRefusedWithItsReason) {
    const std::string whole = ManyPages(2).Bytes();
    const std::string large = Path("large.xps");
    std::ofstream(large, std::ios::binary) << whole << std::string(2 << 20, 'x');
    const std::string zeros = Path("zeros");
    std::ofstream(zeros, std::ios::binary) << std::string(2 << 20, '\0');

    const struct {
        const char* name;
        std::string job;
        std::string input;
        const char* reason;
    } cases[] = {
        {"standard input past the limit", "-", zeros, "larger than the 1 MiB a job may have"},
        {"a file past the limit", large, "/dev/null", "larger than the 1 MiB a job may have"},
        {"standard input cut short", "-", Path("half.xps"), "0x"},
    };
    std::ofstream(Path("half.xps"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess print({brindle, "print", c.job, "-o", Path("job.out")},
                           {{{"BRINDLE_JOB_LIMIT_MB", "1"}, {"TMPDIR", folder.string()}}, c.input}, Path("error"));
        EXPECT_EQ(print.Wait(patience), 1) << print.Error();
        EXPECT_NE(print.Error().find(c.reason), std::string::npos) << print.Error();
        EXPECT_NE(print.Error().find("the job failed: 0x"), std::string::npos) << print.Error();
        EXPECT_FALSE(fs::exists(Path("job.out")));
        EXPECT_EQ(FilesIn(folder), 5u) << "nothing beside the fixtures";
    }
}

TEST_F(PrintFaults, AnOutputThatCannotBeWrittenFailsAndLeavesTheEarlierFileWhole) {
    const std::string job = Write(ManyPages(2), "job.xps");
    const std::string output = Path("job.out");
    std::ofstream(output) << "earlier";

    // A device without room, and a file-size limit standing for a full disk.
    ChildProcess full({brindle, "print", job, "-o", "/dev/full"}, {}, Path("error"));
    EXPECT_EQ(full.Wait(patience), 1);
    EXPECT_NE(full.Error().find("No space left on device"), std::string::npos) << full.Error();
    EXPECT_NE(full.Error().find("STG_E_MEDIUMFULL"), std::string::npos) << full.Error();

    ChildSetting limited;
    limited.fileSizeLimit = 4096;
    ChildProcess capped({brindle, "print", job, "-o", output}, limited, Path("error"));
    EXPECT_EQ(capped.Wait(patience), 1);
    EXPECT_NE(capped.Error().find("cannot write the output"), std::string::npos) << capped.Error();
    EXPECT_EQ(ReadFile(output), "earlier");
    EXPECT_EQ(FilesIn(folder), 4u) << "no half-written output beside it";
}

TEST_F(PrintFaults, TheOutputIsWrittenByWhatStandsAtItsName) {
    const std::string job = Write(ManyPages(1), "job.xps");

    // A regular file is replaced whole and keeps its mode and owner.
    const std::string file = Path("file.out");
    std::ofstream(file) << "earlier";
    ASSERT_EQ(chmod(file.c_str(), 0604), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
    }
    // A symbolic link stays one, and the file it names gets the output.
    ASSERT_EQ(symlink(file.c_str(), Path("link.out").c_str()), 0);
    for (const std::string& name : {file, Path("link.out")}) {
        SCOPED_TRACE(name);
        const ProgramResult printed = RunProgram({brindle, "print", job, "-o", name});
        ASSERT_EQ(printed.exitStatus, 0) << printed.error;
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0604u);
        if (root) {
            EXPECT_EQ(status.st_uid, 4321u);
            EXPECT_EQ(status.st_gid, 4322u);
        }
        EXPECT_EQ(RunProgram({brindle, "inspect", file}).exitStatus, 0);
        EXPECT_TRUE(fs::is_symlink(Path("link.out")));
    }

    // A FIFO is written into, and stays a FIFO. The test holds a writer of
    // its own, so that the reader waits for the program's bytes and still
    // ends if the program never opens the FIFO.
    const std::string fifo = Path("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int heldWriter = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    ASSERT_GE(heldWriter, 0);
    fcntl(readEnd, F_SETFL, 0);
    std::string received;
    std::thread reader([&] {
        char chunk[65536];
        for (ssize_t got; (got = read(readEnd, chunk, sizeof chunk)) > 0;) received.append(chunk, got);
    });
    const ProgramResult piped = RunProgram({brindle, "print", job, "-o", fifo});
    close(heldWriter);
    reader.join();
    close(readEnd);
    EXPECT_EQ(piped.exitStatus, 0) << piped.error;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(RunProgram({brindle, "inspect", "-"}, received).exitStatus, 0);

    // A device node stays one (a null device of the test's own; making one
    // needs root).
    const std::string device = Path("null");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        const ProgramResult nulled = RunProgram({brindle, "print", job, "-o", device});
        EXPECT_EQ(nulled.exitStatus, 0) << nulled.error;
        EXPECT_TRUE(fs::is_character_file(device));
    }

    // A folder is no output.
    fs::create_directories(folder / "folder");
    const ProgramResult toFolder = RunProgram({brindle, "print", job, "-o", Path("folder")});
    EXPECT_EQ(toFolder.exitStatus, 1);
    EXPECT_NE(toFolder.error.find("is a folder"), std::string::npos) << toFolder.error;
    EXPECT_TRUE(fs::is_empty(folder / "folder"));
}

}  // namespace
}  // namespace Brindle::Testing
