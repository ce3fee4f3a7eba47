#pragma once
// A printer stream read back with the `brindle inspect` command, as the
// tests check an output: whether it checks out whole, how many pages and
// copies it holds, and how many pixels each page has.

#include <string>
#include <utility>
#include <vector>

namespace Brindle::Testing {

struct Inspection {
    bool whole = false;
    int pages = -1;
    int copies = -1;
    int headerCopies = -1;
    std::vector<std::pair<int, int>> sizes;  // pixels, per page
    std::string text;
};

// Runs the command at `brindle` with `inspect` on the stream in `output`.
Inspection Inspect(const std::string& brindle, const std::string& output);

}  // namespace Brindle::Testing
