// brindle-cups --serve, as the printer application drives it: job after job
// on one socket, each printed exactly as the filter prints it alone, with
// nothing of one job left in the process for the next.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "FilterService.h"
#include "support/ImagingHelpers.h"
#include "support/RunProgram.h"
#include "support/XpsPackageWriter.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;
using Cli::Cups::ServiceJob;

const std::string filter = BRINDLE_BINARY_DIR "/brindle-cups";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A job of `pages` pages, each a red rectangle.
fs::path WritePages(const fs::path& path, int pages) {
    XpsPackageWriter package;
    package.AddDocument();
    for (int i = 0; i < pages; ++i)
        package.AddPage(
            XpsPackageWriter::PageMarkup("<Path Data=\"M 10,10 L 370,10 370,560 10,560 Z\" Fill=\"#FF0000\"/>"));
    package.WriteFile(path.string());
    return path;
}

std::size_t OpenDescriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
    return count;
}

// The service as a child process on one end of a socket pair.
class Service {
public:
    Service() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        pid = fork();
        if (pid == 0) {
            dup2(ends[1], 3);
            execl(filter.c_str(), "brindle-cups", "--serve", "3", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        socket = ends[0];
    }
    ~Service() {
        if (pid > 0) End();
    }
    // Its exit status once its socket is closed.
    int End() {
        close(socket);
        socket = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

    pid_t pid = -1;
    int socket = -1;
};

// A job's outcome: the answer (none when the service ended first), the
// stream and the messages.
struct Printed {
    std::optional<int> status;
    std::string stream;
    std::string messages;
};

class FilterService : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("brindle-filter-service-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Sends a job; its outputs are files here, read once it is answered.
    void Send(Service& service, const fs::path& document, const std::string& type, const std::string& name,
              const std::string& options = "") {
        const int input = open(document.c_str(), O_RDONLY | O_CLOEXEC);
        const int stream = open((folder / (name + ".out")).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int messages = open((folder / (name + ".err")).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const ServiceJob job{{"7", "nobody", name, "1", options}, type, "photo"};
        EXPECT_TRUE(Cli::Cups::SendServiceJob(service.socket, job, input, stream, messages));
        close(input);
        close(stream);
        close(messages);
    }
    Printed Answer(Service& service, const std::string& name) {
        Printed printed;
        printed.status = Cli::Cups::ReceiveServiceStatus(service.socket);
        printed.stream = ReadFile(folder / (name + ".out"));
        printed.messages = ReadFile(folder / (name + ".err"));
        return printed;
    }
    Printed Print(Service& service, const fs::path& document, const std::string& type, const std::string& name,
                  const std::string& options = "") {
        Send(service, document, type, name, options);
        return Answer(service, name);
    }

    fs::path folder;
};

// XPS, a photo and a broken document, one after another in one process:
// each as the filter alone prints it, byte for byte, and the last job as the
// first. The process holds no more descriptors after them than before.
TEST_F(FilterService, PrintsJobAfterJobAsTheFilterAloneDoes) {
    const fs::path xps = WritePages(folder / "job.xps", 2);
    const fs::path photo = folder / "photo.jpg";
    {
        ApartmentScope apartment;
        const Bytes jpeg = EncodeJpeg(MakePhotoBitmap(60, 40).Get());
        std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    }
    const fs::path broken = folder / "broken.xps";
    std::ofstream(broken) << "not a package";

    const auto alone = [&](const fs::path& document, const std::string& type, const std::string& options) {
        return RunProgram(
            {"/usr/bin/env", "CONTENT_TYPE=" + type, filter, "7", "nobody", "t", "1", options, document.string()});
    };
    const ProgramResult xpsAlone = alone(xps, "application/vnd.ms-xpsdocument", "media=na_5x7_5x7in");
    const ProgramResult photoAlone = alone(photo, "image/jpeg", "print-scaling=fill");
    ASSERT_EQ(xpsAlone.exitStatus, 0) << xpsAlone.error;
    ASSERT_EQ(photoAlone.exitStatus, 0) << photoAlone.error;

    Service service;
    const Printed first = Print(service, xps, "application/vnd.ms-xpsdocument", "first", "media=na_5x7_5x7in");
    ASSERT_EQ(first.status, 0) << first.messages;
    EXPECT_TRUE(first.stream == xpsAlone.output);
    EXPECT_NE(first.messages.find("PAGE: 2 1\n"), std::string::npos) << first.messages;
    const std::size_t descriptors = OpenDescriptors(service.pid);

    const Printed photoJob = Print(service, photo, "image/jpeg", "photo", "print-scaling=fill");
    EXPECT_EQ(photoJob.status, 0) << photoJob.messages;
    EXPECT_TRUE(photoJob.stream == photoAlone.output);

    const Printed failed = Print(service, broken, "application/vnd.ms-xpsdocument", "broken");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.messages.find("ERROR: "), std::string::npos) << failed.messages;
    EXPECT_TRUE(failed.stream.empty());

    const Printed again = Print(service, xps, "application/vnd.ms-xpsdocument", "again", "media=na_5x7_5x7in");
    EXPECT_EQ(again.status, 0) << again.messages;
    EXPECT_TRUE(again.stream == xpsAlone.output);
    EXPECT_EQ(again.messages.find("ERROR: "), std::string::npos) << again.messages;
    EXPECT_EQ(OpenDescriptors(service.pid), descriptors);
    EXPECT_EQ(service.End(), 0);
}

// A job stopped with SIGTERM sends nothing; the stop never reaches the job
// after it, which prints whole, in this process or a new one.
TEST_F(FilterService, AStoppedJobSendsNothingAndTheStopEndsWithIt) {
    const fs::path many = WritePages(folder / "many.xps", 300);
    const fs::path one = WritePages(folder / "one.xps", 1);

    Service service;
    Send(service, many, "application/vnd.ms-xpsdocument", "many");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(folder / "many.err").find("INFO: printing job") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(service.pid, SIGTERM);
    const Printed stopped = Answer(service, "many");
    EXPECT_TRUE(stopped.stream.empty());
    EXPECT_NE(stopped.messages.find("nothing was sent"), std::string::npos) << stopped.messages;
    EXPECT_EQ(stopped.messages.find("PAGE: "), std::string::npos) << stopped.messages;
    if (stopped.status) {
        EXPECT_NE(*stopped.status, 0) << stopped.messages;
    }

    // The printer application does not give a stopped process another job;
    // one that does still gets it printed.
    Service next;
    Service& taker = stopped.status ? service : next;
    const Printed printed = Print(taker, one, "application/vnd.ms-xpsdocument", "one");
    EXPECT_EQ(printed.status, 0) << printed.messages;
    EXPECT_NE(printed.messages.find("PAGE: 1 1\n"), std::string::npos) << printed.messages;
}

// What is not a job ends the service with an error, taking nothing.
TEST_F(FilterService, AMessageThatIsNoJobEndsTheService) {
    Service service;
    const char garbage[] = "no descriptors here";
    ASSERT_EQ(send(service.socket, garbage, sizeof garbage, 0), static_cast<ssize_t>(sizeof garbage));
    EXPECT_FALSE(Cli::Cups::ReceiveServiceStatus(service.socket));
    const int status = service.End();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

}  // namespace
}  // namespace Brindle::Testing
