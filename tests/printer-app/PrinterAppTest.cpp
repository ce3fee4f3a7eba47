// The printer application as a user meets it: the server started on a free
// port of 127.0.0.1 with its state, spool and log in a temporary folder, a
// queue added on a file: device with the program's own `add`, jobs sent and
// followed with ipptool, outputs checked with `brindle inspect`, web pages
// fetched with curl, and the server ended with `shutdown`.
//
// The program runs through a link of a name of its own in the folder: the
// printer application's name names its local socket (in /run when the
// tests run as root), so that each server has its own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Ghostscript.h"
#include "support/RunProgram.h"
#include "support/StreamInspection.h"
#include "support/XpsPackageWriter.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string binaries = BRINDLE_BINARY_DIR;
const std::string photoSample = BRINDLE_SOURCE_DIR "/data/sample/sample.xps";
const std::string ipptool = "/usr/bin/ipptool";
const std::string curl = "/usr/bin/curl";

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A port of 127.0.0.1 that nothing listens on now.
int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}

// Two 4 x 6 in pages, red and blue, drawn by Ghostscript into `name` in the
// folder with the device's arguments.
std::string Draw(const fs::path& folder, const std::string& name, const std::vector<std::string>& device) {
    const fs::path source = folder / "pages.ps";
    if (!fs::exists(source))
        WriteFile(source, "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
                          "1 0 0 setrgbcolor 20 20 248 392 rectfill showpage\n"
                          "0 0 1 setrgbcolor 50 50 100 100 rectfill showpage\n");
    const std::string output = (folder / name).string();
    EXPECT_EQ(DrawWithGhostscript(source.string(), device, output), "");
    return output;
}

struct JobAttributes {
    std::string state;
    std::string reasons;
    std::string message;
    int impressions = -1;
};

class PrinterApp : public testing::Test {
protected:
    void SetUp() override {
        // In the sanitizer build, PAPPL's own leaks are known (see the file).
        static const bool suppressed = [] {
            const char* options = std::getenv("LSAN_OPTIONS");
            std::string value = options && *options ? std::string(options) + ":" : std::string();
            value += "suppressions=" BRINDLE_SOURCE_DIR "/tests/printer-app/pappl-leaks.supp";
            return setenv("LSAN_OPTIONS", value.c_str(), 1) == 0;
        }();
        ASSERT_TRUE(suppressed);
        StartServer({});
    }

    void TearDown() override {
        StopServer();
        // PAPPL leaves its local socket behind; the name is the test's own.
        if (!program.empty()) {
            std::error_code ignored;
            fs::remove("/run/" + program.filename().string() + ".sock", ignored);
        }
        std::error_code ignored;
        if (!folder.empty() && std::getenv("BRINDLE_KEEP_PRINTER_APP") == nullptr) fs::remove_all(folder, ignored);
    }

    void StartServer(const std::vector<std::string>& extraOptions) {
        if (folder.empty()) {
            char pattern[] = "/tmp/brindle-printer-app-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            folder = pattern;
            fs::create_directories(folder / "out");
            program = folder / ("brindle-printer-app-test-" + std::to_string(getpid()) + "-" +
                                std::to_string(++serial));
            fs::create_symlink(binaries + "/brindle-printer-app", program);
            WriteTestFiles();
        }
        port = FreePort();
        ASSERT_NE(port, 0);
        std::vector<std::string> arguments = {program.string(), "server",
                                              "-o", "server-port=" + std::to_string(port),
                                              "-o", "listen-hostname=127.0.0.1",
                                              "-o", "spool-directory=" + (folder / "spool").string(),
                                              "-o", "state-file=" + (folder / "state").string(),
                                              "-o", "log-file=" + (folder / "log").string(),
                                              "-o", "log-level=debug"};
        arguments.insert(arguments.end(), extraOptions.begin(), extraOptions.end());
        const std::string console = (folder / "console").string();
        const pid_t parent = getpid();
        server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            // The server goes with the test process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            std::FILE* out = std::freopen(console.c_str(), "w", stdout);
            if (out) dup2(fileno(stdout), STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int tick = 0; tick < 100; ++tick) {
            if (RunProgram({curl, "-s", "-o", "/dev/null", Url("/")}).exitStatus == 0) return;
            int status = 0;
            if (waitpid(server, &status, WNOHANG) == server) {
                server = -1;
                FAIL() << "the server ended at start: " << ReadFile(console) << ReadFile(folder / "log");
            }
            std::this_thread::sleep_for(100ms);
        }
        FAIL() << "the server did not answer within 10 s";
    }

