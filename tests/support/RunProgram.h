#pragma once
// Runs a program to its end and keeps what it printed.

#include <string>
#include <vector>

namespace Brindle::Testing {

struct ProgramResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    long peakKiB = 0;     // the program's largest resident size
    std::string output;
    std::string error;

    std::vector<std::string> Lines() const;
    // Whether some line of the output matches the extended regular expression.
    bool Contains(const std::string& pattern) const;
};

// Whether the POSIX extended regular expression matches somewhere in the
// text; `groups`, when given, receives the whole match and each group's text
// (empty for a group that took no part). Tests use this in place of
// std::regex, whose code GCC 12 warns about (maybe-uninitialized) at -O2.
bool SearchPattern(const std::string& text, const std::string& pattern, std::vector<std::string>* groups = nullptr);

// Standard input comes from `input` when it is not empty, else from /dev/null.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& input = {});

}  // namespace Brindle::Testing
