/*
 * Runs a private cupsd for the tests. Start makes a temporary folder and stages the build's filter
 * there with the install script. It links the system's CUPS programs around that filter, writes
 * configuration that listens only on a local socket, then forks cupsd and polls lpstat until it
 * answers. AddQueue, Submit and State then drive the server with lpadmin, lp and ipptool, with
 * CUPS_SERVER set to that socket, and WaitForEnd polls State. Start must succeed first, since
 * every later call builds paths from folder and socket; Stop, also run by the destructor, ends the
 * server and removes the folder.
 */
#include "CupsServer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, since nothing is copied from the stream.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A local socket's path as the host part of an ipp: URI.
std::string UriHost(const std::string& path) {
    // Each slash becomes %2F so the socket path fits in the URI's authority: "/tmp/a/cups.sock"
    // becomes "%2Ftmp%2Fa%2Fcups.sock".
    std::string host;
    for (char c : path) host += c == '/' ? std::string("%2F") : std::string(1, c);
    return host;
}

}  // namespace

CupsServer::~CupsServer() { Stop(); }

std::string CupsServer::Start() {
    // Each failure returns its reason; an empty string means the server answered.
    if (!fs::exists("/usr/sbin/cupsd")) return "cupsd is not installed (scripts/setup.sh installs it)";
    std::string base = (fs::temp_directory_path() / "brindle-cupsd-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why base is a mutable string.
    if (!mkdtemp(base.data())) return "cannot make a temporary folder";
    folder = base;
    // CUPS runs filters as its own user, who has to reach the spool's
    // temporary folder and the staged filter.
    chmod(folder.c_str(), 0755);
    const fs::path root(folder);
    // conf becomes ServerRoot, bin becomes ServerBin and out receives the queues' output files.
    for (const char* sub : {"conf/ppd", "conf/ssl", "spool/tmp", "cache", "state", "log", "bin/filter", "out"})
        fs::create_directories(root / sub);

    // The filter as an administrator installs it, staged under the folder.
    const std::string build = fs::path(BRINDLE_BINARY_DIR).parent_path().string();
    // The script installs into stage as if stage were the root, so its files sit under
    // stage/usr/….
    const ProgramResult installed = RunProgram({BRINDLE_SOURCE_DIR "/scripts/install.sh", "--destdir",
                                                (root / "stage").string(), "--build", build});
    if (installed.exitStatus != 0) return "scripts/install.sh failed: " + installed.error;
    const fs::path stage = root / "stage";

    // The server's programs: the system's, with the staged filter added in
    // place of any Brindle installed on the machine, so that the build's
    // own filter is the one tested.
    for (const char* sub : {"backend", "cgi-bin", "daemon", "driver", "monitor", "notifier"})
        if (fs::exists(fs::path("/usr/lib/cups") / sub))
            fs::create_directory_symlink(fs::path("/usr/lib/cups") / sub, root / "bin" / sub);
    // The installed brindle filter is left out because create_symlink throws when the name already
    // exists, and the staged filter must take that name.
    if (fs::is_directory("/usr/lib/cups/filter"))
        for (const auto& entry : fs::directory_iterator("/usr/lib/cups/filter"))
            if (entry.path().filename() != "brindle")
                fs::create_symlink(entry.path(), root / "bin/filter" / entry.path().filename());
    fs::create_symlink(stage / "usr/lib/cups/filter/brindle", root / "bin/filter/brindle");
    // The MIME rules go into ServerRoot, where cupsd reads its .types and .convs files.
    for (const char* name : {"brindle.types", "brindle.convs"})
        fs::copy_file(stage / "usr/share/cups/mime" / name, root / "conf" / name);

    socket = (root / "cups.sock").string();
    WriteFile(root / "conf/cups-files.conf",
              "ServerRoot " + (root / "conf").string() + "\n" +
              "ServerBin " + (root / "bin").string() + "\n" +
              "RequestRoot " + (root / "spool").string() + "\n" +
              "TempDir " + (root / "spool/tmp").string() + "\n" +
              "CacheDir " + (root / "cache").string() + "\n" +
              "StateDir " + (root / "state").string() + "\n" +
              "AccessLog " + (root / "log/access_log").string() + "\n" +
              "ErrorLog " + (root / "log/error_log").string() + "\n" +
              "PageLog " + (root / "log/page_log").string() + "\n" +
              "FileDevice Yes\n"
              "SystemGroup root\n");
    // With no Deny or Require lines, the Location and the default policy allow every operation,
    // and DefaultAuthType None means lpadmin and cancel need no password.
    WriteFile(root / "conf/cupsd.conf",
              "LogLevel debug\n"
              "Listen " + socket + "\n"
              "Browsing No\n"
              "WebInterface No\n"
              "DefaultAuthType None\n"
              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");

    const std::string conf = (root / "conf/cupsd.conf").string();
    const std::string files = (root / "conf/cups-files.conf").string();
    const std::string console = (root / "log/cupsd.out").string();
    // Taken before fork so the child can tell whether its parent has already gone.
    const pid_t parent = getpid();
    pid = fork();
    if (pid < 0) return "cannot start cupsd";
    if (pid == 0) {
        // The server goes with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that ended before prctl took effect would never send the death signal, so the
        // child gives up instead.
        if (getppid() != parent) _exit(1);
        // cupsd's stdout and stderr go to cupsd.out, which Start reports if the server ends at
        // start.
        std::FILE* out = std::freopen(console.c_str(), "w", stdout);
        if (out) dup2(fileno(stdout), STDERR_FILENO);
        // -f keeps cupsd in the foreground, so pid is cupsd itself and Stop's signals and waitpid
        // reach it.
        execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    environment.Set("CUPS_SERVER", socket);
    ProgramResult answer;
    // 100 tries, 100 ms apart, give the server about 10 s to answer.
    for (int tick = 0; tick < 100; ++tick) {
        answer = Client({"/usr/bin/lpstat", "-r"});
        if (answer.output.find("is running") != std::string::npos) return {};
        int status = 0;
        // Reaping the ended child here and setting pid to -1 keeps Stop from signalling a pid that
        // is gone.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return "cupsd ended at start: " + ReadFile(root / "log/cupsd.out") + ReadFile(root / "log/error_log");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "cupsd did not answer within 10 s: lpstat -r says " + answer.output + answer.error;
}

void CupsServer::Stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        // SIGTERM gets up to 10 s; after that the server is killed and reaped with a blocking
        // wait.
        for (int tick = 0; tick < 100 && waitpid(pid, &status, WNOHANG) == 0; ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = -1;
    }
    // Setting BRINDLE_KEEP_CUPSD keeps the folder and its logs for a look after the run; folder is
    // cleared either way, so a second Stop does nothing.
    if (!folder.empty() && std::getenv("BRINDLE_KEEP_CUPSD") == nullptr) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    folder.clear();
}

ProgramResult CupsServer::Client(const std::vector<std::string>& arguments) const { return RunProgram(arguments); }

std::string CupsServer::Output(const std::string& queue) const { return folder + "/out/" + queue + ".out"; }

std::string CupsServer::AddQueue(const std::string& name) {
    const ProgramResult added =
        Client({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", "file://" + Output(name), "-P",
                folder + "/stage/usr/share/ppd/brindle/brindle-photo.ppd"});
    return added.exitStatus == 0 ? std::string() : "lpadmin failed: " + added.error;
}

int CupsServer::Submit(const std::string& queue, const std::string& file, const std::vector<std::string>& options,
                       std::string* reason, const std::string& input) {
    std::vector<std::string> arguments{"/usr/bin/lp", "-d", queue};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // With no file, lp reads the job from standard input, which is filled from input.
    if (!file.empty()) arguments.push_back(file);
    const ProgramResult submitted = RunProgram(arguments, input);
    std::vector<std::string> match;
    // lp prints "request id is photo-12" for queue photo, which yields job 12; any other output is
    // a failure and returns 0.
    if (submitted.exitStatus == 0 && SearchPattern(submitted.output, "request id is " + queue + "-([0-9]+)", &match))
        return std::stoi(match[1]);
    *reason = "lp failed: " + submitted.output + submitted.error;
    return 0;
}

JobState CupsServer::State(int job) const {
    const std::string test = folder + "/job-state.test";
    // The ipptool test is written once per folder and reused by every later query.
    if (!fs::exists(test))
        WriteFile(test,
                  "{\n  NAME \"job state\"\n  OPERATION Get-Job-Attributes\n  GROUP operation-attributes-tag\n"
                  "  ATTR charset attributes-charset utf-8\n  ATTR naturalLanguage attributes-natural-language en\n"
                  "  ATTR uri job-uri $uri\n"
                  "  ATTR name requesting-user-name $user\n"
                  "  ATTR keyword requested-attributes job-state,job-state-reasons,job-impressions-completed\n"
                  "  STATUS successful-ok\n  DISPLAY job-state\n  DISPLAY job-state-reasons\n"
                  "  DISPLAY job-impressions-completed\n}\n");
    // Comma-separated: a header line, then the state, the reasons
    // (quoted when there are several) and the impressions.
    const ProgramResult result = Client({"/usr/bin/ipptool", "-c", "ipp://" + UriHost(socket) + "/jobs/" + std::to_string(job), test});
    JobState state;
    const std::vector<std::string> lines = result.Lines();
    // Fewer than two lines leave the state empty, which WaitForEnd treats as not yet ended.
    if (lines.size() < 2) return state;
    std::vector<std::string> match;
    // "completed,job-completed-successfully,1" gives the state completed and 1 impression; the
    // second pattern covers a row without impressions, leaving that count unset.
    if (SearchPattern(lines[1], "^([a-z-]+),\"?([^\"]*)\"?,([0-9]+)$", &match)) {
        state.state = match[1];
        state.reasons = match[2];
        state.impressions = std::stoi(match[3]);
    } else if (SearchPattern(lines[1], "^([a-z-]+),\"?([^\"]*)\"?,?$", &match)) {
        state.state = match[1];
        state.reasons = match[2];
    }
    return state;
}

JobState CupsServer::WaitForEnd(int job, int seconds) const {
    return WaitFor(
        job, [](const JobState& state) {
            // An empty state counts as still running, so a failed query is simply retried.
            return !state.state.empty() && state.state != "pending" && state.state != "processing";
        },
        seconds);
}

std::string CupsServer::ErrorLog() const { return ReadFile(folder + "/log/error_log"); }

std::string CupsServer::LogTail() const {
    const std::string log = ErrorLog();
    // Only the last 6000 bytes are kept, marked with a leading "..." line, so test messages stay
    // short.
    constexpr std::size_t shown = 6000;
    return log.size() > shown ? "...\n" + log.substr(log.size() - shown) : log;
}

}  // namespace Brindle::Testing