    // Ends the server as its users do, and returns its exit status (-1 when
    // it had to be killed).
    int StopServer() {
        if (server <= 0) return -1;
        RunProgram({program.string(), "shutdown"});
        int status = 0;
        int exitStatus = -1;
        for (int tick = 0; tick < 600; ++tick) {
            if (waitpid(server, &status, WNOHANG) == server) {
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                server = -1;
                return exitStatus;
            }
            std::this_thread::sleep_for(100ms);
        }
        kill(server, SIGKILL);
        waitpid(server, &status, 0);
        server = -1;
        return -1;
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string Queue() const { return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/photo"; }

    void AddQueue() {
        const ProgramResult added = RunProgram(
            {program.string(), "add", "-d", "photo", "-v", "file://" + (folder / "out").string(), "-m", "brindle_photo"});
        ASSERT_EQ(added.exitStatus, 0) << added.output << added.error;
    }

    void WriteTestFiles() {
        const std::string header = "  GROUP operation-attributes-tag\n"
                                   "  ATTR charset attributes-charset utf-8\n"
                                   "  ATTR naturalLanguage attributes-natural-language en\n";
        WriteFile(folder / "get-job.test",
                  "{\n  NAME \"Get-Job-Attributes\"\n  OPERATION Get-Job-Attributes\n" + header +
                      "  ATTR uri printer-uri $uri\n  ATTR integer job-id $job\n"
                      "  ATTR name requesting-user-name $user\n  STATUS successful-ok\n"
                      "  DISPLAY job-state\n  DISPLAY job-state-reasons\n  DISPLAY job-state-message\n"
                      "  DISPLAY job-impressions-completed\n}\n");
        WriteFile(folder / "cancel-job.test",
                  "{\n  NAME \"Cancel-Job\"\n  OPERATION Cancel-Job\n" + header +
                      "  ATTR uri printer-uri $uri\n  ATTR integer job-id $job\n"
                      "  ATTR name requesting-user-name $user\n  STATUS successful-ok\n}\n");
    }

    // Sends the file with ipptool's Print-Job; the job's id, 0 when refused.
    int Submit(const std::string& file, const std::string& format, const std::string& jobName,
               const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
        std::string test = "{\n  NAME \"Print-Job\"\n  OPERATION Print-Job\n"
                           "  GROUP operation-attributes-tag\n"
                           "  ATTR charset attributes-charset utf-8\n"
                           "  ATTR naturalLanguage attributes-natural-language en\n"
                           "  ATTR uri printer-uri $uri\n  ATTR name requesting-user-name $user\n"
                           "  ATTR mimeMediaType document-format " + format + "\n"
                           "  ATTR name job-name " + jobName + "\n";
        if (!attributes.empty()) test += "  GROUP job-attributes-tag\n";
        for (const auto& [syntax, value] : attributes) test += "  ATTR " + syntax + " " + value + "\n";
        test += "  FILE $filename\n  EXPECT job-id OF-TYPE integer\n  DISPLAY job-id\n}\n";
        const fs::path testFile = folder / (jobName + ".test");
        WriteFile(testFile, test);
        const ProgramResult sent = RunProgram({ipptool, "-t", "-f", file, Queue(), testFile.string()});
        std::vector<std::string> match;
        if (!SearchPattern(sent.output, "job-id \\(integer\\) = ([0-9]+)", &match)) {
            ADD_FAILURE() << "Print-Job of " << file << " gave no job:\n" << sent.output << sent.error;
            return 0;
        }
        return std::stoi(match[1]);
    }

    JobAttributes Job(int id) {
        const ProgramResult answer = RunProgram(
            {ipptool, "-t", "-d", "job=" + std::to_string(id), Queue(), (folder / "get-job.test").string()});
        JobAttributes job;
        std::vector<std::string> match;
        for (const std::string& line : answer.Lines()) {
            if (SearchPattern(line, "job-state \\(enum\\) = (.*)$", &match)) job.state = match[1];
            else if (SearchPattern(line, "job-state-reasons \\([^)]*\\) = (.*)$", &match)) job.reasons = match[1];
            else if (SearchPattern(line, "job-state-message \\([^)]*\\) = (.*)$", &match)) job.message = match[1];
            else if (SearchPattern(line, "job-impressions-completed \\(integer\\) = ([0-9]+)", &match))
                job.impressions = std::stoi(match[1]);
        }
        return job;
    }

    JobAttributes WaitForEnd(int id) {
        JobAttributes job;
        for (int tick = 0; tick < 1200; ++tick) {
            job = Job(id);
            if (job.state == "completed" || job.state == "aborted" || job.state == "canceled") return job;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "job " << id << " did not end: " << job.state << "\n" << LogTail();
        return job;
    }

    // Sends a job of 2,000 gradient pages, named `jobName`, and returns once
    // it has been printing for half a second: a job still running.
    int StartLongJob(const std::string& jobName) {
        XpsPackageWriter many;
        const std::string page = XpsPackageWriter::PageMarkup(
            "<Path Data=\"M 0,0 L 384,0 384,576 0,576 Z\"><Path.Fill><RadialGradientBrush Center=\"192,288\" "
            "GradientOrigin=\"100,100\" RadiusX=\"300\" RadiusY=\"400\"><RadialGradientBrush.GradientStops>"
            "<GradientStop Color=\"#FFFF0000\" Offset=\"0\"/><GradientStop Color=\"#FF0000FF\" Offset=\"1\"/>"
            "</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.Fill></Path>");
        for (int i = 0; i < 2000; ++i) many.AddPage(page);
        const std::string file = (folder / (jobName + ".xps")).string();
        many.WriteFile(file);
        const int id = Submit(file, "application/vnd.ms-xpsdocument", jobName);
        for (int tick = 0; tick < 300 && Job(id).state != "processing"; ++tick) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(500ms);
        return id;
    }

    std::string Output(const std::string& jobName) const { return (folder / "out" / (jobName + ".prn")).string(); }

    std::string LogTail() const {
        const std::string log = ReadFile(folder / "log");
        return log.size() > 6000 ? log.substr(log.size() - 6000) : log;
    }

    // The processes the server has started that are still there.
    std::vector<int> Children() const {
        std::vector<int> children;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = ReadFile(entry.path() / "stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            int parent = 0;
            fields >> state >> parent;
            if (parent == server) children.push_back(std::stoi(name));
        }
        return children;
    }

    fs::path folder;
    fs::path program;
    int port = 0;
    pid_t server = -1;
    static inline int serial = 0;
};

Inspection InspectOutput(const std::string& output) { return Inspect(binaries + "/brindle", output); }

// Every format the printer takes, with the options a client sends: each
// comes out as the printer's stream, with the pages, pixel sizes and copy
// count the job asked for.
TEST_F(PrinterApp, PrintsEveryFormatWithItsMediaCopiesAndScaling) {
    AddQueue();
    const fs::path f = folder;
    const std::string jpeg = Draw(f, "photo.jpg", {"-sDEVICE=jpeg", "-r100"});
    const std::string png = Draw(f, "photo.png", {"-sDEVICE=png16m", "-r100"});
    const std::string pwg = Draw(f, "pages.pwg", pwgRasterSrgb300);
    const std::string urf = Draw(f, "pages.urf", {"-sDEVICE=urf", "-r300", "-dcupsColorSpace=19",
                                                 "-dcupsBitsPerColor=8"});
    struct Case {
        std::string file, format, name;
        std::vector<std::pair<std::string, std::string>> attributes;
        int pages, copies, width, height;
    };
    const std::vector<Case> cases = {
        {photoSample, "application/vnd.ms-xpsdocument", "xps",
         {{"keyword media", "na_5x7_5x7in"}, {"integer copies", "2"}}, 1, 2, 1500, 2100},
        {photoSample, "application/oxps", "oxps", {}, 1, 1, 1200, 1800},
        {jpeg, "image/jpeg", "jpeg", {{"keyword print-scaling", "fill"}}, 1, 1, 1200, 1800},
        {png, "image/png", "png", {{"keyword media", "iso_a4_210x297mm"}, {"keyword print-scaling", "fit"}}, 1, 1,
         2480, 3508},
        {pwg, "image/pwg-raster", "pwg", {{"integer copies", "3"}}, 2, 3, 1200, 1800},
        {urf, "image/urf", "urf", {}, 2, 1, 1200, 1800},
        // Known by its contents: a ZIP holding an XPS document's parts.
        {photoSample, "application/octet-stream", "sniffed", {}, 1, 1, 1200, 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = Submit(c.file, c.format, c.name, c.attributes);
        if (id == 0) continue;
        const JobAttributes job = WaitForEnd(id);
        EXPECT_EQ(job.state, "completed") << job.message << "\n" << LogTail();
        EXPECT_EQ(job.impressions, c.pages);
        const Inspection inspection = InspectOutput(Output(c.name));
        ASSERT_TRUE(inspection.whole) << inspection.text;
        EXPECT_EQ(inspection.pages, c.pages);
        EXPECT_EQ(inspection.copies, c.copies);
        ASSERT_FALSE(inspection.sizes.empty());
        EXPECT_EQ(inspection.sizes[0], std::make_pair(c.width, c.height)) << inspection.text;
    }
}

// A document that cannot be read ends aborted with Brindle's reason and
// document-format-error, sends nothing, and the queue prints the next job.
TEST_F(PrinterApp, ABrokenDocumentIsAbortedWithItsReasonAndTheNextJobPrints) {
    AddQueue();
    XpsPackageWriter broken;
    broken.AddPage(XpsPackageWriter::PageMarkup("<Path Data=\"M 10,10 L 100,x\" Fill=\"#FF000000\"/>"));
    broken.WriteFile((folder / "broken.xps").string());
    WriteFile(folder / "unknown.bin", "no document of any kind");
    struct Case {
        std::string file, format, name, reason;
    };
    for (const Case& c : {Case{(folder / "broken.xps").string(), "application/vnd.ms-xpsdocument", "broken",
                               "geometry does not parse"},
                          Case{(folder / "unknown.bin").string(), "application/octet-stream", "unknown",
                               "none of the formats the printer reads"}}) {
        SCOPED_TRACE(c.name);
        const int id = Submit(c.file, c.format, c.name);
        const JobAttributes job = WaitForEnd(id);
        EXPECT_EQ(job.state, "aborted");
        EXPECT_NE(job.message.find(c.reason), std::string::npos) << job.message;
        EXPECT_NE(job.reasons.find("document-format-error"), std::string::npos) << job.reasons;
        EXPECT_FALSE(fs::exists(Output(c.name)) && fs::file_size(Output(c.name)) > 0);
    }
    const int next = Submit(photoSample, "application/vnd.ms-xpsdocument", "next");
    EXPECT_EQ(WaitForEnd(next).state, "completed") << LogTail();
    EXPECT_TRUE(InspectOutput(Output("next")).whole);
}

// Jobs sent back to back to an idle queue. PAPPL 1.3.1 starts a job's
// thread and takes the job for the one in progress only once that thread
// runs, so on a busy machine a job that comes in between is started too:
// the two share the queue's device, which the first to end closes under the
// other (PrinterTurns). Every job must still complete, and the server go on
// printing.
TEST_F(PrinterApp, JobsSentBackToBackAllPrintAndTheServerStaysUp) {
    AddQueue();
    std::string test;
    for (const char* job : {"a", "b", "c"})
        test +=
            "{\n  NAME \"Print-Job\"\n  OPERATION Print-Job\n  GROUP operation-attributes-tag\n"
            "  ATTR charset attributes-charset utf-8\n  ATTR naturalLanguage attributes-natural-language en\n"
            "  ATTR uri printer-uri $uri\n  ATTR name requesting-user-name $user\n"
            "  ATTR mimeMediaType document-format application/vnd.ms-xpsdocument\n"
            "  ATTR name job-name $round-" +
            std::string(job) + "\n  FILE $filename\n  EXPECT job-id OF-TYPE integer\n  DISPLAY job-id\n}\n";
    WriteFile(folder / "back-to-back.test", test);
    for (int round = 0; round < 8; ++round) {
        const ProgramResult sent = RunProgram({ipptool, "-t", "-d", "round=r" + std::to_string(round), "-f",
                                               photoSample, Queue(), (folder / "back-to-back.test").string()});
        std::vector<int> ids;
        for (const std::string& line : sent.Lines()) {
            std::vector<std::string> match;
            if (SearchPattern(line, "job-id \\(integer\\) = ([0-9]+)", &match)) ids.push_back(std::stoi(match[1]));
        }
        ASSERT_EQ(ids.size(), 3u) << sent.output << LogTail();
        for (const int id : ids) ASSERT_EQ(WaitForEnd(id).state, "completed") << id << LogTail();
    }
    const int after = Submit(photoSample, "application/vnd.ms-xpsdocument", "after-the-rounds");
    EXPECT_EQ(WaitForEnd(after).state, "completed") << LogTail();
    EXPECT_TRUE(InspectOutput(Output("after-the-rounds")).whole);
}

// A running job of many pages, cancelled: it ends canceled, nothing reaches
// the device, and the filter process is gone.
TEST_F(PrinterApp, CancellingARunningDocumentStopsItsChildAndSendsNothing) {
    AddQueue();
    const int id = StartLongJob("many");
    ASSERT_FALSE(Children().empty()) << "no filter process runs the job";
    const ProgramResult cancelled = RunProgram(
        {ipptool, "-t", "-d", "job=" + std::to_string(id), Queue(), (folder / "cancel-job.test").string()});
    EXPECT_EQ(cancelled.exitStatus, 0) << cancelled.output;
    const JobAttributes job = WaitForEnd(id);
    EXPECT_EQ(job.state, "canceled");
    EXPECT_FALSE(fs::exists(Output("many")) && fs::file_size(Output("many")) > 0);
    EXPECT_TRUE(Children().empty());
}

// A filter process that dies during a job (a crash, the kernel's OOM killer)
// fails that job alone, with the signal as its reason; the next job gets a
// new process and prints.
TEST_F(PrinterApp, AFilterProcessThatDiesFailsItsJobAloneAndANewOneTakesTheNext) {
    AddQueue();
    const int id = StartLongJob("crashing");
    const std::vector<int> filters = Children();
    ASSERT_EQ(filters.size(), 1u);
    kill(filters[0], SIGKILL);
    const JobAttributes job = WaitForEnd(id);
    EXPECT_EQ(job.state, "aborted");
    EXPECT_NE(job.message.find("the filter ended on signal " + std::to_string(SIGKILL)), std::string::npos)
        << job.message;
    EXPECT_FALSE(fs::exists(Output("crashing")) && fs::file_size(Output("crashing")) > 0);
    const int next = Submit(photoSample, "application/vnd.ms-xpsdocument", "after-the-crash");
    EXPECT_EQ(WaitForEnd(next).state, "completed") << LogTail();
    EXPECT_TRUE(InspectOutput(Output("after-the-crash")).whole);
    const std::vector<int> now = Children();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], filters[0]);
}

// PAPPL answers a medium the printer lacks as IPP has it: the job is told
// the value was ignored and prints on the queue's default medium.
TEST_F(PrinterApp, AMediumThePrinterLacksPrintsOnTheDefaultAndTheClientIsTold) {
    AddQueue();
    WriteFile(folder / "legal.test",
              "{\n  NAME \"Print-Job\"\n  OPERATION Print-Job\n  GROUP operation-attributes-tag\n"
              "  ATTR charset attributes-charset utf-8\n  ATTR naturalLanguage attributes-natural-language en\n"
              "  ATTR uri printer-uri $uri\n  ATTR name requesting-user-name $user\n"
              "  ATTR mimeMediaType document-format application/vnd.ms-xpsdocument\n"
              "  ATTR name job-name legal\n  GROUP job-attributes-tag\n  ATTR keyword media na_legal_8.5x14in\n"
              "  FILE $filename\n  STATUS successful-ok-ignored-or-substituted-attributes\n"
              "  EXPECT media IN-GROUP unsupported-attributes-tag\n  DISPLAY job-id\n}\n");
    const ProgramResult sent =
        RunProgram({ipptool, "-t", "-f", photoSample, Queue(), (folder / "legal.test").string()});
    EXPECT_EQ(sent.exitStatus, 0) << sent.output;
    std::vector<std::string> match;
    ASSERT_TRUE(SearchPattern(sent.output, "job-id \\(integer\\) = ([0-9]+)", &match)) << sent.output;
    EXPECT_EQ(WaitForEnd(std::stoi(match[1])).state, "completed");
    const Inspection inspection = InspectOutput(Output("legal"));
    ASSERT_EQ(inspection.sizes.size(), 1u) << inspection.text;
    EXPECT_EQ(inspection.sizes[0], std::make_pair(1200, 1800));
}

// CUPS's own IPP Everywhere conformance test, run from a folder that holds
// the documents it names: those of formats the printer takes are real
// (drawn by Ghostscript), the others only need to be there.
TEST_F(PrinterApp, PassesIppEverywhereConformance) {
    AddQueue();
    const fs::path suite = folder / "ipptool";
    fs::create_directories(suite);
    for (const char* test : {"ipp-everywhere.test", "ipp-1.1.test", "ipp-2.0.test"})
        fs::copy_file(fs::path("/usr/share/cups/ipptool") / test, suite / test);
    std::string names;
    for (const char* test : {"ipp-everywhere.test", "ipp-1.1.test", "ipp-2.0.test"}) names += ReadFile(suite / test);
    std::istringstream lines(names);
    std::string line;
    std::vector<std::string> match;
    while (std::getline(lines, line)) {
        if (!SearchPattern(line, "^\\s*FILE ([^$ ]+)$", &match)) continue;
        const fs::path file = suite / match[1];
        if (fs::exists(file)) continue;
        fs::create_directories(file.parent_path());
        const std::string name = file.filename();
        if (name.ends_with(".jpg")) {
            Draw(file.parent_path(), name, {"-sDEVICE=jpeg", "-r72"});
        } else if (match[1].starts_with("pwg-raster-samples-300dpi/srgb-8/") ||
                   match[1].starts_with("pwg-raster-samples-300dpi/sgray-8/")) {
            const bool grey = match[1].find("sgray") != std::string::npos;
            Draw(file.parent_path(), name, {"-sDEVICE=pwgraster", "-r300",
                                            grey ? "-dcupsColorSpace=18" : "-dcupsColorSpace=19",
                                            "-dcupsBitsPerColor=8"});
        } else {
            WriteFile(file, "not printed: the printer does not take this format or resolution\n");
        }
    }
    // Its first test reads the printer's up-time, which is 0 in the first
    // second.
    std::this_thread::sleep_for(1s);
    const ProgramResult result = RunProgram({ipptool, "-t", "-f", (suite / "color.jpg").string(), Queue(),
                                             (suite / "ipp-everywhere.test").string()});
    // One test fails on PAPPL 1.3.1 itself, whatever its driver: a job held
    // by job-hold-until gets no job-state-reasons (the attribute is missing
    // from both Print-Job's answer and Get-Job-Attributes). Every other test
    // must pass.
    std::vector<std::string> failed;
    for (const std::string& resultLine : result.Lines())
        if (resultLine.find("[FAIL]") != std::string::npos) failed.push_back(resultLine);
    ASSERT_LE(failed.size(), 1u) << result.output;
    if (!failed.empty()) {
        EXPECT_NE(failed[0].find("Print-Job with job-hold-until"), std::string::npos) << result.output;
    }
    EXPECT_NE(result.output.find("PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes     [PASS]"),
              std::string::npos)
        << result.output;
}

// The web interface answers, its first page shows the queue (PAPPL 1.3.1
// fails on the first page without footer HTML, which the program sets), and
// "Recent prints" shows a thumbnail of a finished job's first page.
TEST_F(PrinterApp, TheWebPagesAnswerAndShowTheQueueAndItsRecentPrints) {
    AddQueue();
    const ProgramResult home = RunProgram({curl, "-s", "-f", Url("/")});
    EXPECT_EQ(home.exitStatus, 0);
    EXPECT_NE(home.output.find("photo"), std::string::npos);
    EXPECT_NE(home.output.find("Brindle photo printer"), std::string::npos);
    EXPECT_NE(home.output.find("Recent prints"), std::string::npos);
    EXPECT_EQ(RunProgram({curl, "-s", "-f", "-o", "/dev/null", Url("/photo")}).exitStatus, 0);

    EXPECT_EQ(RunProgram({curl, "-s", "-f", Url("/recent")}).output.find("data:image/jpeg"), std::string::npos);
    const std::string pwg = Draw(folder, "pages.pwg", pwgRasterSrgb300);
    EXPECT_EQ(WaitForEnd(Submit(photoSample, "application/vnd.ms-xpsdocument", "shown")).state, "completed");
    EXPECT_EQ(WaitForEnd(Submit(pwg, "image/pwg-raster", "raster-shown")).state, "completed");
    const ProgramResult recent = RunProgram({curl, "-s", "-f", Url("/recent")});
    EXPECT_EQ(recent.exitStatus, 0);
    std::vector<std::string> match;
    ASSERT_TRUE(SearchPattern(recent.output, "data:image/jpeg;base64,([A-Za-z0-9+/=]+)\"", &match))
        << recent.output;
    EXPECT_GT(match[1].size(), 1000u);
    EXPECT_NE(recent.output.find("job 1"), std::string::npos);
    EXPECT_NE(recent.output.find("raster-shown"), std::string::npos);
}

// With authentication on, an administrative request without credentials is
// refused, over IPP and on the web interface's settings pages.
TEST_F(PrinterApp, AdministrationNeedsALoginWhenAuthenticationIsOn) {
    ASSERT_EQ(StopServer(), 0);
    StartServer({"-o", "auth-service=login"});
    const std::string create = (folder / "create-printer.test").string();
    WriteFile(create, "{\n  NAME \"Create-Printer\"\n  OPERATION Create-Printer\n  GROUP operation-attributes-tag\n"
                      "  ATTR charset attributes-charset utf-8\n"
                      "  ATTR naturalLanguage attributes-natural-language en\n"
                      "  ATTR uri system-uri $uri\n  ATTR name requesting-user-name $user\n"
                      "  ATTR keyword printer-service-type print\n  ATTR name printer-name intruder\n"
                      "  ATTR uri smi55357-device-uri file:///tmp\n  ATTR keyword smi55357-driver brindle_photo\n"
                      "  STATUS successful-ok\n}\n");
    const ProgramResult refused =
        RunProgram({ipptool, "-t", "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/system", create});
    // The refusal is HTTP's 401, which ipptool reports as a failed request.
    EXPECT_NE(refused.output.find("status-code = client-error-not-authenticated"), std::string::npos)
        << refused.output;
    EXPECT_EQ(RunProgram({program.string(), "printers"}).output.find("intruder"), std::string::npos);
    const ProgramResult page = RunProgram({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", Url("/addprinter")});
    EXPECT_EQ(page.output, "401");
}

// Jobs one after another are printed by one filter process, which stays
// for the next; `shutdown` ends the server with status 0 and leaves no
// process behind, that one included; with no server left, it says so.
TEST_F(PrinterApp, ShutdownEndsTheServerWithStatusZero) {
    AddQueue();
    for (const char* name : {"before-shutdown", "just-before-shutdown"})
        EXPECT_EQ(WaitForEnd(Submit(photoSample, "application/vnd.ms-xpsdocument", name)).state, "completed");
    const std::vector<int> filters = Children();
    EXPECT_EQ(filters.size(), 1u);
    const pid_t ended = server;
    EXPECT_EQ(StopServer(), 0);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(ended)));
    for (const int filter : filters) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(filter))) << filter;
    const ProgramResult again = RunProgram({program.string(), "shutdown"});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.error.find("Server is not running."), std::string::npos) << again.error;
}

}  // namespace
}  // namespace Brindle::Testing
