#pragma once
// Runs a program to its end and keeps what it printed.

#include <string>
#include <vector>

namespace Brindle::Testing {

struct ProgramResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string output;
    std::string error;

    std::vector<std::string> Lines() const;
    // Whether some line of the output matches the extended regular expression.
    bool Contains(const std::string& pattern) const;
};

// Standard input comes from `input` when it is not empty, else from /dev/null.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& input = {});

}  // namespace Brindle::Testing
