/*
 * Runs a program with its standard streams redirected to temporary files, and collects its exit
 * status, peak memory and output. It also matches POSIX extended regular expressions against text.
 * RunProgram writes any input to a file before forking. The child opens the three files and
 * replaces itself with the program, and the parent waits, then reads and deletes the files.
 * Contains applies SearchPattern line by line, so ^ and $ anchor to single lines.
 */
#include "support/RunProgram.h"

#include <fcntl.h>
#include <regex.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Brindle::Testing {
namespace {

std::string TempFile(const char* role) {
    std::string name = std::string(P_tmpdir) + "/brindle-test-" + role + "-XXXXXX";
    // mkstemp creates the file and fills in the X's. The file is closed at once but kept on disk,
    // because the child opens it without O_CREAT.
    const int descriptor = mkstemp(name.data());
    if (descriptor >= 0) close(descriptor);
    return name;
}

// A missing file reads as empty, and the file is deleted either way.
std::string ReadAndRemove(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    std::remove(path.c_str());
    return text.str();
}

}  // namespace

std::vector<std::string> ProgramResult::Lines() const {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    // Splits on newlines; a trailing newline gives no empty last line.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// POSIX extended expressions from the C library rather than std::regex: GCC 12
// at -O2 warns (maybe-uninitialized, an error here) inside libstdc++'s regex
// code, which broke the optimised sanitizer build.
bool SearchPattern(const std::string& text, const std::string& pattern, std::vector<std::string>* groups) {
    regex_t expression;
    // With no groups wanted, REG_NOSUB skips computing offsets. A pattern that fails to compile
    // counts as no match.
    if (regcomp(&expression, pattern.c_str(), REG_EXTENDED | (groups ? 0 : REG_NOSUB)) != 0) return false;
    std::vector<regmatch_t> matches(groups ? expression.re_nsub + 1 : 0);
    const bool found = regexec(&expression, text.c_str(), matches.size(), matches.data(), 0) == 0;
    regfree(&expression);
    // groups is cleared and filled only on a match; otherwise it keeps its previous contents.
    if (found && groups) {
        groups->clear();
        for (const regmatch_t& match : matches)
            groups->push_back(match.rm_so < 0 ? std::string()
                                              : text.substr(static_cast<std::size_t>(match.rm_so),
                                                            static_cast<std::size_t>(match.rm_eo - match.rm_so)));
    }
    return found;
}

bool ProgramResult::Contains(const std::string& pattern) const {
    for (const std::string& line : Lines())
        if (SearchPattern(line, pattern)) return true;
    return false;
}

ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& input) {
    const std::string outPath = TempFile("out");
    const std::string errPath = TempFile("err");
    std::string inPath = "/dev/null";
    if (!input.empty()) {
        inPath = TempFile("in");
        // The temporary ofstream is destroyed at the end of this statement, so the input is
        // flushed and closed before the fork.
        std::ofstream(inPath, std::ios::binary) << input;
    }

    std::vector<char*> argv;
    // The pointers stay valid in the child, because fork copies the memory that holds the strings.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    ProgramResult result;
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(inPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
        // 126 marks a redirect file that would not open, and 127 an execv that returned. execv
        // does no PATH search, so the program path must be usable as given.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 is used to get the child's resource usage. If fork failed or the child ended by a
    // signal, exitStatus stays -1.
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        result.peakKiB = usage.ru_maxrss;  // KiB on Linux
    }
    result.output = ReadAndRemove(outPath);
    result.error = ReadAndRemove(errPath);
    if (!input.empty()) std::remove(inPath.c_str());
    return result;
}

}  // namespace Brindle::Testing
