#pragma once
// A program started in the background, for tests that act on it while it
// runs (signals) or start it in a changed setting (environment, standard
// input from a pipe or a device, a file-size limit).

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Brindle::Testing {

struct ChildSetting {
    std::vector<std::pair<std::string, std::string>> environment;
    std::string input = "/dev/null";  // a path opened for standard input
    int inputDescriptor = -1;         // else this descriptor
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

class ChildProcess {
public:
    // Standard output and standard error go to files beside `errorFile`.
    ChildProcess(const std::vector<std::string>& arguments, const ChildSetting& setting, std::string errorFile)
        : errorFile(std::move(errorFile)) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const std::string outputFile = this->errorFile + ".stdout";
        pid = fork();
        if (pid == 0) {
            for (const auto& [name, value] : setting.environment) setenv(name.c_str(), value.c_str(), 1);
            const int in = setting.inputDescriptor >= 0 ? setting.inputDescriptor
                                                        : open(setting.input.c_str(), O_RDONLY);
            const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(this->errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // As a shell starts a program: a stop signal that the test
            // runner ignores or blocks is the program's again.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const rlimit limit{setting.fileSizeLimit, setting.fileSizeLimit};
            if (setting.fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int signal) const { kill(pid, signal); }

    // The exit status, or -1 when it did not exit by itself within
    // `patience` (it is then killed) or was ended by a signal.
    int Wait(std::chrono::milliseconds patience) {
        const auto until = std::chrono::steady_clock::now() + patience;
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                reaped = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Error() const {
        std::ifstream file(errorFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    std::string errorFile;
    pid_t pid = -1;
    bool reaped = false;
};

}  // namespace Brindle::Testing
