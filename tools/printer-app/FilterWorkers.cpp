// The filter processes that print XPS documents and photos: each runs
// `brindle-cups --serve` and prints job after job, one at a time. A job
// takes an idle one or starts a new one, and gives it back when it has
// printed; one that ended, or was stopped, is not taken again. Idle ones end
// after a while, so that an idle server holds none, and each is replaced
// after a number of jobs; one told to end is reaped on a later tick of the
// timer, or when the server stops.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PrinterApp.h"

extern char** environ;

namespace Brindle::PrinterApp {
namespace {

constexpr auto idleLifetime = std::chrono::seconds(30);
constexpr unsigned jobsPerWorker = 100;

// The account the filter runs as when the server runs as root: documents
// are parsed with no more rights than CUPS gives its filters.
struct ChildAccount {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

ChildAccount AccountForChild() {
    ChildAccount account;
    if (geteuid() != 0) return account;
    for (const char* name : {"lp", "nobody"}) {
        if (const passwd* entry = getpwnam(name)) {
            account = {true, entry->pw_uid, entry->pw_gid};
            return account;
        }
    }
    return account;
}

std::mutex lock;
std::vector<FilterWorker> idle;
// Workers told to end (their socket closed) that have not yet been seen to
// end, with how many timer ticks they have had to.
std::vector<std::pair<pid_t, int>> ending;

// Tells a worker to end: with its socket closed it leaves its loop. It is
// reaped on a later tick (ReapEnded), so that neither a job nor PAPPL's
// timer waits for it.
void LetWorkerEnd(FilterWorker& worker) {
    if (worker.socket >= 0) close(worker.socket);
    worker.socket = -1;
    if (worker.pid <= 0) return;
    std::lock_guard hold(lock);
    ending.emplace_back(worker.pid, 0);
    worker.pid = -1;
}

// Reaps the workers that have ended; one still there after two ticks (20 s)
// is killed. With `wait`, waits a second for each, then kills it.
void ReapEnded(bool wait) {
    std::vector<std::pair<pid_t, int>> checking;
    {
        std::lock_guard hold(lock);
        checking.swap(ending);
    }
    std::vector<std::pair<pid_t, int>> still;
    for (auto& [pid, ticks] : checking) {
        int status = 0;
        pid_t ended = waitpid(pid, &status, WNOHANG);
        for (int tries = 0; wait && ended == 0 && tries < 100; ++tries) {
            usleep(10 * 1000);
            ended = waitpid(pid, &status, WNOHANG);
        }
        if (ended == 0 && (wait || ticks >= 2)) {
            kill(pid, SIGKILL);
            while ((ended = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
        }
        if (ended == 0) still.emplace_back(pid, ticks + 1);
    }
    std::lock_guard hold(lock);
    ending.insert(ending.end(), still.begin(), still.end());
}

}  // namespace

std::string FilterProgram() {
    const std::string beside = CurrentInvocation().programFolder + "/brindle-cups";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return BRINDLE_INSTALLED_FILTER;
}

bool TakeFilterWorker(FilterWorker* worker, std::string* error) {
    {
        std::lock_guard hold(lock);
        if (!idle.empty()) {
            *worker = idle.back();
            idle.pop_back();
            return true;
        }
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = std::string("cannot start the filter: ") + std::strerror(errno);
        return false;
    }
    // Everything the child needs is made before the fork.
    const std::string program = FilterProgram();
    std::string serve = "--serve", socketArgument = "3";
    std::string name = "brindle-cups";
    char* arguments[] = {name.data(), serve.data(), socketArgument.data(), nullptr};
    std::vector<std::string> environmentText;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry = *variable;
        if (!entry.starts_with("CONTENT_TYPE=") && !entry.starts_with("PRINTER=")) environmentText.emplace_back(entry);
    }
    std::vector<char*> environment;
    for (std::string& variable : environmentText) environment.push_back(variable.data());
    environment.push_back(nullptr);
    const ChildAccount account = AccountForChild();

    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe after a fork from here on. The socket
        // becomes descriptor 3, kept across the exec.
        if (ends[1] == 3)
            fcntl(3, F_SETFD, 0);
        else if (dup2(ends[1], 3) != 3)
            _exit(127);
        const int none = open("/dev/null", O_RDWR);
        for (int descriptor = 0; descriptor <= 2; ++descriptor) dup2(none, descriptor);
        if (account.drop && (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0))
            _exit(126);
        execve(program.c_str(), arguments, environment.data());
        _exit(127);
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        *error = std::string("cannot start the filter: ") + std::strerror(errno);
        return false;
    }
    *worker = FilterWorker{child, ends[0], 0, {}};
    return true;
}

void GiveBackFilterWorker(FilterWorker worker) {
    if (++worker.jobs >= jobsPerWorker) {
        LetWorkerEnd(worker);
        return;
    }
    worker.idleSince = std::chrono::steady_clock::now();
    std::lock_guard hold(lock);
    idle.push_back(worker);
}

int EndFilterWorker(FilterWorker& worker) {
    if (worker.socket >= 0) close(worker.socket);
    worker.socket = -1;
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {}
    worker.pid = -1;
    return status;
}

bool EndIdleFilterWorkers(pappl_system_t*, void*) {
    std::vector<FilterWorker> leaving;
    {
        std::lock_guard hold(lock);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = idle.begin(); it != idle.end();) {
            if (now - it->idleSince >= idleLifetime) {
                leaving.push_back(*it);
                it = idle.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (FilterWorker& worker : leaving) LetWorkerEnd(worker);
    ReapEnded(false);
    return true;
}

void EndAllFilterWorkers() {
    std::vector<FilterWorker> leaving;
    {
        std::lock_guard hold(lock);
        leaving.swap(idle);
    }
    for (FilterWorker& worker : leaving) LetWorkerEnd(worker);
    ReapEnded(true);
}

}  // namespace Brindle::PrinterApp
